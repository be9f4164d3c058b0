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
