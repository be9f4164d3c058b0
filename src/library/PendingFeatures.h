#pragma once
// Features set for paths since their records last took them: the features to assign, or none
// where they were removed. Those of a path with a record are held at the position of its first
// record among the records they were set against (SoundCatalogue::positions()), in a list of a
// pointer per record taken when the first is set; those of a path without a record by its path.
// A pass over a large library sets features for every record: a table by path held more than
// five times as much as the list. Copies share what they hold (any thread may read one); writes
// are for the one owner.

#include <QHash>
#include <QList>
#include <QString>

#include "library/Sound.h"

class PendingFeatures {
public:
    // What is pending for the record at position (the first of its path), or null.
    const SharedFeatures *at(qsizetype position) const
    {
        return isPlaced(position) ? &m_placed.at(position) : nullptr;
    }
    // What is pending for path, whose first record is at position (-1: none), or null.
    const SharedFeatures *find(const QString &path, qsizetype position) const;
    // Sets what is pending for path; records is the number of records positions refer to.
    void set(const QString &path, qsizetype position, qsizetype records, SharedFeatures features);
    // Drops what is pending for path.
    void erase(const QString &path, qsizetype position);

    bool isEmpty() const { return m_placedCount == 0 && m_unplaced.isEmpty(); }
    // Whether both are copies of one another, with no write to either since.
    bool isSharedWith(const PendingFeatures &other) const
    {
        return m_placed.isSharedWith(other.m_placed) && m_isPlaced.isSharedWith(other.m_isPlaced) &&
               m_unplaced.isSharedWith(other.m_unplaced) && m_placedCount == other.m_placedCount;
    }
    // Paths without a record.
    const QHash<QString, SharedFeatures> &unplaced() const { return m_unplaced; }
    // Only what is pending for paths without a record.
    PendingFeatures unplacedOnly() const
    {
        PendingFeatures out;
        out.m_unplaced = m_unplaced;
        return out;
    }

private:
    bool isPlaced(qsizetype position) const
    {
        return position >= 0 && position / 64 < m_isPlaced.size() && (m_isPlaced.at(position / 64) >> (position % 64)) & 1;
    }

    QList<SharedFeatures> m_placed; // by position; empty until one is set
    QList<quint64> m_isPlaced;      // a bit per position of m_placed: set there
    qsizetype m_placedCount = 0;
    QHash<QString, SharedFeatures> m_unplaced;
};
