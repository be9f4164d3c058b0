#include "library/SimilarityIndex.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

namespace {

constexpr qsizetype kBatchSize = 64;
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
    m_token.cancel();
}

void SimilarityIndex::load()
{
    const QString path = m_path;
    Jobs::run<FingerprintFile::ReadResult>(
        Jobs::Priority::Utility, this, [path](const Jobs::CancelToken &) { return FingerprintFile::read(path); },
        [this](FingerprintFile::ReadResult r) {
            // Entries computed before the file was read are newer than the file's.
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

void SimilarityIndex::update(const QStringList &libraryPaths)
{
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
    m_token = Jobs::CancelToken();
    const FingerprintMap known = m_entries;
    const QStringList paths = m_libraryPaths;
    // Which files need a fingerprint is decided on a worker: it stats every known file. The
    // fingerprints of files that left the library are dropped, as the side file drops them.
    struct Plan {
        QStringList pending, gone;
    };
    Jobs::run<Plan>(
        Jobs::Priority::Utility, this,
        [known, paths](const Jobs::CancelToken &) {
            Plan plan;
            QStringList &pending = plan.pending;
            const QSet<QString> listed(paths.cbegin(), paths.cend());
            for (auto it = known.constBegin(); it != known.constEnd(); ++it)
                if (!listed.contains(it.key()))
                    plan.gone.append(it.key());
            for (const QString &p : paths) {
                auto it = known.constFind(p);
                if (it == known.constEnd()) {
                    pending.append(p);
                    continue;
                }
                const QFileInfo info(p);
                if (info.exists() && (info.size() != it->fileSize || modifiedMs(info) != it->modifiedMs))
                    pending.append(p);
            }
            return plan;
        },
        [this](Plan plan) {
            qsizetype dropped = 0;
            for (const QString &p : std::as_const(plan.gone))
                dropped += m_entries.remove(p) ? 1 : 0;
            if (dropped) {
                ++m_revision;
                emit revisionChanged();
            }
            m_pending = std::move(plan.pending);
            m_next = 0;
            m_sinceSave.start();
            if (m_pending.isEmpty())
                finishPass();
            else
                runBatch();
        });
}

void SimilarityIndex::runBatch()
{
    const QStringList batch = m_pending.mid(m_next, kBatchSize);
    m_next += batch.size();
    const Jobs::CancelToken token = m_token;
    QPointer<SimilarityIndex> self(this);
    // The files of a batch in parallel on the low-priority pool; the merge on the main thread.
    // The continuation runs where the batch ends; the merge is handed to the main thread, where
    // the index may have been destroyed meanwhile (a context object for then() must outlive it).
    QtConcurrent::mapped(Jobs::pool(Jobs::Priority::Utility), batch, fingerprintOne)
        .then([self, guard = QPointer<QObject>(this), token](QFuture<Fingerprinted> done) {
            FingerprintMap found;
            for (const Fingerprinted &f : done.results())
                if (f.entry)
                    found.insert(f.path, *f.entry);
            Jobs::onMainThread(guard, [self, token, found] {
                if (self && !token.isCancelled())
                    self->merge(found);
            });
        });
}

void SimilarityIndex::merge(const FingerprintMap &found)
{
    for (auto it = found.constBegin(); it != found.constEnd(); ++it)
        m_entries.insert(it.key(), it.value());
    if (!found.isEmpty()) {
        ++m_revision;
        emit revisionChanged();
    }
    if (m_next >= m_pending.size()) {
        finishPass();
        return;
    }
    if (m_sinceSave.elapsed() >= kSaveIntervalMs) {
        save();
        m_sinceSave.restart();
    }
    if (m_paused)
        m_waiting = true;
    else
        runBatch();
}

void SimilarityIndex::setPaused(bool paused)
{
    m_paused = paused;
    if (!paused && m_waiting) {
        m_waiting = false;
        runBatch();
    }
}

void SimilarityIndex::fingerprintNow(const QString &path)
{
    QPointer<SimilarityIndex> self(this);
    QtConcurrent::run(Jobs::pool(Jobs::Priority::UserInitiated), fingerprintOne, path)
        .then([self, guard = QPointer<QObject>(this)](Fingerprinted f) {
            if (!f.entry)
                return;
            Jobs::onMainThread(guard, [self, f] {
                if (!self)
                    return;
                self->m_entries.insert(f.path, *f.entry);
                ++self->m_revision;
                emit self->revisionChanged();
            });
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
    const FingerprintMap entries = m_entries;
    const QStringList paths = m_libraryPaths;
    const bool prune = m_haveLibraryPaths;
    const QString path = m_path;
    QPointer<SimilarityIndex> self(this);
    Jobs::saveQueue()->start([entries, paths, prune, path, self] {
        FingerprintMap kept;
        if (prune) {
            kept.reserve(paths.size());
            for (const QString &p : paths) {
                auto it = entries.constFind(p);
                if (it != entries.constEnd())
                    kept.insert(p, *it);
            }
        }
        const bool ok = FingerprintFile::write(path, prune ? kept : entries).ok();
        Jobs::onMainThread(self.data(), [self, ok] {
            if (self)
                emit self->saved(ok);
        });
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
