#include "library/PendingFeatures.h"

const SharedFeatures *PendingFeatures::find(const QString &path, qsizetype position) const
{
    if (position >= 0)
        return at(position);
    const auto it = m_unplaced.constFind(path);
    return it == m_unplaced.constEnd() ? nullptr : &*it;
}

void PendingFeatures::set(const QString &path, qsizetype position, qsizetype records, SharedFeatures features)
{
    if (position < 0) {
        m_unplaced.insert(path, std::move(features));
        return;
    }
    Q_ASSERT(position < records);
    if (m_placed.size() < records) {
        // Set against the same records, every position is below the size taken at the first.
        Q_ASSERT(m_placed.isEmpty());
        m_placed.resize(records);
        m_isPlaced.resize((records + 63) / 64);
    }
    quint64 &word = m_isPlaced[position / 64];
    const quint64 bit = quint64(1) << (position % 64);
    if (!(word & bit)) {
        word |= bit;
        ++m_placedCount;
    }
    m_placed[position] = std::move(features);
}

void PendingFeatures::erase(const QString &path, qsizetype position)
{
    if (position < 0) {
        if (m_unplaced.contains(path)) // a removal from a shared table copies it first
            m_unplaced.remove(path);
        return;
    }
    if (!isPlaced(position))
        return;
    m_isPlaced[position / 64] &= ~(quint64(1) << (position % 64));
    m_placed[position].reset();
    if (--m_placedCount == 0) {
        m_placed = {};
        m_isPlaced = {};
    }
}
