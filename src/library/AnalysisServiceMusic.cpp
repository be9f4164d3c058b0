// The musical stage of analysis: the loudness, and loop or one-shot, tempo and key of every
// sample that has its features but not yet these, from one decode of each file. It runs after the
// feature pass and steps aside while one runs, so it never delays the features; its results are
// stored inside the features and saved as it goes.

#include "library/AnalysisService.h"

#include <QElapsedTimer>
#include <algorithm>
#include <memory>
#include <utility>

#include "audio/AudioFile.h"
#include "audio/LoudnessMeter.h"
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

// Files one job of the stage measures at most, and the length of audio past which it takes no
// further file: the loudness decodes every frame, and a job's results wait for its last file.
constexpr qsizetype kMusicFilesPerJob = 8;
constexpr double kMusicSecondsPerJob = 240;
// Libraries of more records list what the stage measures on a worker.
constexpr qsizetype kLargestDirectListing = 1999;

SoundMusic musicOf(const MusicAnalysis::Traits &t)
{
    SoundMusic m;
    m.kind = t.kind == KindAnalysis::Kind::Loop ? SoundMusic::Kind::Loop : SoundMusic::Kind::OneShot;
    if (t.tempo) {
        m.bpm = t.tempo->bpm;
        m.bpmConfidence = t.tempo->confidence;
    }
    if (t.key) {
        m.key = t.key->key;
        m.keyConfidence = t.key->confidence;
    }
    return m;
}

SoundLoudness loudnessOf(const LoudnessMeter::Result &r) { return SoundLoudness{r.integrated, r.truePeak}; }

} // namespace

struct AnalysisService::MusicRun {
    QStringList pending;
    qsizetype next = 0;
    int inFlight = 0;
    bool dirty = false; // measured since the last publication began
    // While a publication's records are made on a worker, what is measured meanwhile waits
    // here, so that the catalogue's pending features stay those the records are made from.
    bool publishing = false;
    QList<std::pair<QString, Measured>> held;
    Jobs::CancelToken token;
    QElapsedTimer sinceSave;
};

AnalysisService::Measured AnalysisService::analyzeMusic(const QString &path, bool music, bool loudness,
                                                        const Jobs::CancelToken *token)
{
    Measured out;
    if ((token && token->isCancelled()) || (!music && !loudness))
        return out;
    std::optional<AudioFile> file = AudioFile::openWithAudio(path);
    if (!file)
        return out;
    // Every frame goes to the meter in the reads measure() makes, at the file's own rate and
    // channels; the first 30 seconds are mixed to mono for the traits as well, and past them the
    // frames are decoded for the meter alone. Without the meter, the decode ends with the traits'.
    std::optional<LoudnessMeter> meter;
    if (loudness)
        meter.emplace(file->sampleRate(), file->channelCount());
    MusicAnalysis::Downmix mix(file->length(), file->sampleRate(), music ? MusicAnalysis::kMaxSeconds : 0.0);
    std::vector<std::vector<float>> buffer;
    while (meter || mix.wanted() > 0) {
        if (token && token->isCancelled())
            return {};
        const long long want = meter ? LoudnessMeter::kReadFrames : std::min(LoudnessMeter::kReadFrames, mix.wanted());
        const long long got = file->read(want, buffer).valueOr(0);
        if (got <= 0 || buffer.empty())
            break;
        if (meter)
            meter->add(buffer, got);
        mix.add(buffer, got);
    }
    file.reset();
    if (meter && !meter->invalid())
        out.loudness = loudnessOf(meter->result());
    if (const std::optional<MusicAnalysis::Signal> signal = mix.take())
        out.music = musicOf(MusicAnalysis::analyze(*signal));
    return out;
}

QStringList AnalysisService::musicPending(const QList<Sound> &sorted, const SoundCatalogue::Positions &positions,
                                          const SoundCatalogue::PendingFeatures &pending, const QSet<QString> &unreadable)
{
    // Each path once, at its first record: the position the catalogue keeps for it (no set of
    // every path is built).
    QStringList out;
    out.reserve(sorted.size()); // after a whole pass, every path: no doubling on the way
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        const QString &path = sorted.at(i).path;
        if (positions.value(path, i) != i)
            continue;
        const SoundFeatures *f = SoundCatalogue::features(sorted, positions, pending, path);
        // Records of older documents may have their musical traits but no loudness.
        if (f && (!f->music || !f->loudness) && !unreadable.contains(path))
            out.append(path);
    }
    out.squeeze();
    return out;
}

void AnalysisService::ensureMusic()
{
    if (m_musicRun) {
        launchMusicJobs(); // resumes after a feature pass
        return;
    }
    if (isRunning())
        return; // the feature pass goes first; its end starts this stage
    if (m_musicListing) {
        m_listMusicAgain = true;
        return;
    }
    const QList<Sound> sorted = m_catalogue->sorted();
    const SoundCatalogue::Positions positions = m_catalogue->positions();
    const SoundCatalogue::PendingFeatures pending = m_catalogue->pending();
    const QSet<QString> unreadable = m_musicUnreadable;
    if (sorted.size() <= kLargestDirectListing) {
        startMusicRun(musicPending(sorted, positions, pending, unreadable));
        return;
    }
    // On a large library the listing (a look-up of every path) would hold up the window for
    // frames, just as a feature pass ends.
    m_musicListing = true;
    Jobs::run<QStringList>(
        Jobs::Priority::UserInitiated, this,
        [sorted, positions, pending, unreadable](const Jobs::CancelToken &) { return musicPending(sorted, positions, pending, unreadable); },
        [this](QStringList listed) {
            m_musicListing = false;
            if (std::exchange(m_listMusicAgain, false)) {
                ensureMusic(); // the library may have changed since: listed again
                return;
            }
            if (!m_musicRun && !isRunning())
                startMusicRun(std::move(listed));
        });
}

void AnalysisService::startMusicRun(QStringList pending)
{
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
        // What each file still lacks, as it is now (nothing for one that left the library).
        MusicResults work;
        double seconds = 0;
        while (work.size() < take && run->next < run->pending.size() && (work.isEmpty() || seconds < kMusicSecondsPerJob)) {
            const QString &path = run->pending.at(run->next++);
            const SoundFeatures *f = m_catalogue->contains(path) ? m_catalogue->features(path) : nullptr;
            work.append({path, f && !f->music, f && !f->loudness, {}});
            if (f) // the traits alone read the first 30 seconds
                seconds += f->loudness ? std::min(f->duration, MusicAnalysis::kMaxSeconds) : f->duration;
        }
        ++run->inFlight;
        const Jobs::CancelToken token = run->token;
        Jobs::run<MusicResults>(
            Jobs::Priority::Utility, this,
            [work, token](const Jobs::CancelToken &) {
                MusicResults out = work;
                for (MusicResult &r : out)
                    r.measured = analyzeMusic(r.path, r.music, r.loudness, &token);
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
    for (const auto &[path, music, loudness, measured] : results) {
        if (!m_catalogue->contains(path) || !m_catalogue->features(path))
            continue;
        // What could not be measured of it is not retried until the next launch.
        if ((music && !measured.music) || (loudness && !measured.loudness))
            m_musicUnreadable.insert(path);
        if (!measured.music && !measured.loudness)
            continue;
        if (run->publishing)
            run->held.append({path, measured});
        else
            m_catalogue->setMeasured(path, measured.music, measured.loudness);
        run->dirty = true;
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
    Jobs::run<std::shared_ptr<SoundCatalogue::Assignment>>(
        Jobs::Priority::UserInitiated, this,
        [sorted, positions, pending](const Jobs::CancelToken &) {
            return std::make_shared<SoundCatalogue::Assignment>(SoundCatalogue::assignment(sorted, positions, pending));
        },
        [this, run, sorted, pending](std::shared_ptr<SoundCatalogue::Assignment> prepared) {
            run->publishing = false;
            if (m_catalogue->sorted().isSharedWith(sorted) && m_catalogue->pending().isSharedWith(pending))
                m_catalogue->assignFeatures(std::move(*prepared));
            else // the library changed meanwhile: assigned from its current state
                m_catalogue->assignFeatures();
            emit recordsAssigned();
            emit featuresChanged();
            m_catalogue->save();
            for (const auto &[path, measured] : std::exchange(run->held, {}))
                m_catalogue->setMeasured(path, measured.music, measured.loudness);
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

void AnalysisService::cancelMusic()
{
    if (m_musicRun)
        m_musicRun->token.cancel();
}

void AnalysisService::setMeasuringMusic(bool on)
{
    if (m_measuringMusic == on)
        return;
    m_measuringMusic = on;
    if (on)
        m_decodingMusic.emplace();
    else
        m_decodingMusic.reset();
    emit measuringMusicChanged();
}
