// The musical stage of analysis: loop or one-shot, tempo and key of every sample that has its
// features but not yet these. It runs after the feature pass and steps aside while one runs, so
// it never delays the features; its results are stored inside the features and saved as it goes.

#include "library/AnalysisService.h"

#include <QElapsedTimer>
#include <algorithm>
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

// Files one job of the stage measures at most.
constexpr qsizetype kMusicFilesPerJob = 8;

} // namespace

struct AnalysisService::MusicRun {
    QStringList pending;
    qsizetype next = 0;
    int inFlight = 0;
    bool dirty = false; // measured since the last publication began
    // While a publication's records are made on a worker, what is measured meanwhile waits
    // here, so that the catalogue's pending features stay those the records are made from.
    bool publishing = false;
    QList<std::pair<QString, SoundMusic>> held;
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
    // While the feature pass runs, no new file is started. Each job measures a few files, so that
    // the main thread starts jobs and takes results several times less often than files end
    // (each start and result contends with the busy workers for the pool's and the allocator's
    // locks); near the end, one file each, so that every thread keeps working.
    while (!isRunning() && run->inFlight < width && run->next < run->pending.size()) {
        const qsizetype left = run->pending.size() - run->next;
        const qsizetype take = std::clamp<qsizetype>(left / (qsizetype(width) * 4), 1, kMusicFilesPerJob);
        const QStringList paths = run->pending.mid(run->next, take);
        run->next += take;
        ++run->inFlight;
        Jobs::run<MusicResults>(
            Jobs::Priority::Utility, this,
            [paths](const Jobs::CancelToken &) {
                MusicResults out;
                out.reserve(paths.size());
                for (const QString &path : paths)
                    out.append({path, analyzeMusic(path)});
                return out;
            },
            [this, run](MusicResults results) { musicMeasured(run, results); });
    }
}

void AnalysisService::musicMeasured(const std::shared_ptr<MusicRun> &run, const MusicResults &results)
{
    --run->inFlight;
    if (run != m_musicRun)
        return;
    // Only a sample still in the library, with features, takes the result.
    for (const auto &[path, music] : results) {
        if (!m_catalogue->contains(path) || !m_catalogue->features(path))
            continue;
        if (!music)
            m_musicUnreadable.insert(path); // not retried until the next launch
        else if (run->publishing)
            run->held.append({path, *music});
        else
            m_catalogue->setMusic(path, *music);
        run->dirty = run->dirty || music;
    }
    if (!run->publishing && (musicDone(run) || (run->dirty && run->sinceSave.elapsed() >= saveIntervalMs())))
        publishMusic(run);
    launchMusicJobs();
}

bool AnalysisService::musicDone(const std::shared_ptr<MusicRun> &run)
{
    return run->next >= run->pending.size() && run->inFlight == 0;
}

// A publication's records are made on a worker, as at the end of a feature pass: on a large
// library that copy of every record is most of its cost. They are then assigned and saved, and
// the stage goes on, or ends once what it measured is published.
void AnalysisService::publishMusic(const std::shared_ptr<MusicRun> &run)
{
    if (!run->dirty) {
        musicPublished(run);
        return;
    }
    run->dirty = false;
    run->publishing = true;
    const QList<Sound> sorted = m_catalogue->sorted();
    const SoundCatalogue::Positions positions = m_catalogue->positions();
    const SoundCatalogue::PendingFeatures pending = m_catalogue->pending();
    Jobs::run<std::shared_ptr<QList<Sound>>>(
        Jobs::Priority::UserInitiated, this,
        [sorted, positions, pending](const Jobs::CancelToken &) {
            return std::make_shared<QList<Sound>>(SoundCatalogue::withFeatures(sorted, positions, pending));
        },
        [this, run, sorted, pending](std::shared_ptr<QList<Sound>> prepared) {
            run->publishing = false;
            if (m_catalogue->sorted().isSharedWith(sorted) && m_catalogue->pending().isSharedWith(pending))
                m_catalogue->assignFeatures(std::move(*prepared));
            else // the library changed meanwhile: assigned from its current state
                m_catalogue->assignFeatures();
            emit recordsAssigned();
            emit featuresChanged();
            m_catalogue->save();
            for (const auto &[path, music] : std::exchange(run->held, {}))
                m_catalogue->setMusic(path, music);
            if (run == m_musicRun)
                musicPublished(run);
        });
}

void AnalysisService::musicPublished(const std::shared_ptr<MusicRun> &run)
{
    run->sinceSave.restart();
    if (!musicDone(run)) {
        launchMusicJobs();
        return;
    }
    if (run->dirty) { // measured while the last publication was being made
        publishMusic(run);
        return;
    }
    m_musicRun.reset();
    setMeasuringMusic(false);
    emit musicFinished();
    Jobs::releaseFreeMemorySoon(); // the workers' decoding and the lists each publication replaced
    // Samples that gained features meanwhile are measured next.
    QMetaObject::invokeMethod(this, &AnalysisService::ensureMusic, Qt::QueuedConnection);
}

void AnalysisService::setMeasuringMusic(bool on)
{
    if (m_measuringMusic == on)
        return;
    m_measuringMusic = on;
    emit measuringMusicChanged();
}
