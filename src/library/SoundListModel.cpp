#include "library/SoundListModel.h"

#include <QHash>

SoundListModel::SoundListModel(QObject *parent) : QAbstractListModel(parent) {}

int SoundListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : liveCount();
}

QVariant SoundListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Sound &s = rowAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole: return s.name();
    case PathRole: return s.path;
    case ExtRole: return s.ext();
    case FavoriteRole: return s.favorite;
    case TagsRole: return s.tags;
    case SoundRole: return QVariant::fromValue(s);
    default: return {};
    }
}

QHash<int, QByteArray> SoundListModel::roleNames() const
{
    return {{PathRole, "path"}, {NameRole, "name"}, {ExtRole, "ext"},
            {FavoriteRole, "favorite"}, {TagsRole, "tags"}, {SoundRole, "sound"}};
}

QString SoundListModel::pathAt(int row) const
{
    return row >= 0 && row < liveCount() ? rowAt(row).path : QString();
}

int SoundListModel::liveCount() const
{
    return m_editing ? int(m_built.size() + (m_rows.size() - m_oldPos)) : int(m_rows.size());
}

const Sound &SoundListModel::rowAt(int row) const
{
    if (!m_editing)
        return m_rows.at(row);
    return row < m_built.size() ? m_built.at(row) : m_rows.at(m_oldPos + (row - m_built.size()));
}

namespace {
// Rows are matched by the identity of their path's storage: visible lists are copies of the
// store's records, so a row that stays shares its path with the old row. Equal paths stored
// apart only cost a remove and an insert, never a wrong row.
quintptr pathKey(const Sound &s)
{
    return quintptr(s.path.constData());
}
} // namespace

void SoundListModel::update(const QList<Sound> &next)
{
    const int oldCount = int(m_rows.size());
    if (m_rows.isEmpty() || next.isEmpty()) {
        if (!m_rows.isEmpty()) {
            beginRemoveRows({}, 0, int(m_rows.size()) - 1);
            m_rows.clear();
            endRemoveRows();
        }
        if (!next.isEmpty()) {
            beginInsertRows({}, 0, int(next.size()) - 1);
            m_rows = next;
            endInsertRows();
        }
        if (oldCount != m_rows.size())
            emit countChanged();
        return;
    }
    // The same rows in the same order (a re-filter that kept everything, records that gained
    // features): only changed rows are replaced, in place.
    if (next.size() == m_rows.size()) {
        bool sameRows = true;
        for (qsizetype i = 0; i < next.size() && sameRows; ++i)
            sameRows = pathKey(m_rows.at(i)) == pathKey(next.at(i));
        if (sameRows) {
            qsizetype i = 0;
            while (i < next.size()) {
                if (m_rows.at(i) == next.at(i)) {
                    ++i;
                    continue;
                }
                const qsizetype first = i;
                for (; i < next.size() && m_rows.at(i) != next.at(i); ++i)
                    m_rows[i] = next.at(i);
                emit dataChanged(index(int(first)), index(int(i - 1)));
            }
            return;
        }
    }
    // Remaining occurrences of each path in next from the current position on. Both lists are
    // normally subsequences of the same display order, so a greedy walk is exact: an old row whose
    // path does not come again in next was removed; otherwise the rows of next before it were
    // inserted. The rows are rebuilt into m_built while the walk goes on, so every operation is
    // constant time and data() stays right between the signals.
    QHash<quintptr, int> remaining;
    remaining.reserve(next.size());
    for (const Sound &s : next)
        ++remaining[pathKey(s)];

    m_editing = true;
    m_built.clear();
    m_built.reserve(next.size());
    m_oldPos = 0;
    qsizetype j = 0;
    auto oldLeft = [&] { return m_oldPos < m_rows.size(); };
    while (oldLeft() || j < next.size()) {
        const int row = int(m_built.size());
        if (oldLeft() && j < next.size() && pathKey(m_rows.at(m_oldPos)) == pathKey(next.at(j))) {
            const bool changed = m_rows.at(m_oldPos) != next.at(j);
            m_built.append(next.at(j));
            --remaining[pathKey(next.at(j))];
            ++m_oldPos;
            ++j;
            if (changed) {
                const QModelIndex idx = index(row);
                emit dataChanged(idx, idx);
            }
            continue;
        }
        if (oldLeft() && remaining.value(pathKey(m_rows.at(m_oldPos))) <= 0) {
            qsizetype last = m_oldPos;
            while (last + 1 < m_rows.size() && remaining.value(pathKey(m_rows.at(last + 1))) <= 0)
                ++last;
            beginRemoveRows({}, row, row + int(last - m_oldPos));
            m_oldPos = last + 1;
            endRemoveRows();
            continue;
        }
        qsizetype k = j;
        if (oldLeft()) {
            const quintptr stopAt = pathKey(m_rows.at(m_oldPos));
            while (k < next.size() && pathKey(next.at(k)) != stopAt)
                ++k;
        } else {
            k = next.size();
        }
        if (k == j)
            k = j + 1;
        beginInsertRows({}, row, row + int(k - j) - 1);
        for (qsizetype n = j; n < k; ++n) {
            m_built.append(next.at(n));
            --remaining[pathKey(next.at(n))];
        }
        j = k;
        endInsertRows();
    }
    m_rows = std::move(m_built);
    m_built = {};
    m_oldPos = 0;
    m_editing = false;
    if (oldCount != m_rows.size())
        emit countChanged();
}
