#include "library/SoundLibrary.h"

// UNFINISHED: descriptive search is being built (issue 5).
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

QList<Sound> SoundLibrary::searchSounds(const QList<SearchCandidate> &candidates, const QString &,
                                        const QList<SoundWorkflow> &, const Jobs::CancelToken *)
{
    QList<Sound> out;
    for (qsizetype i = 0; i < candidates.size() && i < 12; ++i)
        out.append(candidates.at(i).sound);
    return out;
}
