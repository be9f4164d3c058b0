#pragma once
// The "vexaWorkflows" settings value: the JSON encoding of the whole workflow list. Pure, so the
// reader can be tested and fuzzed without a settings store. And the list model the
// customization panel shows the workflows through.

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "library/Sound.h"

struct WorkflowList {
    // The workflows in stored order; std::nullopt when the bytes are not a JSON array of
    // readable workflow objects (the store then starts with no workflows).
    static std::optional<QList<SoundWorkflow>> decodeWorkflows(const QByteArray &bytes);
    // Compact JSON of the list, as the store saves it.
    static QByteArray encodeWorkflows(const QList<SoundWorkflow> &workflows);
};

class VexaAppearance;

// The appearance store's workflows in stored order: workflowId (bare UUID text), name and
// character (its raw value, "Bass-heavy", …). The store announces each added and removed
// workflow as a row insert or remove.
class WorkflowModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { WorkflowIdRole = Qt::UserRole + 1, NameRole, CharacterRole };

    WorkflowModel(const QList<SoundWorkflow> &workflows, QObject *parent)
        : QAbstractListModel(parent), m_workflows(workflows) {}

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    friend class VexaAppearance;
    const QList<SoundWorkflow> &m_workflows;
};
