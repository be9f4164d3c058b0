#include "library/AnalysisService.h"

#include <QElapsedTimer>
#include <QThreadPool>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "audio/FeatureAnalysis.h"
#include "library/SoundCatalogue.h"
#include "platform/Allocator.h"

namespace {
constexpr qsizetype kBatchSize = 64;
constexpr qint64 kAnnounceIntervalMs = 500;
// Files a worker analyses before it goes back to the end of the pool's queue, so that other
// utility work (a waveform for the selected sample) waits for a few files at most.
constexpr int kFilesPerTurn = 4;
// Below the default queue priority of other utility jobs, which therefore start first.
constexpr int kWorkerQueuePriority = -1;

using Found = QHash<QString, SoundFeatures>;

} // namespace

// The files of one pass, shared by its workers on the utility pool. Workers take files in
// order from one counter, so while a batch is merged on the main thread the next ones are
// already being analysed. Each batch's results are handed over once all of its files are done,
// in batch order; when the pass is cancelled, the batches not handed over are dropped and the
// pass is told it stopped. Both are posted from workers to the main thread's event loop, so
// they always arrive through it, in the order they were posted. Nothing is held per batch but
// a count of the files left in it: a pass over a large library has thousands of batches.
class AnalysisPipeline {
public:
    // Main thread: deliver(batch, its results), for each batch in order; stopped() once after
    // the last one delivered, when the pass was cancelled before every batch was.
    using Deliver = std::function<void(qsizetype, const Found &)>;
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
            const qsizetype i = m_token.isCancelled() ? m_paths.size() : m_next.fetch_add(1, std::memory_order_relaxed);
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
            Found found;
            for (qsizetype i = m_nextPost * kBatchSize, end = batchEnd(m_nextPost); i < end; ++i)
                if (std::unique_ptr<SoundFeatures> f = std::move(m_results[size_t(i)]))
                    found.insert(m_paths.at(i), *f);
            // Its results now live only as long as the call that merges them.
            QMetaObject::invokeMethod(
                Jobs::continuationContext(),
                [deliver = m_deliver, batch = m_nextPost, found = std::move(found)] { deliver(batch, found); },
                Qt::QueuedConnection);
            ++m_nextPost;
        }
    }

    void leave()
    {
        std::lock_guard lock(m_workersMutex);
        if (--m_workers > 0)
            return;
        {
            // The last worker out: every file is done or the pass was cancelled.
            std::lock_guard post(m_postMutex);
            if (m_nextPost < m_batches) {
                m_nextPost = m_batches;
                QMetaObject::invokeMethod(Jobs::continuationContext(), m_stopped, Qt::QueuedConnection);
            }
        }
        m_workersGone.notify_all();
    }

    const QStringList m_paths;
    const Jobs::CancelToken m_token;
    const Deliver m_deliver;
    const Stopped m_stopped;
    std::atomic<qsizetype> m_next{0};
    // Slot i is written only by the worker that took file i, and read by the one that completes
    // its batch. A pointer each, not the features inline: only the files of batches not yet
    // handed over hold any.
    std::vector<std::unique_ptr<SoundFeatures>> m_results;
    const qsizetype m_batches;
    std::unique_ptr<std::atomic<int>[]> m_remaining; // files of each batch not yet done
    std::mutex m_postMutex;
    std::vector<bool> m_complete;
    qsizetype m_nextPost = 0; // the first batch not handed over
    std::mutex m_workersMutex;
    std::condition_variable m_workersGone;
    int m_workers = 0; // running or queued turns
};

std::optional<SoundFeatures> AnalysisService::analyze(const QString &path, const Jobs::CancelToken *token)
{
    if (token && token->isCancelled())
        return std::nullopt;
    const std::optional<FeatureAnalysis::Features> f = FeatureAnalysis::analyze(path);
    if (!f)
        return std::nullopt;
    SoundFeatures out;
    out.duration = f->duration;
    out.bass = f->bass;
    out.brightness = f->brightness;
    return out;
}

bool AnalysisService::needsAnalysis(const SoundFeatures *stored)
{
    return !stored; // the loudness is measured by the musical stage
}

AnalysisService::AnalysisService(SoundCatalogue *catalogue, QObject *parent)
    : QObject(parent), m_catalogue(catalogue)
{
}

AnalysisService::~AnalysisService()
{
    stopFeatures();
    cancelMusic();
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
    if (on)
        m_decodingFeatures.emplace();
    else
        m_decodingFeatures.reset();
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
        // Every file is analysed: the pass's lists of paths and results go now, rather than
        // after the assignment below has copied every record.
        if (service->m_task.token() && *service->m_task.token() == run->token)
            Jobs::releaseElsewhere(std::exchange(service->m_pipeline, nullptr));
        // The records with their features, and what stays pending, are made on a worker: on a
        // large library that is most of the cost of the final assignment.
        const QList<Sound> sorted = service->m_catalogue->sorted();
        const SoundCatalogue::Positions positions = service->m_catalogue->positions();
        const SoundCatalogue::PendingFeatures pending = service->m_catalogue->pending();
        const Coordinator next = *this;
        Jobs::run<std::shared_ptr<SoundCatalogue::Assignment>>(
            Jobs::Priority::UserInitiated, service,
            [sorted, positions, pending](const Jobs::CancelToken &) {
                // For the moment the copy and the records it replaces are both held, the arenas
                // hold none of what the workers' decoding left free.
                Allocator::releaseFreeMemory();
                return std::make_shared<SoundCatalogue::Assignment>(SoundCatalogue::assignment(sorted, positions, pending));
            },
            [next, sorted, pending](const std::shared_ptr<SoundCatalogue::Assignment> &prepared) {
                SoundCatalogue *catalogue = next.self->m_catalogue;
                if (!next.run->token.isCancelled()) {
                    if (catalogue->sorted().isSharedWith(sorted) && catalogue->pending().isSharedWith(pending))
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
            // Its list of every path and its per-batch state go on a worker.
            Jobs::releaseElsewhere(std::exchange(service->m_pipeline, nullptr));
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
        for (auto it = found.constBegin(); it != found.constEnd(); ++it) {
            if (!catalogue->contains(it.key())) // a path that left the library meanwhile is dropped
                continue;
            SoundFeatures f = it.value();
            // Re-measured features keep what the later stage measured.
            if (const SoundFeatures *stored = catalogue->features(it.key())) {
                f.loudness = stored->loudness;
                f.music = stored->music;
            }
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
    QStringList pending;
    for (qsizetype i = 0; i < m_catalogue->count(); ++i) {
        const Sound &s = m_catalogue->inLibraryOrder(i);
        if (needsAnalysis(m_catalogue->features(s.path)))
            pending.append(s.path);
    }
    // The list is held for the whole pass, and one grown by appending keeps up to two thirds
    // more room than it needs. Shrinking it reallocates in place.
    pending.squeeze();
    if (pending.isEmpty())
        return;
    setAnalyzing(true);

    auto run = std::make_shared<Coordinator::Run>();
    m_task = Jobs::Task(run->token);
    const Coordinator coordinator{QPointer<AnalysisService>(this), run};
    auto pipeline = std::make_shared<AnalysisPipeline>(
        std::move(pending), run->token, [coordinator](qsizetype b, const Found &found) { coordinator.merge(b, found); },
        [coordinator] {
            // The pass was cancelled before every batch was handed over.
            if (coordinator.self && !coordinator.run->ended)
                coordinator.finish();
        });
    run->batches = pipeline->batchCount();
    m_pipeline = pipeline;
    QMetaObject::invokeMethod(this, [coordinator, pipeline] {
        if (coordinator.run->ended)
            return;
        // Started even when the pass was cancelled meanwhile: its workers then leave at once and
        // the last one out tells the run it stopped, which ends it.
        coordinator.run->sinceAnnouncement.start();
        AnalysisPipeline::start(pipeline);
    }, Qt::QueuedConnection);
}
