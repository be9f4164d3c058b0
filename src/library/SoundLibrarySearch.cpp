#include "library/SoundLibrary.h"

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

QList<SearchCandidate> SoundLibrary::searchCandidates() const
{
    QList<SearchCandidate> out;
    out.reserve(m_sorted.size());
    for (const Sound &s : m_sorted) {
        auto it = m_featuresByPath.constFind(s.path);
        out.append({s, it == m_featuresByPath.constEnd() ? std::nullopt : std::optional<SoundFeatures>(*it)});
    }
    return out;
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
