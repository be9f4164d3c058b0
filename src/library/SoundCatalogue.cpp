#include "library/SoundCatalogue.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <utility>

#include "library/LibraryDocument.h"
#include "library/SoundFilter.h"
#include "platform/Collation.h"
#include "platform/FolderAccess.h"
#include "platform/Jobs.h"
#include "platform/Result.h"

QHash<QString, Sound> indexByPath(const QList<Sound> &sounds)
{
    QHash<QString, Sound> byID;
    byID.reserve(sounds.size());
    for (const Sound &s : sounds)
        if (!byID.contains(s.path))
            byID.insert(s.path, s);
    return byID;
}

namespace {
QList<Sound> inDisplayOrder(const QList<Sound> &sounds)
{
    const QList<int> order = Collation::stableOrder(sounds.size(), [&sounds](qsizetype i) { return sounds.at(i).name(); });
    QList<Sound> sorted;
    sorted.reserve(sounds.size());
    for (int i : order)
        sorted.append(sounds.at(i));
    return sorted;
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
    QList<Sound> sounds;
    QList<QByteArray> bookmarks;
    qsizetype skippedLongPaths = 0;
    QHash<QString, SoundFeatures> featuresByPath;
    QList<Sound> sorted;
    QHash<QString, Sound> byID;
    QList<QString> sortedFolded;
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
    std::optional<SavedLibrary> doc = LibraryDocument::decode(bytes);
    if (!doc) {
        // The reading rule gives an empty library; the file itself is kept aside before the
        // first save would replace it, so the user's tags and favourites are never lost.
        out->unreadable = true;
        return out;
    }
    out->read = true;
    out->sounds = std::move(doc->sounds);
    out->bookmarks = std::move(doc->bookmarks);
    out->skippedLongPaths = doc->skippedLongPaths;
    const QList<Sound> &sounds = out->sounds;
    QFuture<QHash<QString, Sound>> index = QtConcurrent::run(Jobs::pool(Jobs::Priority::UserInitiated), [sounds] { return indexByPath(sounds); });
    out->featuresByPath.reserve(sounds.size());
    for (const Sound &s : sounds)
        if (s.features && !out->featuresByPath.contains(s.path))
            out->featuresByPath.insert(s.path, *s.features);
    out->sorted = inDisplayOrder(sounds);
    out->sortedFolded = SoundFilter::foldedTexts(out->sorted);
    out->byID = index.result();
    return out;
}

SoundCatalogue::Applied SoundCatalogue::apply(LoadedDocument &doc)
{
    Applied applied;
    if (!doc.read) {
        m_documentUnreadable = doc.unreadable;
        rebuildIndex(Order::Any);
        return applied;
    }
    applied.read = true;
    applied.skippedLongPaths = doc.skippedLongPaths;
    m_sounds = std::move(doc.sounds);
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
    m_featuresByPath = std::move(doc.featuresByPath);
    // The index rebuild, from the order, lookup and folded texts computed with the document.
    m_sorted = std::move(doc.sorted);
    m_byID = std::move(doc.byID);
    m_sortedFolded = std::move(doc.sortedFolded);
    return applied;
}

void SoundCatalogue::save()
{
    const QList<QByteArray> bookmarks = m_bookmarks;
    const QList<Sound> sounds = m_sounds;
    const QString path = m_documentPath;
    const bool keepAside = m_documentUnreadable;
    m_documentUnreadable = false;
    const QPointer<SoundCatalogue> self(this);
    const QPointer<QObject> guard(this);
    Jobs::saveQueue()->start([bookmarks, sounds, path, keepAside, self, guard] {
        QString error;
        bool ok = true;
        if (keepAside && QFile::exists(path)) {
            const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
            const QString aside = QFileInfo(path).absolutePath() + QStringLiteral("/library.unreadable-") + stamp + QStringLiteral(".json");
            if (!QFile::rename(path, aside)) {
                ok = false;
                error = QStringLiteral("the unreadable library document could not be kept aside as %1").arg(aside);
            }
        }
        Result<QByteArray> bytes = QByteArray();
        if (ok) {
            bytes = LibraryDocument::encode(bookmarks, sounds);
            ok = bytes.ok();
            error = bytes.error();
        }
        if (ok) {
            const Result<> written = LibraryDocument::writeAtomically(path, *bytes);
            ok = written.ok();
            error = written.error();
        }
        Jobs::onMainThread(guard, [self, ok, error, keepAside] {
            if (!self)
                return;
            if (!ok && keepAside)
                self->m_documentUnreadable = true;
            emit self->saveFinished(ok, error);
        });
    });
}

void SoundCatalogue::rebuildIndex(Order order)
{
    // The lookup index is built on another thread while the display order is computed here;
    // both only read the records.
    const QList<Sound> sounds = m_sounds;
    QFuture<QHash<QString, Sound>> index = QtConcurrent::run(Jobs::pool(Jobs::Priority::UserInitiated), [sounds] { return indexByPath(sounds); });
    m_sorted = order == Order::Display ? m_sounds : inDisplayOrder(m_sounds);
    m_byID = index.result();
    m_sortedFolded = SoundFilter::foldedTexts(m_sorted);
}

void SoundCatalogue::setRecords(QList<Sound> sounds, Order order)
{
    m_sounds = std::move(sounds);
    rebuildIndex(order);
}

bool SoundCatalogue::replaceRecord(const Sound &record)
{
    const auto at = std::find_if(m_sounds.cbegin(), m_sounds.cend(), [&record](const Sound &s) { return s.path == record.path; });
    if (at == m_sounds.cend())
        return false;
    m_sounds[at - m_sounds.cbegin()] = record;
    m_byID.insert(record.path, record);
    for (qsizetype i = 0; i < m_sorted.size(); ++i) {
        if (m_sorted.at(i).path == record.path) {
            m_sorted[i] = record;
            if (i < m_sortedFolded.size())
                m_sortedFolded[i] = SoundFilter::filterText(record);
            break;
        }
    }
    return true;
}

QList<Sound> SoundCatalogue::withFeatures(const QList<Sound> &sorted, const QHash<QString, SoundFeatures> &features)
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

QList<Sound> SoundCatalogue::sortedWithFeatures() const
{
    return withFeatures(m_sorted, m_featuresByPath);
}

void SoundCatalogue::assignAnalysed(QList<Sound> sorted, QHash<QString, Sound> byID)
{
    QList<Sound> oldSounds = std::exchange(m_sounds, sorted);
    QList<Sound> oldSorted = std::exchange(m_sorted, std::move(sorted));
    QHash<QString, Sound> oldByID = std::exchange(m_byID, std::move(byID));
    Jobs::releaseElsewhere(std::move(oldSounds), std::move(oldSorted), std::move(oldByID));
}

bool SoundCatalogue::setMusic(const QString &path, const SoundMusic &music)
{
    auto it = m_featuresByPath.find(path);
    if (it == m_featuresByPath.end())
        return false;
    it->music = music;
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
    return std::any_of(m_sounds.cbegin(), m_sounds.cend(), [&root](const Sound &s) { return isBelow(s.path, root); });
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
