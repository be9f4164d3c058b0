#pragma once
// Timbre fingerprints of the library's samples, and the questions asked of them: the nearest
// sounds to a sample, and the groups of files that hold the same or nearly the same audio.
//
// The fingerprints live in a side file beside the library document. Missing ones (new samples,
// a missing, damaged or outdated side file, a file changed on disk) are computed by a background
// pass at low priority, in batches merged on the main thread and saved as they come in.

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "library/FingerprintFile.h"
#include "library/FingerprintSpace.h"
#include "platform/Jobs.h"

class SimilarityIndex : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool fingerprinting READ fingerprinting NOTIFY fingerprintingChanged)
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
public:
    explicit SimilarityIndex(const QString &sideFilePath, QObject *parent = nullptr);
    ~SimilarityIndex() override;

    // Reads the side file in the background; fingerprints of paths arrive with revisionChanged.
    void load();
    bool isLoaded() const { return m_loaded; }

    // Fingerprints every path of the library that has none (or whose file changed), in display
    // order, and forgets entries of paths not in it at the next save. Runs after the load; a
    // newer library given while a pass runs is taken up when it ends. Without recheckFiles, the
    // library given last (the same table, shared) changes nothing: its files are not looked at
    // again. The side file is written only when the entries differ from what it holds.
    void update(const LibraryPaths &libraryPaths, bool recheckFiles = true);

    // While paused, the pass finishes the batches in hand and then waits.
    void setPaused(bool paused);
    // Fingerprints one file at once, ahead of the pass (a sample the user asks about).
    void fingerprintNow(const QString &path);

    bool fingerprinting() const { return m_running; }
    int revision() const { return m_revision; }
    const FingerprintMap &entries() const { return m_entries; }
    bool contains(const QString &path) const { return m_entries.contains(path); }

    // Up to k other paths, nearest first; empty when path has no fingerprint.
    QStringList nearest(const QString &path, int k) const;
    // The scaled vectors of the current entries (shared; built again after a change).
    std::shared_ptr<const FingerprintSpace> space() const;

signals:
    void fingerprintingChanged();
    void revisionChanged();
    // After every write of the side file (tests, orderly shutdown).
    void saved(bool ok);

private:
    void startPass();
    // Starts batches until two are in flight or held (none while paused).
    void runBatches();
    // Merges the batches that have ended, in the order they were started.
    void mergeEnded();
    void merge(const FingerprintMap &found);
    void finishPass();
    void save();

    QString m_path;
    FingerprintMap m_entries;
    LibraryPaths m_libraryPaths;
    bool m_haveLibraryPaths = false;
    bool m_loaded = false;
    bool m_running = false;
    bool m_again = false;
    bool m_paused = false;
    bool m_waiting = false; // a batch is due but the pass is paused
    bool m_unsaved = false; // the entries differ from the side file's
    int m_revision = 0;
    QStringList m_pending;
    qsizetype m_next = 0;
    QElapsedTimer m_sinceSave;
    // The batches being fingerprinted, oldest first: the next one runs while one is merged.
    struct Batch {
        Jobs::Task task;
        std::optional<FingerprintMap> found;
    };
    QList<std::shared_ptr<Batch>> m_batches;
    int m_savesRunning = 0;
    QList<FingerprintMap> m_held; // batches found while a save held the entries, in order
    mutable std::shared_ptr<const FingerprintSpace> m_space;
    mutable int m_spaceRevision = -1;
};
