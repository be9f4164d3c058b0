// The musical stage of analysis: loop or one-shot, tempo and key of every sample that has its
// features but not yet these. It runs after the feature pass and steps aside while one runs, so
// it never delays the features; its results are stored inside the features and saved as it goes.

#include "library/SoundLibrary.h"

#include <QElapsedTimer>
#include <memory>

#include "audio/MusicAnalysis.h"

namespace {

// How often the stage publishes and saves what it measured; well within the ten seconds that
// quitting may lose. QUILLFEN_MUSIC_SAVE_MS overrides it (tests that kill the process).
qint64 saveIntervalMs()
{
    static const qint64 ms = [] {
        bool ok = false;
        const qint64 v = qEnvironmentVariableIntValue("QUILLFEN_MUSIC_SAVE_MS", &ok);
        return ok && v > 0 ? v : qint64(5000);
    }();
    return ms;
}

} // namespace

struct SoundLibrary::MusicRun {
    QStringList pending;
    qsizetype next = 0;
    int inFlight = 0;
    bool dirty = false; // measured since the last publication
    Jobs::CancelToken token;
    QElapsedTimer sinceSave;
};

std::optional<SoundMusic> SoundLibrary::analyzeMusic(const QString &path)
{
    const std::optional<MusicAnalysis::Traits> t = MusicAnalysis::analyze(path);
    if (!t)
        return std::nullopt;
    SoundMusic m;
    m.kind = t->kind == KindAnalysis::Kind::Loop ? SoundMusic::Kind::Loop : SoundMusic::Kind::OneShot;
    if (t->tempo) {
        m.bpm = t->tempo->bpm;
        m.bpmConfidence = t->tempo->confidence;
    }
    if (t->key) {
        m.key = t->key->key;
        m.keyConfidence = t->key->confidence;
    }
    return m;
}

QStringList SoundLibrary::musicPending() const
{
    QStringList pending;
    for (const Sound &s : std::as_const(m_sorted)) {
        auto it = m_featuresByPath.constFind(s.path);
        if (it != m_featuresByPath.constEnd() && !it->music && !m_musicUnreadable.contains(s.path))
            pending.append(s.path);
    }
    pending.removeDuplicates();
    return pending;
}

void SoundLibrary::setMusicAnalysisAutomatic(bool on)
{
    disconnect(m_musicAfterFeatures);
    if (!on)
        return;
    // Queued: the feature pass clears its flag before it lets go of its task.
    m_musicAfterFeatures = connect(this, &SoundLibrary::analyzingChanged, this, [this] {
        if (!m_analyzing)
            ensureMusicAnalysis();
    }, Qt::QueuedConnection);
    ensureMusicAnalysis();
}

void SoundLibrary::ensureMusicAnalysis()
{
    if (m_loading) {
        whenLoaded([this] { ensureMusicAnalysis(); }); // a stage over an empty store would find nothing
        return;
    }
    if (m_musicRun) {
        launchMusicJobs(); // resumes after a feature pass
        return;
    }
    if (isAnalysisRunning())
        return; // the feature pass goes first; its end starts this stage
    QStringList pending = musicPending();
    if (pending.isEmpty())
        return;
    m_musicRun = std::make_shared<MusicRun>();
    m_musicRun->pending = std::move(pending);
    m_musicRun->sinceSave.start();
    setMeasuringMusic(true);
    launchMusicJobs();
}

void SoundLibrary::launchMusicJobs()
{
    const std::shared_ptr<MusicRun> run = m_musicRun;
    if (!run)
        return;
    const int width = Jobs::pool(Jobs::Priority::Utility)->maxThreadCount();
    // While the feature pass runs, no new file is started.
    while (!isAnalysisRunning() && run->inFlight < width && run->next < run->pending.size()) {
        const QString path = run->pending.at(run->next++);
        ++run->inFlight;
        Jobs::run<std::optional<SoundMusic>>(
            Jobs::Priority::Utility, this, [path](const Jobs::CancelToken &) { return analyzeMusic(path); },
            [this, run, path](std::optional<SoundMusic> m) { musicMeasured(run, path, m); });
    }
}

void SoundLibrary::musicMeasured(const std::shared_ptr<MusicRun> &run, const QString &path,
                                 const std::optional<SoundMusic> &music)
{
    --run->inFlight;
    if (run != m_musicRun)
        return;
    // Only a sample still in the library, with features, takes the result.
    auto it = m_featuresByPath.find(path);
    if (it != m_featuresByPath.end() && m_byID.contains(path)) {
        if (music) {
            it->music = music;
            run->dirty = true;
        } else {
            m_musicUnreadable.insert(path); // not retried until the next launch
        }
    }
    const bool done = run->next >= run->pending.size() && run->inFlight == 0;
    if (run->dirty && (done || run->sinceSave.elapsed() >= saveIntervalMs())) {
        publishMusic();
        run->dirty = false;
        run->sinceSave.restart();
    }
    if (done) {
        m_musicRun.reset();
        setMeasuringMusic(false);
        emit musicAnalysisFinished();
        Jobs::releaseFreeMemorySoon(); // the workers' decoding and the lists each publication replaced
        // Samples that gained features meanwhile are measured next.
        Jobs::onMainThread(this, [this] { ensureMusicAnalysis(); });
        return;
    }
    launchMusicJobs();
}

void SoundLibrary::publishMusic()
{
    QList<Sound> records;
    records.reserve(m_sorted.size());
    for (const Sound &s : std::as_const(m_sorted)) {
        Sound copy = s;
        auto it = m_featuresByPath.constFind(s.path);
        copy.features = it != m_featuresByPath.constEnd() ? std::optional<SoundFeatures>(*it) : std::nullopt;
        records.append(std::move(copy));
    }
    m_incomingSorted = true;
    setSounds(records);
    m_incomingSorted = false;
    bumpFeatureRevision();
    save();
}

void SoundLibrary::setMeasuringMusic(bool on)
{
    if (m_measuringMusic == on)
        return;
    m_measuringMusic = on;
    emit measuringMusicChanged();
}
