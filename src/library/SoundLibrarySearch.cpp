#include "library/SoundLibrary.h"

#include "platform/Jobs.h"
#include <algorithm>

#include "library/SearchSnapshot.h"

namespace {
QList<Sound> records(const QList<SearchHit> &hits)
{
    QList<Sound> out;
    out.reserve(hits.size());
    for (const SearchHit &h : hits)
        out.append(h.sound);
    return out;
}
} // namespace

SearchSnapshot SoundLibrary::searchSnapshot() const
{
    return SearchSnapshot(m_catalogue->sorted(), m_catalogue->positions(), m_catalogue->pending());
}

QList<Sound> SoundLibrary::searchSounds(const QList<SearchCandidate> &candidates, const QString &query,
                                        const QList<SoundWorkflow> &workflows,
                                        const Jobs::CancelToken *token)
{
    return records(SearchSnapshot(candidates).rank(query, workflows, token));
}

QList<Sound> SoundLibrary::searchSounds(const SearchSnapshot &snapshot, const QString &query,
                                        const QList<SoundWorkflow> &workflows,
                                        const Jobs::CancelToken *token)
{
    return records(snapshot.rank(query, workflows, token));
}
