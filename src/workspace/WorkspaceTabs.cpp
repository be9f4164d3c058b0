#include "workspace/WorkspaceTabs.h"

#include "library/SoundLibrary.h"

namespace {
QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}
} // namespace

WorkspaceTabs::WorkspaceTabs(QObject *parent) : QObject(parent)
{
    WorkspaceTab first;
    first.title = QStringLiteral("Library");
    m_active = first.id;
    m_tabs.append(first);
}

QString WorkspaceTabs::activeText() const
{
    return uuidText(m_active);
}

int WorkspaceTabModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_tabs.size());
}

QVariant WorkspaceTabModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const WorkspaceTab &t = m_tabs.at(index.row());
    switch (role) {
    case TabIdRole: return uuidText(t.id);
    case Qt::DisplayRole:
    case TitleRole: return t.title;
    default: return {};
    }
}

QHash<int, QByteArray> WorkspaceTabModel::roleNames() const
{
    return {{TabIdRole, "tabId"}, {TitleRole, "title"}};
}

void WorkspaceTabs::capture(SoundLibrary *library)
{
    if (!library)
        return;
    for (WorkspaceTab &t : m_tabs) {
        if (t.id != m_active)
            continue;
        t.search = library->search();
        t.favorites = library->favoritesOnly();
        t.folder = library->folderFilter();
        t.selection = library->selectedID();
        t.similarTo = library->similarTo();
        t.duplicates = library->duplicatesOnly();
        t.sort = library->sortOrder();
        emit tabsChanged();
        return;
    }
}

void WorkspaceTabs::select(const QString &id, SoundLibrary *library)
{
    select(QUuid::fromString(id), library);
}

void WorkspaceTabs::select(const QUuid &id, SoundLibrary *library)
{
    if (id == m_active || !library)
        return;
    auto it = std::find_if(m_tabs.cbegin(), m_tabs.cend(), [&](const WorkspaceTab &t) { return t.id == id; });
    if (it == m_tabs.cend())
        return;
    const WorkspaceTab tab = *it;
    capture(library);
    m_active = id;
    emit activeChanged();
    library->setSearch(tab.search);
    library->setFolderFilter(tab.folder);
    library->setFavoritesOnly(tab.favorites);
    library->setSortOrder(tab.sort);
    library->setDuplicatesOnly(tab.duplicates);
    library->setSimilarTo(tab.similarTo);
    library->select(tab.selection);
}

void WorkspaceTabs::add(SoundLibrary *library)
{
    if (!library)
        return;
    capture(library);
    WorkspaceTab tab;
    tab.title = QStringLiteral("Tab ") + QString::number(m_nextNumber);
    ++m_nextNumber;
    m_model.beginInsertRows(QModelIndex(), int(m_tabs.size()), int(m_tabs.size()));
    m_tabs.append(tab);
    m_model.endInsertRows();
    m_active = tab.id;
    emit tabsChanged();
    emit activeChanged();
    library->setSearch(QString());
    library->setFolderFilter(QString());
    library->setFavoritesOnly(false);
    library->setSortOrder(QStringLiteral("name"));
    library->setDuplicatesOnly(false);
    library->setSimilarTo(QString());
    library->selectNone();
}

void WorkspaceTabs::close(const QString &id, SoundLibrary *library)
{
    close(QUuid::fromString(id), library);
}

void WorkspaceTabs::close(const QUuid &id, SoundLibrary *library)
{
    if (m_tabs.size() < 2 || !library)
        return;
    qsizetype index = -1;
    for (qsizetype i = 0; i < m_tabs.size(); ++i)
        if (m_tabs.at(i).id == id) {
            index = i;
            break;
        }
    if (index < 0)
        return;
    if (id == m_active) {
        const qsizetype neighbour = index >= 1 ? index - 1 : 1;
        select(m_tabs.at(neighbour).id, library);
    }
    m_model.beginRemoveRows(QModelIndex(), int(index), int(index));
    m_tabs.removeAt(index);
    m_model.endRemoveRows();
    emit tabsChanged();
}
