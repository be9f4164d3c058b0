#include "library/SoundCatalogue.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <utility>

#include "library/LibraryDocument.h"
#include "library/SoundFilter.h"
#include "platform/Collation.h"
#include "platform/FolderAccess.h"
#include "platform/Jobs.h"
#include "platform/Result.h"

namespace {
// The position of each path's first record. In display order that is also its first record in
// library order: the order is stable, and the records of one path have the same name.
SoundCatalogue::Positions positionsOf(const QList<Sound> &sorted)
{
    SoundCatalogue::Positions positions;
    positions.reserve(sorted.size());
    for (qsizetype i = sorted.size() - 1; i >= 0; --i) // the first position written last
        positions.insert(sorted.at(i).path, i);
    return positions;
}

struct Ordered {
    QList<Sound> sorted;
    QList<qsizetype> libraryOrder; // empty when the records were in display order already
};

// The folded text of each record of sorted, taken from the records before where a record of
// the same path had the same tags (a rescan keeps most records as they were), made otherwise.
FoldedTexts foldedTexts(const QList<Sound> &sorted, const QList<Sound> &before,
                        const SoundCatalogue::Positions &beforePositions, const FoldedTexts &beforeFolded)
{
    if (before.isEmpty() || beforeFolded.size() != before.size())
        return SoundFilter::foldedTexts(sorted);
    return FoldedTexts(
        sorted.size(), [&sorted](qsizetype i) { return SoundFilter::filterText(sorted.at(i)); }, &beforeFolded,
        [&](qsizetype i) -> qsizetype {
            const Sound &s = sorted.at(i);
            const auto it = beforePositions.constFind(s.path);
            return it != beforePositions.constEnd() && before.at(*it).tags == s.tags ? *it : -1;
        });
}

Ordered inDisplayOrder(QList<Sound> sounds)
{
    const QList<int> order = Collation::stableOrder(sounds.size(), [&sounds](qsizetype i) { return sounds.at(i).nameView(); });
    Ordered out;
    bool same = true;
    for (qsizetype k = 0; k < order.size() && same; ++k)
        same = order.at(k) == k;
    if (same) {
        out.sorted = std::move(sounds);
        return out;
    }
    // The records are moved, not copied (no reference counts touched), in parallel ranges of
    // the new list.
    out.sorted.resize(sounds.size());
    out.libraryOrder.resize(sounds.size());
    Sound *const from = sounds.data();
    Sound *const to = out.sorted.data();
    qsizetype *const libraryOrder = out.libraryOrder.data();
    Jobs::parallelFor(order.size(), 4096, [&](qsizetype begin, qsizetype end) {
        for (qsizetype k = begin; k < end; ++k) {
            to[k] = std::move(from[order.at(k)]);
            libraryOrder[order.at(k)] = k;
        }
    });
    return out;
}
} // namespace

SoundCatalogue::SoundCatalogue(QString documentPath, QObject *parent)
    : QObject(parent), m_documentPath(std::move(documentPath))
{
}

// Pure work, any thread.
struct SoundCatalogue::LoadedDocument {
    bool read = false;       // the document was read and decoded
    bool unreadable = false; // it exists but could not be read or decoded
    QList<QByteArray> bookmarks;
    qsizetype skippedLongPaths = 0;
    PendingFeatures pending;
    QList<Sound> sorted;
    QList<qsizetype> libraryOrder;
    Positions positions;
    FoldedTexts sortedFolded;
};

std::shared_ptr<SoundCatalogue::LoadedDocument> SoundCatalogue::readDocument(const QString &path)
{
    auto out = std::make_shared<LoadedDocument>();
    QByteArray bytes;
    const LibraryDocument::ReadResult read = LibraryDocument::readRegularFile(path, &bytes);
    if (read != LibraryDocument::ReadResult::Read) {
        // A document that is there but cannot be read is kept aside like one that cannot be decoded.
        out->unreadable = read == LibraryDocument::ReadResult::Unreadable;
        return out;
    }
    std::optional<SavedLibrary> doc = LibraryDocument::decode(std::move(bytes));
    if (!doc) {
        // The reading rule gives an empty library; the file itself is kept aside before the
        // first save would replace it, so the user's tags and favourites are never lost.
        out->unreadable = true;
        return out;
    }
    out->read = true;
    out->bookmarks = std::move(doc->bookmarks);
    out->skippedLongPaths = doc->skippedLongPaths;
    Ordered ordered = inDisplayOrder(std::move(doc->sounds));
    out->sorted = std::move(ordered.sorted);
    out->libraryOrder = std::move(ordered.libraryOrder);
    const QList<Sound> sorted = out->sorted;
    QFuture<Positions> positions = QtConcurrent::run(Jobs::pool(Jobs::Priority::UserInitiated), [sorted] { return positionsOf(sorted); });
    out->sortedFolded = SoundFilter::foldedTexts(out->sorted);
    out->positions = positions.result();
    // A path's features are those of its first record with features: where that is not its first
    // record (one of several of the path), they are pending.
    if (out->positions.size() != out->sorted.size()) {
        const QList<Sound> &all = out->sorted;
        for (qsizetype i = 0; i < all.size(); ++i) {
            const qsizetype first = out->positions.value(all.at(i).path);
            if (first != i && all.at(i).features && !all.at(first).features && !out->pending.at(first))
                out->pending.set(all.at(i).path, first, all.size(), all.at(i).features);
        }
    }
    return out;
}

SoundCatalogue::Applied SoundCatalogue::apply(LoadedDocument &doc)
{
    Applied applied;
    if (!doc.read) {
        m_documentUnreadable = doc.unreadable;
        rebuildIndex(Order::Any, {});
        return applied;
    }
    applied.read = true;
    applied.skippedLongPaths = doc.skippedLongPaths;
    m_sorted = std::move(doc.sorted);
    m_libraryOrder = std::move(doc.libraryOrder);
    FolderAccessService *access = FolderAccessService::instance();
    for (const QByteArray &token : std::as_const(doc.bookmarks)) {
        std::optional<FolderResolution> res = access->resolve(token);
        if (!res || !access->startAccess(res->path)) {
            // A folder that cannot be re-opened now (its drive is not connected) keeps its
            // token and its records; only a token that names no folder at all is dropped.
            const QString location = access->locationOf(token);
            if (location.isEmpty() || m_folders.contains(location))
                continue;
            m_folders.append(location);
            m_bookmarks.append(token);
            m_offline.append(location);
            continue;
        }
        m_scopedURLs.append(res->path);
        m_folders.append(res->path);
        if (res->stale) {
            const Result<QByteArray> renewed = access->createToken(res->path);
            m_bookmarks.append(renewed ? *renewed : token);
        } else {
            m_bookmarks.append(token);
        }
        if (folderRootState(res->path) == FolderRootState::Empty && hasRecordsBelow(res->path))
            m_offline.append(res->path);
    }
    applied.foldersAdded = !m_folders.isEmpty();
    m_pending = std::move(doc.pending);
    // The index rebuild, from the order, positions and folded texts computed with the document.
    m_positions = std::move(doc.positions);
    m_sortedFolded = std::move(doc.sortedFolded);
    return applied;
}

void SoundCatalogue::save()
{
    const QList<QByteArray> bookmarks = m_bookmarks;
    const QList<Sound> sorted = m_sorted;
    const QList<qsizetype> libraryOrder = m_libraryOrder;
    const QString path = m_documentPath;
    const bool keepAside = m_documentUnreadable;
    m_documentUnreadable = false;
    Jobs::run<Result<>>(Jobs::saveQueue(), this, [bookmarks, sorted, libraryOrder, path, keepAside](const Jobs::CancelToken &) -> Result<> {
        if (keepAside && QFile::exists(path)) {
            const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
            const QString aside = QFileInfo(path).absolutePath() + QStringLiteral("/library.unreadable-") + stamp + QStringLiteral(".json");
            if (!QFile::rename(path, aside))
                return Failure(QStringLiteral("the unreadable library document could not be kept aside as %1").arg(aside));
        }
        return LibraryDocument::writeDocument(path, bookmarks, inLibraryOrder(sorted, libraryOrder));
    }, [this, keepAside](const Result<> &written) {
        if (!written && keepAside)
            m_documentUnreadable = true;
        emit saveFinished(written.ok(), written.error());
    });
}

QList<Sound> SoundCatalogue::inLibraryOrder(const QList<Sound> &sorted, const QList<qsizetype> &libraryOrder)
{
    if (libraryOrder.isEmpty())
        return sorted;
    QList<Sound> out;
    out.reserve(libraryOrder.size());
    for (qsizetype at : libraryOrder)
        out.append(sorted.at(at));
    return out;
}

QList<Sound> SoundCatalogue::sounds() const
{
    return inLibraryOrder(m_sorted, m_libraryOrder);
}

const Sound *SoundCatalogue::find(const QString &path) const
{
    const auto it = m_positions.constFind(path);
    return it == m_positions.constEnd() ? nullptr : &m_sorted.at(*it);
}

Sound SoundCatalogue::record(const QString &path) const
{
    const Sound *s = find(path);
    return s ? *s : Sound();
}

void SoundCatalogue::rebuildIndex(Order order, const QList<Sound> &before)
{
    if (order == Order::Any) {
        Ordered ordered = inDisplayOrder(std::move(m_sorted));
        m_sorted = std::move(ordered.sorted);
        m_libraryOrder = std::move(ordered.libraryOrder);
    } else {
        m_libraryOrder.clear();
    }
    // Records at the positions of the records before, with the same paths, keep the positions;
    // others are found on another thread while the folded texts are made here (both only read).
    bool samePaths = m_sorted.size() == before.size();
    for (qsizetype i = 0; samePaths && i < m_sorted.size(); ++i)
        samePaths = m_sorted.at(i).path == before.at(i).path;
    QFuture<Positions> positions;
    if (!samePaths) {
        const QList<Sound> sorted = m_sorted;
        positions = QtConcurrent::run(Jobs::pool(Jobs::Priority::UserInitiated), [sorted] { return positionsOf(sorted); });
    }
    m_sortedFolded = foldedTexts(m_sorted, before, m_positions, m_sortedFolded);
    if (!samePaths)
        m_positions = positions.result();
}

void SoundCatalogue::setRecords(QList<Sound> sounds, Order order)
{
    // The same list again in display order (a rescan that found what was there) changes nothing.
    if (order == Order::Display && m_libraryOrder.isEmpty() && sounds.isSharedWith(m_sorted))
        return;
    const QList<Sound> before = std::exchange(m_sorted, std::move(sounds));
    const Positions beforePositions = m_positions;
    rebuildIndex(order, before);
    keepFeatures(before, beforePositions);
}

void SoundCatalogue::keepFeatures(const QList<Sound> &before, const Positions &beforePositions)
{
    // What was pending is placed by the positions before: it is set anew against the new ones.
    const PendingFeatures was = std::exchange(m_pending, {});
    const qsizetype records = m_sorted.size();
    for (auto it = m_positions.constBegin(); it != m_positions.constEnd(); ++it) {
        const SharedFeatures &now = m_sorted.at(*it).features;
        const auto at = beforePositions.constFind(it.key());
        const qsizetype beforeAt = at == beforePositions.constEnd() ? -1 : *at;
        if (const SharedFeatures *pending = was.find(it.key(), beforeAt)) {
            if (*pending != now) // else the record holds them now
                m_pending.set(it.key(), *it, records, *pending);
        } else if (beforeAt >= 0 && before.at(beforeAt).features != now) {
            m_pending.set(it.key(), *it, records, before.at(beforeAt).features);
        } else if (beforeAt < 0 && now) {
            m_pending.set(it.key(), *it, records, std::nullopt);
        }
    }
    // Paths that left the records keep their features until they are removed; a removal of
    // features of a path without a record is nothing to keep.
    for (auto it = beforePositions.constBegin(); it != beforePositions.constEnd(); ++it) {
        if (m_positions.contains(it.key()))
            continue;
        const SharedFeatures *pending = was.at(*it);
        if (const SharedFeatures &kept = pending ? *pending : before.at(*it).features)
            m_pending.set(it.key(), -1, records, kept);
    }
    const QHash<QString, SharedFeatures> &unplaced = was.unplaced();
    for (auto it = unplaced.constBegin(); it != unplaced.constEnd(); ++it)
        if (*it && !m_positions.contains(it.key()) && !beforePositions.contains(it.key()))
            m_pending.set(it.key(), -1, records, *it);
}

bool SoundCatalogue::replaceRecord(const Sound &record)
{
    const auto at = m_positions.constFind(record.path);
    if (at == m_positions.constEnd())
        return false;
    const qsizetype i = *at;
    // The path's features stay what they were, whatever the new record holds.
    if (!m_pending.at(i) && m_sorted.at(i).features != record.features)
        m_pending.set(record.path, i, m_sorted.size(), m_sorted.at(i).features);
    m_sorted[i] = record;
    if (i < m_sortedFolded.size())
        m_sortedFolded.set(i, SoundFilter::filterText(record));
    return true;
}

const SoundFeatures *SoundCatalogue::features(const QString &path) const
{
    return features(m_sorted, m_positions, m_pending, path);
}

const SoundFeatures *SoundCatalogue::features(const QList<Sound> &sorted, const Positions &positions,
                                              const PendingFeatures &pending, const QString &path)
{
    const auto at = positions.constFind(path);
    const qsizetype i = at == positions.constEnd() ? -1 : *at;
    if (const SharedFeatures *f = pending.find(path, i))
        return *f ? &**f : nullptr;
    if (i < 0)
        return nullptr;
    const Sound &s = sorted.at(i);
    return s.features ? &*s.features : nullptr;
}

void SoundCatalogue::setFeatures(const QString &path, const SoundFeatures &features)
{
    m_pending.set(path, positionOf(path), m_sorted.size(), features);
}

void SoundCatalogue::removeFeatures(const QString &path)
{
    const qsizetype i = positionOf(path);
    if (i >= 0 && m_sorted.at(i).features)
        m_pending.set(path, i, m_sorted.size(), std::nullopt);
    else
        m_pending.erase(path, i);
}

QList<Sound> SoundCatalogue::withFeatures(const QList<Sound> &sorted, const Positions &positions, const PendingFeatures &pending)
{
    QList<Sound> out = sorted;
    Sound *cells = out.data(); // detached once here
    // With a record per path, each record is the first of its path.
    const bool onePerPath = positions.size() == sorted.size();
    for (qsizetype i = 0; i < out.size(); ++i) {
        const qsizetype first = onePerPath ? i : positions.value(cells[i].path, i);
        if (const SharedFeatures *f = pending.at(first))
            cells[i].features = *f;
        else if (first != i)
            cells[i].features = sorted.at(first).features; // a later record of the path
    }
    return out;
}

SoundCatalogue::Assignment SoundCatalogue::assignment(const QList<Sound> &sorted, const Positions &positions,
                                                     const PendingFeatures &pending)
{
    Assignment out;
    out.sorted = withFeatures(sorted, positions, pending);
    // The records hold the pending features now; those of paths without a record stay.
    out.kept = pending.unplacedOnly();
    return out;
}

void SoundCatalogue::assignFeatures(Assignment prepared)
{
    Q_ASSERT(prepared.sorted.size() == m_sorted.size());
    Jobs::releaseElsewhere(std::exchange(m_sorted, std::move(prepared.sorted)),
                           std::exchange(m_pending, std::move(prepared.kept)));
    m_libraryOrder.clear();
}

bool SoundCatalogue::setMeasured(const QString &path, const std::optional<SoundMusic> &music,
                                 const std::optional<SoundLoudness> &loudness)
{
    const SoundFeatures *f = features(path);
    if (!f)
        return false;
    SoundFeatures changed = *f;
    if (music)
        changed.music = music;
    if (loudness)
        changed.loudness = loudness;
    m_pending.set(path, positionOf(path), m_sorted.size(), changed);
    return true;
}

bool SoundCatalogue::isBelow(const QString &path, const QString &root)
{
    if (root.endsWith(QLatin1Char('/')))
        return path.size() > root.size() && path.startsWith(root);
    return path.size() > root.size() && path.at(root.size()) == QLatin1Char('/') && path.startsWith(root);
}

bool SoundCatalogue::hasRecordsBelow(const QString &root) const
{
    return std::any_of(m_sorted.cbegin(), m_sorted.cend(), [&root](const Sound &s) { return isBelow(s.path, root); });
}

bool SoundCatalogue::isOffline(const QString &path) const
{
    if (m_offline.isEmpty())
        return false;
    bool inOffline = false;
    for (const QString &folder : m_folders) {
        if (!isBelow(path, folder))
            continue;
        if (!m_offline.contains(folder))
            return false;
        inOffline = true;
    }
    return inOffline;
}

std::optional<QStringList> SoundCatalogue::offlineWith(const QString &path) const
{
    QStringList offline = m_offline;
    for (const QString &folder : m_folders) {
        if (!isBelow(path, folder))
            continue;
        if (folderRootState(folder) == FolderRootState::HasEntries)
            return std::nullopt; // reachable: the file itself is the problem
        if (!offline.contains(folder))
            offline.append(folder);
    }
    return offline;
}

bool SoundCatalogue::setOffline(const QStringList &offline)
{
    if (offline == m_offline)
        return false;
    m_offline = offline;
    return true;
}

Result<bool> SoundCatalogue::addFolder(const QString &location)
{
    if (m_folders.contains(location))
        return false;
    FolderAccessService *access = FolderAccessService::instance();
    const Result<QByteArray> token = access->createToken(location);
    if (!token)
        return token.failure();
    if (!access->startAccess(location))
        return Failure(QStringLiteral("Could not access ") + QFileInfo(location).fileName() + QStringLiteral("."));
    m_scopedURLs.append(location);
    m_folders.append(location);
    m_bookmarks.append(*token);
    return true;
}

bool SoundCatalogue::removeFolder(const QString &folder)
{
    const qsizetype index = m_folders.indexOf(folder);
    if (index < 0)
        return false;
    m_folders.removeAt(index);
    m_bookmarks.removeAt(index);
    m_offline.removeAll(folder);
    const qsizetype scoped = m_scopedURLs.indexOf(folder);
    if (scoped >= 0) {
        m_scopedURLs.removeAt(scoped);
        FolderAccessService::instance()->stopAccess(folder);
    }
    return true;
}

void SoundCatalogue::reopenOfflineFolders()
{
    FolderAccessService *access = FolderAccessService::instance();
    for (qsizetype i = 0; i < m_folders.size(); ++i) {
        const QString &folder = m_folders.at(i);
        if (!m_offline.contains(folder) || m_scopedURLs.contains(folder))
            continue;
        std::optional<FolderResolution> res = access->resolve(m_bookmarks.at(i));
        if (!res || res->path != folder || !access->startAccess(folder))
            continue;
        m_scopedURLs.append(folder);
        if (res->stale)
            if (const Result<QByteArray> renewed = access->createToken(folder))
                m_bookmarks[i] = *renewed;
    }
}

QStringList SoundCatalogue::closedFolders() const
{
    QStringList closed;
    for (const QString &folder : m_folders)
        if (!m_scopedURLs.contains(folder))
            closed.append(folder);
    return closed;
}
