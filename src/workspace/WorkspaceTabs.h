#pragma once
// The window's workspace tabs: each tab is a snapshot of the library's browsing state (search
// text, favourites-only, folder filter, selection, similar/duplicates view, order). Not persisted.

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <optional>
#include <QtQml/qqmlregistration.h>

class SoundLibrary;

struct WorkspaceTab {
    QUuid id = QUuid::createUuid();
    QString title;
    QString search;
    bool favorites = false;
    QString folder;    // empty: all folders
    std::optional<QString> selection; // std::nullopt: nothing selected
    QString similarTo; // empty: the filtered list, not a similar-sounds list
    bool duplicates = false;
    QString sort = QStringLiteral("name"); // the browser's order (SoundLibrary::sortOrder)
};

class WorkspaceTabs;

// The tab bar's rows, in bar order: tabId (bare UUID text) and title. WorkspaceTabs announces
// each added and closed tab as a row insert or remove.
class WorkspaceTabModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { TabIdRole = Qt::UserRole + 1, TitleRole };

    explicit WorkspaceTabModel(const QList<WorkspaceTab> &tabs, QObject *parent) : QAbstractListModel(parent), m_tabs(tabs) {}

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    friend class WorkspaceTabs;
    const QList<WorkspaceTab> &m_tabs;
};

class WorkspaceTabs : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(WorkspaceTabModel *tabs READ tabModel CONSTANT)
    Q_PROPERTY(QString active READ activeText NOTIFY activeChanged)
    Q_PROPERTY(int count READ count NOTIFY tabsChanged)
public:
    explicit WorkspaceTabs(QObject *parent = nullptr);

    const QList<WorkspaceTab> &tabList() const { return m_tabs; }
    QUuid active() const { return m_active; }
    QString activeText() const;
    int count() const { return int(m_tabs.size()); }
    WorkspaceTabModel *tabModel() { return &m_model; }

    Q_INVOKABLE void capture(SoundLibrary *library);
    Q_INVOKABLE void select(const QString &id, SoundLibrary *library);
    Q_INVOKABLE void add(SoundLibrary *library);
    Q_INVOKABLE void close(const QString &id, SoundLibrary *library);

    void select(const QUuid &id, SoundLibrary *library);
    void close(const QUuid &id, SoundLibrary *library);

signals:
    void tabsChanged();
    void activeChanged();

private:
    QList<WorkspaceTab> m_tabs;
    WorkspaceTabModel m_model{m_tabs, this};
    QUuid m_active;
    int m_nextNumber = 2;
};
