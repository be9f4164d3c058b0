#include "library/SoundLibrary.h"

#include "audio/AudioComparison.h"
#include "library/SimilarityIndex.h"

void SoundLibrary::startSimilarity()
{
    SimilarityIndex *index = m_similarity;
    // Fingerprints come after the features: the pass waits while an analysis runs, and it is
    // given the library again whenever a scan or an analysis ends. The library of a document
    // still loading is not given: it would drop every entry at the next save.
    auto giveLibrary = [this] {
        if (m_scanning || m_analyzing || m_loading)
            return;
        QStringList paths;
        paths.reserve(m_sorted.size());
        for (const Sound &s : std::as_const(m_sorted))
            paths.append(s.path);
        m_similarity->update(paths);
    };
    connect(this, &SoundLibrary::analyzingChanged, index, [this, index, giveLibrary] {
        index->setPaused(m_analyzing);
        giveLibrary();
    });
    connect(this, &SoundLibrary::scanningChanged, index, giveLibrary);
    connect(this, &SoundLibrary::loadingChanged, index, giveLibrary);
    connect(index, &SimilarityIndex::revisionChanged, this, [this] {
        if (!m_similarTo.isEmpty() || m_duplicatesOnly)
            updateFilter();
    });
    index->load();
    giveLibrary();
}

void SoundLibrary::setSimilarTo(const QString &path)
{
    if (path == m_similarTo)
        return;
    m_similarTo = path;
    if (!path.isEmpty()) {
        m_duplicatesOnly = false;
        emit duplicatesOnlyChanged();
        // A sample the pass has not reached yet is fingerprinted at once.
        if (!m_similarity->contains(path))
            m_similarity->fingerprintNow(path);
    }
    emit similarToChanged();
    updateFilter();
}

QString SoundLibrary::similarTitle() const
{
    return m_similarTo.isEmpty() ? QString() : QStringLiteral("Similar to ") + Sound(m_similarTo).name();
}

void SoundLibrary::setDuplicatesOnly(bool on)
{
    if (on == m_duplicatesOnly)
        return;
    m_duplicatesOnly = on;
    if (on && !m_similarTo.isEmpty()) {
        m_similarTo.clear();
        emit similarToChanged();
    }
    emit duplicatesOnlyChanged();
    updateFilter();
}

void SoundLibrary::showSimilar()
{
    if (m_selectedID && m_byID.contains(*m_selectedID))
        setSimilarTo(*m_selectedID);
}

bool SoundLibrary::showSimilarOrDuplicates()
{
    m_duplicatesWork.cancel();
    if (!m_similarTo.isEmpty()) {
        QList<Sound> out;
        for (const QString &p : m_similarity->nearest(m_similarTo, kSimilarCount + 1)) {
            auto it = m_byID.constFind(p);
            if (it != m_byID.constEnd() && out.size() < kSimilarCount)
                out.append(*it);
        }
        setVisible(out);
        return true;
    }
    if (!m_duplicatesOnly)
        return false;
    const FingerprintMap entries = m_similarity->entries();
    const QHash<QString, Sound> byID = m_byID;
    m_duplicatesWork = Jobs::run<QList<Sound>>(
        Jobs::Priority::UserInitiated, this,
        [entries, byID](const Jobs::CancelToken &) {
            // Only files still in the library count; a group needs two of them.
            FingerprintMap present;
            for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
                if (byID.contains(it.key()))
                    present.insert(it.key(), it.value());
            QList<Sound> out;
            for (const QStringList &group : FingerprintSpace::findDuplicates(present, AudioComparison::sameAudio))
                for (const QString &p : group)
                    out.append(byID.value(p));
            return out;
        },
        [this](QList<Sound> result) { setVisible(result); });
    return true;
}
