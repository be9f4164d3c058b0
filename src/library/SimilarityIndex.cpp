#include "library/SimilarityIndex.h"

#include <QDateTime>
#include <QFileInfo>
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr qsizetype kBatchSize = 64;
// Batches in flight or held at once: the next one keeps the workers busy while one waits for its
// merge on the main thread, or for a save.
constexpr qsizetype kBatchesAhead = 2;
constexpr qint64 kSaveIntervalMs = 10000;

struct Fingerprinted {
    QString path;
    std::optional<FingerprintEntry> entry;
};

qint64 modifiedMs(const QFileInfo &info)
{
    return info.lastModified().toMSecsSinceEpoch();
}

Fingerprinted fingerprintOne(const QString &path)
{
    const QFileInfo info(path);
    Fingerprinted out{path, std::nullopt};
    std::optional<TimbreFingerprint::Result> r = TimbreFingerprint::analyze(path);
    if (!r)
        return out;
    FingerprintEntry e;
    e.vector = r->vector;
    e.audioHash = r->audioHash;
    e.duration = r->duration;
    e.fileSize = info.size();
    e.modifiedMs = modifiedMs(info);
    out.entry = e;
    return out;
}

} // namespace

SimilarityIndex::SimilarityIndex(const QString &sideFilePath, QObject *parent) : QObject(parent), m_path(sideFilePath) {}

SimilarityIndex::~SimilarityIndex()
{
    for (const std::shared_ptr<Batch> &b : std::as_const(m_batches))
        b->task.cancel();
}

void SimilarityIndex::load()
{
    const QString path = m_path;
    Jobs::run<FingerprintFile::ReadResult>(
        Jobs::Priority::Utility, this, [path](const Jobs::CancelToken &) { return FingerprintFile::read(path); },
        [this](FingerprintFile::ReadResult r) {
            // A file that is there but cannot be used is replaced at the next save.
            if (r.status == FingerprintFile::ReadStatus::Damaged || r.status == FingerprintFile::ReadStatus::OtherVersion)
                m_unsaved = true;
            // Entries computed before the file was read are newer than the file's.
            if (m_entries.isEmpty())
                m_entries = std::move(r.entries);
            else
                for (auto it = r.entries.constBegin(); it != r.entries.constEnd(); ++it)
                    if (!m_entries.contains(it.key()))
                        m_entries.insert(it.key(), it.value());
            m_loaded = true;
            ++m_revision;
            emit revisionChanged();
            if (m_haveLibraryPaths && !m_running)
                startPass();
        });
}

void SimilarityIndex::update(const LibraryPaths &libraryPaths, bool recheckFiles)
{
    if (!recheckFiles && m_haveLibraryPaths && libraryPaths.isSharedWith(m_libraryPaths))
        return;
    m_libraryPaths = libraryPaths;
    m_haveLibraryPaths = true;
    if (!m_loaded)
        return;
    if (m_running) {
        m_again = true;
        return;
    }
    startPass();
}

void SimilarityIndex::startPass()
{
    m_running = true;
    emit fingerprintingChanged();
    const FingerprintMap known = m_entries;
    const LibraryPaths paths = m_libraryPaths;
    // Which files need a fingerprint is decided on a worker: it stats every known file. The
    // fingerprints of files that left the library are dropped, as the side file drops them.
    struct Plan {
        QStringList pending, gone;
        // The entries with the library's strings as keys, when some were strings of their own.
        std::optional<FingerprintMap> shared;
    };
    Jobs::run<Plan>(
        Jobs::Priority::Utility, this,
        [known, paths](const Jobs::CancelToken &) {
            Plan plan;
            if (FingerprintMap shared = known; shared.shareKeys(paths))
                plan.shared = std::move(shared);
            for (auto it = known.constBegin(); it != known.constEnd(); ++it)
                if (!paths.contains(it.key()))
                    plan.gone.append(it.key());
            // What needs a fingerprint, by position in display order.
            std::vector<std::pair<qsizetype, const QString *>> pending;
            for (auto p = paths.constBegin(); p != paths.constEnd(); ++p) {
                auto it = known.constFind(p.key());
                if (it != known.constEnd()) {
                    const QFileInfo info(p.key());
                    if (!info.exists() || (info.size() == it->fileSize && modifiedMs(info) == it->modifiedMs))
                        continue;
                }
                pending.emplace_back(p.value(), &p.key());
            }
            std::sort(pending.begin(), pending.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
            plan.pending.reserve(qsizetype(pending.size()));
            for (const auto &[position, path] : pending)
                plan.pending.append(*path);
            return plan;
        },
        [this, known](Plan plan) {
            // Unless an entry came in meanwhile. The fingerprints are the same: those who hold
            // the space built from them keep it, and the next one built uses the shared keys.
            if (plan.shared && m_entries.isSharedWith(known)) {
                m_entries = std::move(*plan.shared);
                m_space.reset();
            }
            qsizetype dropped = 0;
            for (const QString &p : std::as_const(plan.gone))
                dropped += m_entries.remove(p) ? 1 : 0;
            if (dropped) {
                m_unsaved = true;
                ++m_revision;
                emit revisionChanged();
            }
            m_pending = std::move(plan.pending);
            m_next = 0;
            m_sinceSave.start();
            if (m_pending.isEmpty())
                finishPass();
            else
                runBatches();
        });
}

void SimilarityIndex::runBatches()
{
    while (!m_paused && m_next < m_pending.size() && m_batches.size() + m_held.size() < kBatchesAhead) {
        const QStringList batch = m_pending.mid(m_next, kBatchSize);
        m_next += batch.size();
        auto slot = std::make_shared<Batch>();
        m_batches.append(slot);
        // The files of a batch in parallel on the low-priority pool; the merge on the main thread.
        slot->task = Jobs::run<FingerprintMap>(
            Jobs::Priority::Utility, this,
            [batch](const Jobs::CancelToken &) {
                std::vector<Fingerprinted> done(size_t(batch.size()));
                Jobs::parallelFor(batch.size(), 1, [&](qsizetype begin, qsizetype end) {
                    for (qsizetype i = begin; i < end; ++i)
                        done[size_t(i)] = fingerprintOne(batch.at(i));
                }, Jobs::Priority::Utility);
                FingerprintMap found;
                for (const Fingerprinted &f : done)
                    if (f.entry)
                        found.insert(f.path, *f.entry);
                return found;
            },
            [this, slot](FingerprintMap found) {
                slot->found = std::move(found);
                mergeEnded();
            });
    }
    // The paths handed out go once they are a quarter of the list, which is held for the whole
    // pass (and while the feature pass holds this one back).
    if (m_next >= kBatchSize * 4 && m_next * 4 >= m_pending.size()) {
        m_pending = m_pending.mid(m_next);
        m_next = 0;
    }
    m_waiting = m_paused && m_next < m_pending.size();
}

void SimilarityIndex::mergeEnded()
{
    while (!m_batches.isEmpty() && m_batches.first()->found) {
        const FingerprintMap found = std::move(*m_batches.takeFirst()->found);
        merge(found);
    }
}

void SimilarityIndex::merge(const FingerprintMap &found)
{
    if (m_savesRunning > 0) {
        m_held.append(found); // merged after the save; the next batch runs meanwhile
        runBatches();
        return;
    }
    for (auto it = found.constBegin(); it != found.constEnd(); ++it)
        m_entries.insert(it.key(), it.value());
    if (!found.isEmpty()) {
        m_unsaved = true;
        ++m_revision;
        emit revisionChanged();
    }
    if (m_next >= m_pending.size() && m_batches.isEmpty() && m_held.isEmpty()) {
        finishPass();
        return;
    }
    if (m_sinceSave.elapsed() >= kSaveIntervalMs) {
        save();
        m_sinceSave.restart();
    }
    runBatches();
}

void SimilarityIndex::setPaused(bool paused)
{
    m_paused = paused;
    if (!paused && m_waiting)
        runBatches();
}

void SimilarityIndex::fingerprintNow(const QString &path)
{
    Jobs::run<Fingerprinted>(
        Jobs::Priority::UserInitiated, this, [path](const Jobs::CancelToken &) { return fingerprintOne(path); },
        [this](const Fingerprinted &f) {
            if (!f.entry)
                return;
            m_entries.insert(f.path, *f.entry);
            m_unsaved = true;
            ++m_revision;
            emit revisionChanged();
        });
}

void SimilarityIndex::finishPass()
{
    m_pending.clear();
    save();
    m_running = false;
    emit fingerprintingChanged();
    Jobs::releaseFreeMemorySoon(); // the workers' decoding
    if (m_again) {
        m_again = false;
        startPass();
    }
}

void SimilarityIndex::save()
{
    if (!m_unsaved)
        return;
    m_unsaved = false;
    // The job holds the entries shared until it has written them; batches found meanwhile are
    // merged after it (see merge), so the index is never copied for a save.
    ++m_savesRunning;
    FingerprintMap entries = m_entries;
    const LibraryPaths paths = m_libraryPaths;
    const bool prune = m_haveLibraryPaths;
    const QString path = m_path;
    Jobs::run<bool>(Jobs::saveQueue(), this, [entries = std::move(entries), paths, prune, path](const Jobs::CancelToken &) mutable {
        const FingerprintMap held = std::move(entries); // released when the write is done
        return FingerprintFile::write(path, held, prune ? &paths : nullptr).ok();
    }, [this](bool ok) {
        --m_savesRunning;
        if (!ok)
            m_unsaved = true; // tried again at the next save
        emit saved(ok);
        // One at a time: a merge may start the next save, which holds the rest again.
        while (m_savesRunning == 0 && !m_held.isEmpty())
            merge(m_held.takeFirst());
    });
}

std::shared_ptr<const FingerprintSpace> SimilarityIndex::space() const
{
    if (!m_space || m_spaceRevision != m_revision) {
        m_space = std::make_shared<const FingerprintSpace>(m_entries);
        m_spaceRevision = m_revision;
    }
    return m_space;
}

QStringList SimilarityIndex::nearest(const QString &path, int k) const
{
    return space()->nearest(path, k);
}
