#pragma once
// The library's records and what is derived from them (the display order, the path index, the
// folded texts the filter matches, the features by path), the folders with their access tokens,
// and the document all of it is loaded from and saved to. Each record is held once, in display
// order: the library order and the path index are positions in that list. Main thread only,
// apart from readDocument(). It announces nothing but its saves: the store that changes it says what changed.

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "library/FoldedTexts.h"
#include "library/PendingFeatures.h"
#include "library/Sound.h"
#include "platform/Result.h"

class SoundCatalogue : public QObject {
    Q_OBJECT
public:
    explicit SoundCatalogue(QString documentPath, QObject *parent = nullptr);

    // The document as read and decoded, with the order, index and folded texts derived from it.
    struct LoadedDocument;
    static std::shared_ptr<LoadedDocument> readDocument(const QString &path);
    // Takes the document's records, folders (re-opening their access) and features. An
    // unreadable document is kept aside at the first save.
    struct Applied {
        bool read = false;
        bool foldersAdded = false;
        qsizetype skippedLongPaths = 0;
    };
    Applied apply(LoadedDocument &doc);
    // Queues the records and tokens as they are now on the serial save queue; saveFinished
    // follows on the main thread, in the order of the calls, while the catalogue exists.
    void save();
    const QString &documentPath() const { return m_documentPath; }

    // The records in library order: sorted() itself when the two orders are the same, a list
    // made for the call otherwise.
    QList<Sound> sounds() const;
    qsizetype count() const { return m_sorted.size(); }
    // The i-th record in library order.
    const Sound &inLibraryOrder(qsizetype i) const { return m_sorted.at(m_libraryOrder.isEmpty() ? i : m_libraryOrder.at(i)); }
    // The records in display order (by name).
    const QList<Sound> &sorted() const { return m_sorted; }
    // Path → position in sorted() of the path's first record in library order. Kept while only
    // the records' features or tags change.
    using Positions = QHash<QString, qsizetype>;
    const Positions &positions() const { return m_positions; }
    // The first record of path in library order, or null.
    const Sound *find(const QString &path) const;
    // The same as a value: a record with an empty path when there is none.
    Sound record(const QString &path) const;
    // Per record of sorted(): its case-folded path and tags (SoundFilter::filterText).
    const FoldedTexts &sortedFolded() const { return m_sortedFolded; }
    // The features of each path: those set since the records last took them (pending()), or
    // else those of its first record. Held once: the records hold what they were assigned.
    const SoundFeatures *features(const QString &path) const;
    // Paths whose features differ from those of their first record (or that have no record):
    // the features to assign, or none where they were removed. Placed by positions(); the
    // features are shared with the records they go to.
    using PendingFeatures = ::PendingFeatures;
    const PendingFeatures &pending() const { return m_pending; }
    // features(path) of records, positions and pending features taken from a catalogue (any thread).
    static const SoundFeatures *features(const QList<Sound> &sorted, const Positions &positions, const PendingFeatures &pending,
                                         const QString &path);
    bool contains(const QString &path) const { return m_positions.contains(path); }

    // How the records passed to setRecords are ordered.
    enum class Order {
        Any,     // the display order is worked out here
        Display, // already in display order (a scan's result, sorted() with features)
    };
    // Replaces every record; the order, index and folded texts are rebuilt (reusing those of
    // records that stay), and each path keeps its features.
    void setRecords(QList<Sound> sounds, Order order);
    // Replaces the record of record.path in place (tags, favourite): the order and the path's
    // features stay, only its folded text is redone. False when no record has that path.
    bool replaceRecord(const Sound &record);
    // sorted with each record's features set to those of its path: a copy of every record.
    static QList<Sound> withFeatures(const QList<Sound> &sorted, const Positions &positions, const PendingFeatures &pending);
    // What assignFeatures() makes of the records, their positions and the pending features as
    // they are at one moment: the records with their features, and the pending features of paths
    // without a record, which stay pending. Pure work, any thread: on a large library this is
    // most of the cost of an assignment.
    struct Assignment {
        QList<Sound> sorted;
        PendingFeatures kept;
    };
    static Assignment assignment(const QList<Sound> &sorted, const Positions &positions, const PendingFeatures &pending);
    // The same records with new features, made ahead from sorted() and pending() as they are
    // now: the positions and the folded texts stay, and the library order becomes the display
    // order, as after setRecords(…, Order::Display).
    void assignFeatures(Assignment prepared);
    // assignFeatures(assignment(sorted(), positions(), pending())).
    void assignFeatures() { assignFeatures(assignment(m_sorted, m_positions, m_pending)); }

    // Features by path, kept apart from the records until they are assigned to them.
    void setFeatures(const QString &path, const SoundFeatures &features);
    void removeFeatures(const QString &path);
    // Sets what the musical stage measured of a path that has features, its musical traits and
    // its loudness, each where given; false when it has none.
    bool setMeasured(const QString &path, const std::optional<SoundMusic> &music, const std::optional<SoundLoudness> &loudness);

    // Folders, their access tokens (one per folder) and the folders accessed now.
    const QStringList &folders() const { return m_folders; }
    const QList<QByteArray> &bookmarks() const { return m_bookmarks; }
    const QStringList &scopedURLs() const { return m_scopedURLs; }
    // The folders whose root cannot be reached now.
    const QStringList &offline() const { return m_offline; }
    bool setOffline(const QStringList &offline); // true when it changed
    // Whether path lies below the folder root.
    static bool isBelow(const QString &path, const QString &root);
    bool hasRecordsBelow(const QString &root) const;
    // Whether a sample lies in an offline folder (and in no folder that can be reached).
    bool isOffline(const QString &path) const;
    // The folders path lies in, with each root's state looked at: the offline list with those
    // found empty or missing, or nothing when one of them is reachable.
    std::optional<QStringList> offlineWith(const QString &path) const;
    // Adds a folder (absolute, clean) with a new token and started access: true when added,
    // false when it is there already, a failure when either the token or the access fails.
    Result<bool> addFolder(const QString &location);
    // Removes a folder with its token and stops its access; false when it is not one.
    bool removeFolder(const QString &folder);
    // Offline folders whose token resolves to them again are accessed anew (a drive is back).
    void reopenOfflineFolders();
    // The folders without started access.
    QStringList closedFolders() const;

signals:
    void saveFinished(bool ok, const QString &error);

private:
    // The order, positions and folded texts of m_sorted; what is kept of the records before is reused.
    void rebuildIndex(Order order, const QList<Sound> &before);
    static QList<Sound> inLibraryOrder(const QList<Sound> &sorted, const QList<qsizetype> &libraryOrder);
    // The position of path's first record, or -1.
    qsizetype positionOf(const QString &path) const { return m_positions.value(path, -1); }
    // Keeps the features of every path as they were with the records before.
    void keepFeatures(const QList<Sound> &before, const Positions &beforePositions);

    QString m_documentPath;
    bool m_documentUnreadable = false; // the document on disk could not be read: keep it aside
    QList<Sound> m_sorted;
    // The position in m_sorted of each record in library order; empty when that is the display order.
    QList<qsizetype> m_libraryOrder;
    Positions m_positions;
    FoldedTexts m_sortedFolded;
    PendingFeatures m_pending;
    QStringList m_folders;
    QList<QByteArray> m_bookmarks;
    QStringList m_scopedURLs;
    QStringList m_offline; // the entries of m_folders whose root cannot be reached
};
