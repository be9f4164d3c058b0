// The musical stage of analysis: loop or one-shot, tempo and key of every sample that has its
// features but not yet these. It runs after the feature pass and steps aside while one runs, so
// it never delays the features; its results are stored inside the features and saved as it goes.

#include "library/AnalysisService.h"

#include <QElapsedTimer>
#include <memory>

#include "audio/MusicAnalysis.h"
#include "library/SoundCatalogue.h"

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

struct AnalysisService::MusicRun {
    QStringList pending;
    qsizetype next = 0;
    int inFlight = 0;
    bool dirty = false; // measured since the last publication
    Jobs::CancelToken token;
    QElapsedTimer sinceSave;
};

std::optional<SoundMusic> AnalysisService::analyzeMusic(const QString &path)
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

QStringList AnalysisService::musicPending() const
{
    QStringList pending;
    for (const Sound &s : m_catalogue->sorted()) {
        const SoundFeatures *f = m_catalogue->features(s.path);
        if (f && !f->music && !m_musicUnreadable.contains(s.path))
            pending.append(s.path);
    }
    pending.removeDuplicates();
    return pending;
}

void AnalysisService::ensureMusic()
{
    if (m_musicRun) {
        launchMusicJobs(); // resumes after a feature pass
        return;
    }
    if (isRunning())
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

void AnalysisService::launchMusicJobs()
{
    const std::shared_ptr<MusicRun> run = m_musicRun;
    if (!run)
        return;
    const int width = Jobs::pool(Jobs::Priority::Utility)->maxThreadCount();
    // While the feature pass runs, no new file is started.
    while (!isRunning() && run->inFlight < width && run->next < run->pending.size()) {
        const QString path = run->pending.at(run->next++);
        ++run->inFlight;
        Jobs::run<std::optional<SoundMusic>>(
            Jobs::Priority::Utility, this, [path](const Jobs::CancelToken &) { return analyzeMusic(path); },
            [this, run, path](std::optional<SoundMusic> m) { musicMeasured(run, path, m); });
    }
}

void AnalysisService::musicMeasured(const std::shared_ptr<MusicRun> &run, const QString &path,
                                 const std::optional<SoundMusic> &music)
{
    --run->inFlight;
    if (run != m_musicRun)
        return;
    // Only a sample still in the library, with features, takes the result.
    if (m_catalogue->contains(path) && m_catalogue->features(path)) {
        if (music) {
            m_catalogue->setMusic(path, *music);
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
        emit musicFinished();
        Jobs::releaseFreeMemorySoon(); // the workers' decoding and the lists each publication replaced
        // Samples that gained features meanwhile are measured next.
        QMetaObject::invokeMethod(this, &AnalysisService::ensureMusic, Qt::QueuedConnection);
        return;
    }
    launchMusicJobs();
}

void AnalysisService::publishMusic()
{
    m_catalogue->assignFeatures();
    emit recordsAssigned();
    emit featuresChanged();
    m_catalogue->save();
}

void AnalysisService::setMeasuringMusic(bool on)
{
    if (m_measuringMusic == on)
        return;
    m_measuringMusic = on;
    emit measuringMusicChanged();
}
