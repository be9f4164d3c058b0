#pragma once
// The window's workspace tabs: each tab is a snapshot of the library's browsing state (search
// text, favourites-only, folder filter, selection, similar/duplicates view, order). Not persisted.

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariantList>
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

class WorkspaceTabs : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // For the tab bar: a list of {id, title} maps in bar order.
    Q_PROPERTY(QVariantList tabs READ tabsForView NOTIFY tabsChanged)
    Q_PROPERTY(QString active READ activeText NOTIFY activeChanged)
    Q_PROPERTY(int count READ count NOTIFY tabsChanged)
public:
    explicit WorkspaceTabs(QObject *parent = nullptr);

    const QList<WorkspaceTab> &tabList() const { return m_tabs; }
    QUuid active() const { return m_active; }
    QString activeText() const;
    int count() const { return int(m_tabs.size()); }
    QVariantList tabsForView() const;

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
    QUuid m_active;
    int m_nextNumber = 2;
};
