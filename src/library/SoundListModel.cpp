#include "library/SoundListModel.h"

#include <QHash>

namespace {
// Text handed to the views is cut to this many UTF-16 units: laying out a line of hundreds of
// megabytes crashes Qt's text engine, and a row shows a few dozen characters anyway.
constexpr qsizetype kDisplayLimit = 1024;

QString bounded(const QString &text)
{
    if (text.size() <= kDisplayLimit)
        return text;
    qsizetype cut = kDisplayLimit;
    if (text.at(cut - 1).isHighSurrogate())
        --cut; // never half a character
    return text.left(cut) + QChar(0x2026);
}
} // namespace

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
    case NameRole: return bounded(s.name());
    case PathRole: return s.path;
    case ExtRole: return bounded(s.ext());
    case FavoriteRole: return s.favorite;
    case TagsRole: return s.tags;
    case SoundRole: return QVariant::fromValue(s);
    case DurationRole: return s.duration();
    case BpmRole: return s.bpmChip();
    case KeyRole: return s.keyChip();
    default: return {};
    }
}

QHash<int, QByteArray> SoundListModel::roleNames() const
{
    return {{PathRole, "path"}, {NameRole, "name"}, {ExtRole, "ext"},
            {FavoriteRole, "favorite"}, {TagsRole, "tags"}, {SoundRole, "sound"},
            {DurationRole, "duration"}, {BpmRole, "bpm"}, {KeyRole, "key"}};
}

int SoundListModel::rowOf(const QString &path) const
{
    if (path.isEmpty())
        return -1;
    for (int i = 0, n = liveCount(); i < n; ++i)
        if (rowAt(i).path == path)
            return i;
    return -1;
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

// The same paths in the same order.
bool sameRows(const QList<Sound> &a, const QList<Sound> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (pathKey(a.at(i)) != pathKey(b.at(i)))
            return false;
    return true;
}

constexpr qsizetype kMaxRowOperations = 1000;

// The greedy walk from old to next. remaining counts each path's occurrences in next from the
// current position on. Both lists are normally subsequences of the same display order, so the
// walk is exact: an old row whose path does not come again in next was removed; otherwise the
// rows of next before it were inserted. Reports keep(oldIndex, nextIndex), remove(firstOld,
// lastOld) and insert(firstNext, endNext), in order; every step is constant time.
// The walk ends early once stop() is true.
template <typename Keep, typename Remove, typename Insert, typename Stop>
void walk(const QList<Sound> &old, const QList<Sound> &next, QHash<quintptr, int> remaining, Keep keep,
          Remove remove, Insert insert, Stop stop)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while ((i < old.size() || j < next.size()) && !stop()) {
        if (i < old.size() && j < next.size() && pathKey(old.at(i)) == pathKey(next.at(j))) {
            --remaining[pathKey(next.at(j))];
            keep(i, j);
            ++i;
            ++j;
            continue;
        }
        if (i < old.size() && remaining.value(pathKey(old.at(i))) <= 0) {
            qsizetype last = i;
            while (last + 1 < old.size() && remaining.value(pathKey(old.at(last + 1))) <= 0)
                ++last;
            remove(i, last);
            i = last + 1;
            continue;
        }
        qsizetype k = j;
        if (i < old.size()) {
            const quintptr stopAt = pathKey(old.at(i));
            while (k < next.size() && pathKey(next.at(k)) != stopAt)
                ++k;
        } else {
            k = next.size();
        }
        if (k == j)
            k = j + 1;
        for (qsizetype n = j; n < k; ++n)
            --remaining[pathKey(next.at(n))];
        insert(j, k);
        j = k;
    }
}
} // namespace

SoundListModel::Plan SoundListModel::plan(const QList<Sound> &from, const QList<Sound> &next)
{
    Plan p;
    p.from = from;
    p.next = next;
    p.computed = true;
    if (from.isEmpty() || next.isEmpty() || sameRows(from, next))
        return p; // update() needs no walk for these
    // Remaining occurrences of each path in next from the current position on.
    p.remaining.reserve(next.size());
    for (const Sound &s : next)
        ++p.remaining[pathKey(s)];
    // Views handle one reset far faster than thousands of scattered row operations (toggling
    // Favorites on a large library removes rows in thousands of runs). Counting stops as soon
    // as the limit is passed.
    qsizetype operations = 0;
    walk(from, next, p.remaining,
         [&](qsizetype i, qsizetype j) { operations += from.at(i) != next.at(j); },
         [&](qsizetype, qsizetype) { ++operations; }, [&](qsizetype, qsizetype) { ++operations; },
         [&] { return operations > kMaxRowOperations; });
    if (operations > kMaxRowOperations) {
        p.reset = true;
        p.remaining = {};
    }
    return p;
}

void SoundListModel::update(const QList<Sound> &next)
{
    Plan p;
    p.next = next;
    update(std::move(p));
}

void SoundListModel::update(Plan p)
{
    const QList<Sound> next = std::move(p.next);
    // Released before the rows may change in place, which would copy them while shared.
    const bool planFits = p.computed && p.from.isSharedWith(m_rows) && p.from.size() == m_rows.size();
    p.from = {};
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
    if (sameRows(m_rows, next)) {
        // The rows become next, shared: written row by row they would be a copy of the
        // list held beside it (the whole library, when every record gained features).
        QList<std::pair<qsizetype, qsizetype>> changed; // first and last row of each run
        qsizetype i = 0;
        while (i < next.size()) {
            if (m_rows.at(i) == next.at(i)) {
                ++i;
                continue;
            }
            const qsizetype first = i;
            while (i < next.size() && m_rows.at(i) != next.at(i))
                ++i;
            changed.append({first, i - 1});
        }
        m_rows = next;
        for (const auto &[first, last] : std::as_const(changed))
            emit dataChanged(index(int(first)), index(int(last)));
        return;
    }
    if (!planFits)
        p = plan(m_rows, next);
    p.from = {};
    p.next = {};
    if (p.reset) {
        beginResetModel();
        m_rows = next;
        endResetModel();
        if (oldCount != m_rows.size())
            emit countChanged();
        return;
    }

    // The rows are rebuilt into m_built while the walk goes on, so data() stays right between
    // the signals.
    m_editing = true;
    m_built.clear();
    m_built.reserve(next.size());
    m_oldPos = 0;
    walk(
        m_rows, next, std::move(p.remaining),
        [&](qsizetype i, qsizetype j) {
            const int row = int(m_built.size());
            const bool changed = m_rows.at(i) != next.at(j);
            m_built.append(next.at(j));
            m_oldPos = i + 1;
            if (changed) {
                const QModelIndex idx = index(row);
                emit dataChanged(idx, idx);
            }
        },
        [&](qsizetype first, qsizetype last) {
            const int row = int(m_built.size());
            beginRemoveRows({}, row, row + int(last - first));
            m_oldPos = last + 1;
            endRemoveRows();
        },
        [&](qsizetype first, qsizetype end) {
            const int row = int(m_built.size());
            beginInsertRows({}, row, row + int(end - first) - 1);
            for (qsizetype n = first; n < end; ++n)
                m_built.append(next.at(n));
            endInsertRows();
        },
        [] { return false; });
    m_rows = std::move(m_built);
    m_built = {};
    m_oldPos = 0;
    m_editing = false;
    if (oldCount != m_rows.size())
        emit countChanged();
}
