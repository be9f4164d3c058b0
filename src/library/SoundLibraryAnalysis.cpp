/*
 * Measures the sounds that have no features yet and writes the results into the library's records.
 * ensureAudioAnalysis collects their paths and starts a Coordinator, whose batch and merge call
 * each other in turn until the list is used up; finish then rebuilds the records and end closes
 * the pass. Copies of the Coordinator travel through the callbacks and share one Run. Results
 * gather in m_featuresByPath as batches arrive, while the records change and are saved only in
 * finish.
 */
#include "library/SoundLibrary.h"

#include <QElapsedTimer>
#include <memory>

#include "audio/FeatureAnalysis.h"

namespace {
constexpr qsizetype kBatchSize = 64;
constexpr qint64 kAnnounceIntervalMs = 500;
struct AnalysedRecords {
    QList<Sound> records;
    QHash<QString, Sound> byID;
};

// Keeps the order of the input, so a sorted list stays sorted. A record whose path has no entry in
// the hash ends up without features, even if it carried some before.
QList<Sound> withFeatures(const QList<Sound> &sorted, const QHash<QString, SoundFeatures> &features)
{
    QList<Sound> out;
    out.reserve(sorted.size());
    for (const Sound &s : sorted) {
        Sound copy = s;
        auto it = features.constFind(s.path);
        copy.features = it != features.constEnd() ? std::optional<SoundFeatures>(*it) : std::nullopt;
        out.append(std::move(copy));
    }
    return out;
}

} // namespace

std::optional<SoundFeatures> SoundLibrary::analyze(const QString &path)
{
    const std::optional<FeatureAnalysis::Features> f = FeatureAnalysis::analyze(path);
    if (!f)
        return std::nullopt;
    SoundFeatures out;
    out.duration = f->duration;
    out.bass = f->bass;
    out.brightness = f->brightness;
    return out;
}

void SoundLibrary::ensureAudioAnalysis()
{
    // A valid task means a pass is under way, so a second call starts nothing.
    if (m_analysisTask.isValid())
        return;
    QStringList pending;
    // A file that could not be analysed gets no entry in m_featuresByPath, so a later call tries
    // it again.
    for (const Sound &s : std::as_const(m_sounds))
        if (!m_featuresByPath.contains(s.path))
            pending.append(s.path);
    if (pending.isEmpty())
        return;
    setAnalyzing(true);

    // The coordinating task: on the main thread, one batch job at a time on the utility pool,
    // merging each batch's results here. Its token is the analysis task's; the batch jobs have
    // their own, so cancelling the analysis lets a running batch finish and drops its result.
    struct Run {
        QStringList pending;
        Jobs::CancelToken token;
        QElapsedTimer sinceAnnouncement;
    };
    auto run = std::make_shared<Run>();
    run->pending = std::move(pending);
    m_analysisTask = Jobs::Task(run->token);

    struct Coordinator {
        QPointer<SoundLibrary> self;
        std::shared_ptr<Run> run;

        void finish() const
        {
            SoundLibrary *lib = self.data();
            // Cancelling skips the rebuild and the save, but features merged before it stay in
            // m_featuresByPath, and the next pass does not measure them again.
            if (run->token.isCancelled()) {
                end();
                return;
            }
            // The records with their features, and their lookup index, are built on a worker:
            // on a large library that is most of the cost of the final assignment.
            const QList<Sound> sorted = lib->m_sorted;
            const QHash<QString, SoundFeatures> features = lib->m_featuresByPath;
            const Coordinator next = *this;
            Jobs::run<std::shared_ptr<AnalysedRecords>>(
                Jobs::Priority::UserInitiated, lib,
                [sorted, features](const Jobs::CancelToken &) {
                    auto out = std::make_shared<AnalysedRecords>();
                    out->records = withFeatures(sorted, features);
                    out->byID = indexByPath(out->records);
                    return out;
                },
                [next, sorted, features](const std::shared_ptr<AnalysedRecords> &prepared) {
                    SoundLibrary *lib = next.self.data();
                    if (!next.run->token.isCancelled()) {
                        if (lib->m_sorted.isSharedWith(sorted) && lib->m_featuresByPath.isSharedWith(features)) {
                            lib->assignAnalysed(std::move(prepared->records), std::move(prepared->byID));
                        } else {
                            // The library changed meanwhile: assign from its current state.
                            lib->m_incomingSorted = true;
                            lib->setSounds(withFeatures(lib->m_sorted, lib->m_featuresByPath));
                            lib->m_incomingSorted = false;
                        }
                        lib->save();
                    }
                    next.end();
                });
        }

        void end() const
        {
            SoundLibrary *lib = self.data();
            lib->setAnalyzing(false);
            // The task is released only if it still carries this run's token, so a task that has
            // replaced it is left alone.
            if (lib->m_analysisTask.token() && *lib->m_analysisTask.token() == run->token)
                lib->m_analysisTask.reset();
        }

        void batch(qsizetype start) const
        {
            // The end is exclusive. With 150 pending paths the batches are 0 to 64, 64 to 128 and
            // 128 to 150.
            const qsizetype stop = std::min(start + kBatchSize, run->pending.size());
            const QStringList paths = run->pending.mid(start, stop - start);
            const Coordinator next = *this;
            Jobs::run<QHash<QString, SoundFeatures>>(
                Jobs::Priority::Utility, self.data(),
                [paths](const Jobs::CancelToken &token) {
                    QHash<QString, SoundFeatures> found;
                    for (const QString &p : paths) {
                        // Checked between files; a cancelled job returns what it has found so far.
                        if (token.isCancelled())
                            break;
                        if (std::optional<SoundFeatures> f = SoundLibrary::analyze(p))
                            found.insert(p, *f);
                    }
                    return found;
                },
                [next, start, stop](QHash<QString, SoundFeatures> found) { next.merge(start, stop, found); });
        }

        void merge(qsizetype start, qsizetype stop, const QHash<QString, SoundFeatures> &found) const
        {
            Q_UNUSED(start);
            SoundLibrary *lib = self.data();
            if (!lib)
                return;
            if (run->token.isCancelled()) {
                finish();
                return;
            }
            for (auto it = found.constBegin(); it != found.constEnd(); ++it)
                if (lib->m_byID.contains(it.key())) // a path that left the library meanwhile is dropped
                    lib->m_featuresByPath.insert(it.key(), it.value());
            const bool last = stop >= run->pending.size();
            // Announcements are spaced out: if each batch takes 200 ms, the third one, at 600 ms,
            // is the first to announce. The last batch announces whatever the time.
            if (last || run->sinceAnnouncement.elapsed() >= kAnnounceIntervalMs) {
                lib->bumpFeatureRevision();
                run->sinceAnnouncement.restart();
            }
            if (last)
                finish();
            else
                batch(stop);
        }
    };

    const Coordinator coordinator{QPointer<SoundLibrary>(this), run};
    Jobs::onMainThread(this, [coordinator] {
        if (!coordinator.self)
            return;
        if (coordinator.run->token.isCancelled()) {
            coordinator.finish();
            return;
        }
        // Started before the first batch because merge reads elapsed(), which has no meaning on a
        // timer that was never started.
        coordinator.run->sinceAnnouncement.start();
        coordinator.batch(0);
    });
}
