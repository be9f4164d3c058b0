#include "appearance/WorkflowList.h"

#include <QJsonArray>
#include <QJsonDocument>

std::optional<QList<SoundWorkflow>> WorkflowList::decodeWorkflows(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    const QJsonArray array = doc.array();
    QList<SoundWorkflow> out;
    out.reserve(array.size());
    for (const QJsonValue &item : array) {
        std::optional<SoundWorkflow> w = SoundJson::workflowFromJson(item);
        if (!w)
            return std::nullopt;
        out.append(std::move(*w));
    }
    return out;
}

QByteArray WorkflowList::encodeWorkflows(const QList<SoundWorkflow> &workflows)
{
    QJsonArray array;
    for (const SoundWorkflow &w : workflows)
        array.append(SoundJson::toJson(w));
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

int WorkflowModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_workflows.size());
}

QVariant WorkflowModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SoundWorkflow &w = m_workflows.at(index.row());
    switch (role) {
    case WorkflowIdRole: return w.id.toString(QUuid::WithoutBraces);
    case Qt::DisplayRole:
    case NameRole: return w.name;
    case CharacterRole: return SoundCharacters::rawValue(w.character);
    default: return {};
    }
}

QHash<int, QByteArray> WorkflowModel::roleNames() const
{
    return {{WorkflowIdRole, "workflowId"}, {NameRole, "name"}, {CharacterRole, "character"}};
}
