#include "library/AnalysisService.h"

#include <QElapsedTimer>
#include <QThreadPool>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/AudioFile.h"
#include "audio/FeatureAnalysis.h"
#include "audio/LoudnessMeter.h"
#include "library/SoundCatalogue.h"

namespace {
constexpr qsizetype kBatchSize = 64;
constexpr qint64 kAnnounceIntervalMs = 500;
// Files a worker analyses before it goes back to the end of the pool's queue, so that other
// utility work (a waveform for the selected sample) waits for a few files at most.
constexpr int kFilesPerTurn = 4;
// Below the default queue priority of other utility jobs, which therefore start first.
constexpr int kWorkerQueuePriority = -1;

} // namespace

// The files of one pass, shared by its workers on the utility pool. Workers take files in
// order from one counter, so while a batch is merged on the main thread the next ones are
// already being analysed; a batch is handed over once all of its files are done, and batches
// are handed over in order.
class AnalysisPipeline {
public:
    // Called on a worker thread, in batch order, one batch at a time.
    using Deliver = std::function<void(qsizetype batch, QHash<QString, SoundFeatures> found)>;
    // Called on a worker thread, once, when the workers stop because the pass was cancelled.
    using Stopped = std::function<void()>;

    AnalysisPipeline(QStringList paths, Jobs::CancelToken token, Deliver deliver, Stopped stopped)
        : m_paths(std::move(paths))
        , m_token(std::move(token))
        , m_deliver(std::move(deliver))
        , m_stopped(std::move(stopped))
        , m_results(size_t(m_paths.size()))
        , m_batches((m_paths.size() + kBatchSize - 1) / kBatchSize)
        , m_remaining(new std::atomic<int>[size_t(m_batches)])
        , m_complete(size_t(m_batches), false)
    {
        for (qsizetype b = 0; b < m_batches; ++b)
            m_remaining[size_t(b)].store(int(std::min(kBatchSize, m_paths.size() - b * kBatchSize)));
    }

    qsizetype batchCount() const { return m_batches; }
    qsizetype batchEnd(qsizetype batch) const { return std::min((batch + 1) * kBatchSize, m_paths.size()); }

    static void start(const std::shared_ptr<AnalysisPipeline> &pipeline)
    {
        // One thread of the pool is left to other utility work.
        const int workers = int(std::min<qsizetype>(std::max(1, Jobs::pool(Jobs::Priority::Utility)->maxThreadCount() - 1),
                                                    pipeline->m_paths.size()));
        {
            std::lock_guard lock(pipeline->m_workersMutex);
            pipeline->m_workers = workers;
        }
        for (int i = 0; i < workers; ++i)
            queueTurn(pipeline);
    }

    // Cancels nothing itself: waits until every worker has seen the cancelled token and left.
    void waitForWorkers()
    {
        std::unique_lock lock(m_workersMutex);
        m_workersGone.wait(lock, [this] { return m_workers == 0; });
    }

private:
    static void queueTurn(const std::shared_ptr<AnalysisPipeline> &pipeline)
    {
        Jobs::start(Jobs::Priority::Utility, [pipeline] { pipeline->turn(pipeline); }, kWorkerQueuePriority);
    }

    void turn(const std::shared_ptr<AnalysisPipeline> &self)
    {
        for (int k = 0; k < kFilesPerTurn; ++k) {
            if (m_token.isCancelled()) {
                if (!m_stopReported.exchange(true))
                    m_stopped();
                leave();
                return;
            }
            const qsizetype i = m_next.fetch_add(1, std::memory_order_relaxed);
            if (i >= m_paths.size()) {
                leave();
                return;
            }
            if (std::optional<SoundFeatures> f = AnalysisService::analyze(m_paths.at(i), &m_token))
                m_results[size_t(i)] = std::make_unique<SoundFeatures>(std::move(*f));
            const qsizetype batch = i / kBatchSize;
            // The release publishes this file's result to whoever completes the batch.
            if (m_remaining[size_t(batch)].fetch_sub(1, std::memory_order_acq_rel) == 1)
                batchComplete(batch);
        }
        queueTurn(self);
    }

    void batchComplete(qsizetype batch)
    {
        std::lock_guard lock(m_postMutex);
        m_complete[size_t(batch)] = true;
        while (m_nextPost < m_batches && m_complete[size_t(m_nextPost)]) {
            if (m_token.isCancelled())
                return;
            QHash<QString, SoundFeatures> found;
            for (qsizetype i = m_nextPost * kBatchSize, end = batchEnd(m_nextPost); i < end; ++i)
                if (std::unique_ptr<SoundFeatures> f = std::move(m_results[size_t(i)]))
                    found.insert(m_paths.at(i), *f);
            m_deliver(m_nextPost, std::move(found));
            ++m_nextPost;
        }
    }

    void leave()
    {
        std::lock_guard lock(m_workersMutex);
        if (--m_workers == 0)
            m_workersGone.notify_all();
    }

    const QStringList m_paths;
    const Jobs::CancelToken m_token;
    const Deliver m_deliver;
    const Stopped m_stopped;
    std::atomic<qsizetype> m_next{0};
    std::atomic<bool> m_stopReported{false};
    // Slot i is written only by the worker that took file i, and read by the one that completes
    // its batch. A pointer each, not the features inline: only the files of batches not yet
    // handed over hold any.
    std::vector<std::unique_ptr<SoundFeatures>> m_results;
    const qsizetype m_batches;
    std::unique_ptr<std::atomic<int>[]> m_remaining; // files of each batch not yet done
    std::mutex m_postMutex;
    std::vector<bool> m_complete;
    qsizetype m_nextPost = 0;
    std::mutex m_workersMutex;
    std::condition_variable m_workersGone;
    int m_workers = 0; // running or queued turns
};

std::optional<SoundFeatures> AnalysisService::analyze(const QString &path, const Jobs::CancelToken *token)
{
    std::optional<AudioFile> file = AudioFile::openWithAudio(path);
    if (!file)
        return std::nullopt;
    const long long length = file->length();
    const double rate = file->sampleRate();
    // The loudness needs every frame; the features' windows are taken from the same decode.
    FeatureAnalysis::Accumulator features(length, rate);
    LoudnessMeter meter(rate, file->channelCount());
    std::vector<std::vector<float>> buffer;
    long long at = 0;
    while (at < length) {
        if (token && token->isCancelled())
            return std::nullopt;
        const long long got = file->read(LoudnessMeter::kReadFrames, buffer).valueOr(0);
        if (got <= 0 || buffer.empty())
            break;
        features.add(at, buffer[0].data(), got);
        meter.add(buffer, got);
        at += got;
    }
    // After a read error the loudness is that of the frames before it, as measure() reads them;
    // the windows not read whole are read on their own, past the damage where the reader can.
    for (int i = 0; i < FeatureAnalysis::kWindows; ++i)
        if (!features.windowComplete(i))
            features.readWindow(*file, i);
    const FeatureAnalysis::Features f = features.result();
    SoundFeatures out;
    out.duration = f.duration;
    out.bass = f.bass;
    out.brightness = f.brightness;
    if (!meter.invalid()) {
        const LoudnessMeter::Result l = meter.result();
        out.loudness = SoundLoudness{l.integrated, l.truePeak};
    }
    return out;
}

bool AnalysisService::needsAnalysis(const SoundFeatures *stored)
{
    return !stored || !stored->loudness; // documents of older builds hold no loudness
}

AnalysisService::AnalysisService(SoundCatalogue *catalogue, QObject *parent)
    : QObject(parent), m_catalogue(catalogue)
{
}

AnalysisService::~AnalysisService()
{
    stopFeatures();
}

void AnalysisService::stopFeatures()
{
    m_task.cancel();
    if (m_pipeline)
        m_pipeline->waitForWorkers();
    m_pipeline.reset();
}

void AnalysisService::setAnalyzing(bool on)
{
    if (m_analyzing == on)
        return;
    m_analyzing = on;
    emit analyzingChanged();
}

// The coordinating task runs on the main thread and merges each batch's results there, in
// order; the files are analysed by the pipeline's workers on the utility pool. Its token is the
// service's task's: cancelling it stops the workers after their current file and drops every
// result not yet merged.
struct AnalysisService::Coordinator {
    struct Run {
        Jobs::CancelToken token;
        QElapsedTimer sinceAnnouncement;
        qsizetype batches = 0;
        bool ended = false;
    };
    QPointer<AnalysisService> self;
    std::shared_ptr<Run> run;

    void finish() const
    {
        AnalysisService *service = self.data();
        if (run->token.isCancelled()) {
            end();
            return;
        }
        // The records with their features are made on a worker: on a large library that is most
        // of the cost of the final assignment.
        const QList<Sound> sorted = service->m_catalogue->sorted();
        const QHash<QString, SoundFeatures> features = service->m_catalogue->featuresByPath();
        const Coordinator next = *this;
        Jobs::run<std::shared_ptr<QList<Sound>>>(
            Jobs::Priority::UserInitiated, service,
            [sorted, features](const Jobs::CancelToken &) {
                return std::make_shared<QList<Sound>>(SoundCatalogue::withFeatures(sorted, features));
            },
            [next, sorted, features](const std::shared_ptr<QList<Sound>> &prepared) {
                SoundCatalogue *catalogue = next.self->m_catalogue;
                if (!next.run->token.isCancelled()) {
                    if (catalogue->sorted().isSharedWith(sorted) && catalogue->featuresByPath().isSharedWith(features))
                        catalogue->assignFeatures(std::move(*prepared));
                    else // the library changed meanwhile: assign from its current state
                        catalogue->assignFeatures();
                    emit next.self->recordsAssigned();
                    catalogue->save();
                }
                next.end();
            });
    }

    void end() const
    {
        if (run->ended)
            return;
        run->ended = true;
        AnalysisService *service = self.data();
        service->setAnalyzing(false);
        if (service->m_task.token() && *service->m_task.token() == run->token) {
            service->m_task.reset();
            service->m_pipeline.reset();
        }
        // The workers' arenas and the lists the final assignment replaced.
        Jobs::releaseFreeMemorySoon();
    }

    void merge(qsizetype batch, const QHash<QString, SoundFeatures> &found) const
    {
        AnalysisService *service = self.data();
        if (!service || run->ended)
            return;
        if (run->token.isCancelled()) {
            finish();
            return;
        }
        SoundCatalogue *catalogue = service->m_catalogue;
        const QHash<QString, SoundFeatures> &known = catalogue->featuresByPath();
        for (auto it = found.constBegin(); it != found.constEnd(); ++it) {
            if (!catalogue->contains(it.key())) // a path that left the library meanwhile is dropped
                continue;
            SoundFeatures f = it.value();
            // Re-measured features keep the musical traits of the later stage.
            if (const auto stored = known.constFind(it.key()); stored != known.constEnd())
                f.music = stored->music;
            catalogue->setFeatures(it.key(), f);
        }
        const bool last = batch + 1 >= run->batches;
        if (last || run->sinceAnnouncement.elapsed() >= kAnnounceIntervalMs) {
            emit service->featuresChanged();
            run->sinceAnnouncement.restart();
        }
        if (last)
            finish();
    }
};

void AnalysisService::ensureFeatures()
{
    if (m_task.isValid())
        return;
    const QHash<QString, SoundFeatures> &known = m_catalogue->featuresByPath();
    QStringList pending;
    for (qsizetype i = 0; i < m_catalogue->count(); ++i) {
        const Sound &s = m_catalogue->inLibraryOrder(i);
        const auto stored = known.constFind(s.path);
        if (needsAnalysis(stored == known.constEnd() ? nullptr : &*stored))
            pending.append(s.path);
    }
    if (pending.isEmpty())
        return;
    setAnalyzing(true);

    auto run = std::make_shared<Coordinator::Run>();
    m_task = Jobs::Task(run->token);
    const Coordinator coordinator{QPointer<AnalysisService>(this), run};
    const QPointer<QObject> guard(this);
    auto pipeline = std::make_shared<AnalysisPipeline>(
        std::move(pending), run->token,
        [coordinator, guard](qsizetype batch, QHash<QString, SoundFeatures> found) {
            Jobs::onMainThread(guard, [coordinator, batch, found = std::move(found)] {
                coordinator.merge(batch, found);
            });
        },
        [coordinator, guard] {
            Jobs::onMainThread(guard, [coordinator] {
                if (!coordinator.run->ended)
                    coordinator.finish();
            });
        });
    run->batches = pipeline->batchCount();
    m_pipeline = pipeline;
    Jobs::onMainThread(this, [coordinator, pipeline] {
        if (coordinator.run->ended)
            return;
        if (coordinator.run->token.isCancelled()) {
            coordinator.finish();
            return;
        }
        coordinator.run->sinceAnnouncement.start();
        AnalysisPipeline::start(pipeline);
    });
}
