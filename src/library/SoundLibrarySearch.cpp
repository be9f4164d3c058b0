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

QList<SearchCandidate> SoundLibrary::searchCandidates() const
{
    const QList<Sound> &sorted = m_catalogue->sorted();
    const QHash<QString, SoundFeatures> &features = m_catalogue->featuresByPath();
    const qsizetype n = sorted.size();
    QList<SearchCandidate> out(n);
    // Runs while the quick search opens or refreshes: split across cores on large libraries.
    SearchCandidate *cells = out.data(); // detached once here, written in disjoint ranges below
    Jobs::parallelFor(n, 4096, [&sorted, &features, cells](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            const Sound &s = sorted.at(i);
            auto it = features.constFind(s.path);
            cells[i] = {s, it == features.constEnd() ? std::nullopt : std::optional<SoundFeatures>(*it)};
        }
    });
    return out;
}

SearchSnapshot SoundLibrary::searchSnapshot() const
{
    return SearchSnapshot(m_catalogue->sorted(), m_catalogue->featuresByPath());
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
