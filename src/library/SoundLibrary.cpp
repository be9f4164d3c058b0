#include "library/SoundLibrary.h"

#include <QDateTime>
#include <algorithm>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlEngine>
#include <QtConcurrent/QtConcurrentRun>
#include <utility>

#include "library/LibraryDocument.h"
#include "library/SimilarityIndex.h"
#include "platform/AppPaths.h"
#include "platform/Collation.h"
#include "platform/FolderAccess.h"
#include "platform/Logging.h"


namespace {
QPointer<SoundLibrary> g_shared;

QString defaultDocumentPath()
{
    const QString dir = AppPaths::dataDirectory();
    QDir().mkpath(dir); // a failure shows up as a failed save
    return dir + QStringLiteral("/library.json");
}
} // namespace

SoundLibrary::SoundLibrary(QObject *parent) : SoundLibrary(defaultDocumentPath(), Load::Now, parent) {}

SoundLibrary::SoundLibrary(const QString &documentPath, QObject *parent) : SoundLibrary(documentPath, Load::Now, parent) {}

SoundLibrary::SoundLibrary(Load load, QObject *parent) : SoundLibrary(defaultDocumentPath(), load, parent) {}

SoundLibrary::SoundLibrary(const QString &documentPath, Load load, QObject *parent)
    : QObject(parent), m_preview(new AudioPreview(this)), m_fileURL(documentPath),
      m_visibleModel(new SoundListModel(this)),
      m_similarity(new SimilarityIndex(FingerprintFile::pathBeside(documentPath), this))
{
    // A sample measured while it is loaded plays matched from then on.
    connect(this, &SoundLibrary::featureRevisionChanged, this, &SoundLibrary::updatePreviewLoudness);
    if (load == Load::Now)
        applyDocument(*readDocument(m_fileURL));
    else
        m_loading = true;
    startSimilarity();
    connect(m_preview, &AudioPreview::errorChanged, this, &SoundLibrary::selectedLoadFailed);
    if (!m_loading)
        return;
    Jobs::run<std::shared_ptr<LoadedDocument>>(
        Jobs::Priority::UserInitiated, this,
        [path = m_fileURL](const Jobs::CancelToken &) { return readDocument(path); },
        [this](const std::shared_ptr<LoadedDocument> &doc) {
            applyDocument(*doc);
            qCInfo(lcLibrary) << "loaded" << m_sounds.size() << "records";
            m_loading = false;
            emit loadingChanged();
            const QList<std::function<void()>> waiting = std::exchange(m_whenLoaded, {});
            for (const std::function<void()> &fn : waiting)
                fn();
            // The document's bytes and the decoding's temporaries, freed on the workers.
            Jobs::releaseFreeMemorySoon();
        });
}

SoundLibrary::~SoundLibrary()
{
    m_filterTask.cancel();
    m_filterWork.cancel();
    stopAnalysisWorkers();
    m_duplicatesWork.cancel();
}

void SoundLibrary::setShared(SoundLibrary *library) { g_shared = library; }
SoundLibrary *SoundLibrary::shared() { return g_shared.data(); }

SoundLibrary *SoundLibrary::create(QQmlEngine *, QJSEngine *)
{
    SoundLibrary *lib = g_shared.data();
    Q_ASSERT_X(lib, "SoundLibrary::create", "the application sets the shared library first");
    QQmlEngine::setObjectOwnership(lib, QQmlEngine::CppOwnership);
    return lib;
}

// The document as read and decoded, with what the index rebuild derives from it computed ahead
// (pure work, any thread).
struct SoundLibrary::LoadedDocument {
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

std::shared_ptr<SoundLibrary::LoadedDocument> SoundLibrary::readDocument(const QString &path)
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
    const QList<int> order = Collation::stableOrder(sounds.size(), [&sounds](qsizetype i) { return sounds.at(i).name(); });
    out->sorted.reserve(sounds.size());
    for (int i : order)
        out->sorted.append(sounds.at(i));
    out->sortedFolded = foldedTexts(out->sorted);
    out->byID = index.result();
    return out;
}

void SoundLibrary::applyDocument(LoadedDocument &doc)
{
    if (!doc.read) {
        m_documentUnreadable = doc.unreadable;
        rebuildIndex();
        return;
    }
    m_sounds = std::move(doc.sounds);
    emit soundsChanged();
    if (doc.skippedLongPaths > 0)
        setMessage(QStringLiteral("Skipped %1 record(s) of the library whose path is longer than the system allows.")
                       .arg(doc.skippedLongPaths));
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
    if (!m_folders.isEmpty())
        emit foldersChanged();
    m_featuresByPath = std::move(doc.featuresByPath);
    // The index rebuild, from the order, lookup and folded texts computed with the document.
    m_sorted = std::move(doc.sorted);
    m_byID = std::move(doc.byID);
    m_sortedFolded = std::move(doc.sortedFolded);
    emit selectedChanged();
    updateFilter();
}

void SoundLibrary::whenLoaded(std::function<void()> fn)
{
    if (m_loading)
        m_whenLoaded.append(std::move(fn));
    else
        fn();
}

bool SoundLibrary::isBelow(const QString &path, const QString &root)
{
    if (root.endsWith(QLatin1Char('/')))
        return path.size() > root.size() && path.startsWith(root);
    return path.size() > root.size() && path.at(root.size()) == QLatin1Char('/') && path.startsWith(root);
}

bool SoundLibrary::hasRecordsBelow(const QString &root) const
{
    return std::any_of(m_sounds.cbegin(), m_sounds.cend(), [&root](const Sound &s) { return isBelow(s.path, root); });
}

bool SoundLibrary::isOffline(const QString &path) const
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

QString SoundLibrary::offlineMessage(const QString &path)
{
    return QStringLiteral("“%1” is on a drive that is not connected.").arg(QFileInfo(path).fileName());
}

void SoundLibrary::setOffline(const QStringList &offline)
{
    if (offline == m_offline)
        return;
    m_offline = offline;
    emit foldersChanged();
}

void SoundLibrary::selectedLoadFailed()
{
    // A sample whose drive went away since the last scan: its folder is offline from now on.
    const std::optional<Sound> sel = selected();
    if (!sel || m_preview->error().isEmpty() || isOffline(sel->path))
        return;
    QStringList offline = m_offline;
    for (const QString &folder : std::as_const(m_folders)) {
        if (!isBelow(sel->path, folder))
            continue;
        const FolderRootState state = folderRootState(folder);
        if (state == FolderRootState::HasEntries)
            return; // reachable: the file itself is the problem
        if (!offline.contains(folder))
            offline.append(folder);
    }
    if (offline == m_offline)
        return;
    setOffline(offline);
    m_preview->showUnavailable(offlineMessage(sel->path));
}

void SoundLibrary::setSounds(const QList<Sound> &sounds)
{
    m_sounds = sounds;
    emit soundsChanged();
    if (!m_updatingItem)
        rebuildIndex();
}

QHash<QString, Sound> indexByPath(const QList<Sound> &sounds)
{
    QHash<QString, Sound> byID;
    byID.reserve(sounds.size());
    for (const Sound &s : sounds)
        if (!byID.contains(s.path))
            byID.insert(s.path, s);
    return byID;
}

void SoundLibrary::assignAnalysed(QList<Sound> sorted, QHash<QString, Sound> byID)
{
    // Only features differ from m_sorted: the order and the folded texts (path and tags) stay.
    QList<Sound> oldSounds = std::exchange(m_sounds, sorted);
    emit soundsChanged();
    QList<Sound> oldSorted = std::exchange(m_sorted, std::move(sorted));
    QHash<QString, Sound> oldByID = std::exchange(m_byID, std::move(byID));
    Jobs::releaseElsewhere(std::move(oldSounds), std::move(oldSorted), std::move(oldByID));
    emit selectedChanged();
    updateFilter();
}

void SoundLibrary::rebuildIndex()
{
    // The lookup index is built on another thread while the display order is computed here;
    // both only read m_sounds.
    const QList<Sound> sounds = m_sounds;
    QFuture<QHash<QString, Sound>> index = QtConcurrent::run(Jobs::pool(Jobs::Priority::UserInitiated), [sounds] { return indexByPath(sounds); });

    if (m_incomingSorted) {
        m_sorted = m_sounds;
    } else {
        const QList<int> order = Collation::stableOrder(m_sounds.size(), [&sounds](qsizetype i) { return sounds.at(i).name(); });
        QList<Sound> sorted;
        sorted.reserve(m_sounds.size());
        for (int i : order)
            sorted.append(m_sounds.at(i));
        m_sorted = std::move(sorted);
    }
    m_byID = index.result();
    rebuildFolded();
    emit selectedChanged();
    updateFilter();
}

std::optional<Sound> SoundLibrary::selected() const
{
    if (!m_selectedID)
        return std::nullopt;
    auto it = m_byID.constFind(*m_selectedID);
    if (it == m_byID.constEnd())
        return std::nullopt;
    return *it;
}

QVariant SoundLibrary::selectedVariant() const
{
    auto s = selected();
    return s ? QVariant::fromValue(*s) : QVariant();
}

QVariant SoundLibrary::selectedIDVariant() const
{
    return m_selectedID ? QVariant(*m_selectedID) : QVariant();
}

void SoundLibrary::select(const QString &id)
{
    select(std::optional<QString>(id));
}

void SoundLibrary::selectNone()
{
    select(std::optional<QString>());
}

void SoundLibrary::select(const std::optional<QString> &id)
{
    changeSelection(id, false);
}

// The preview starts opening the file, and with play playing it, before the selection is
// announced: the views that follow it take a while to build, and the sound does not wait for
// them. The preview's properties change after the announcement, as the new views expect.
void SoundLibrary::changeSelection(const std::optional<QString> &id, bool play)
{
    if (m_loading) {
        whenLoaded([this, id, play] { changeSelection(id, play); });
        return;
    }
    if (id == m_selectedID) {
        // The row a held key came to rest on, chosen again: it is loaded now.
        if (m_browsing)
            endBrowsing(play);
        return;
    }
    setBrowsing(false);
    m_selectedID = id;
    const std::optional<Sound> sel = selected();
    if (sel && !isOffline(sel->path))
        m_preview->open(sel->path, loudnessOf(sel->path), play);
    announceSelection(sel);
    loadPreview(sel, play);
}

void SoundLibrary::announceSelection(const std::optional<Sound> &sel)
{
    emit selectedIDChanged();
    emit selectedChanged();
    setTagText(sel ? sel->tags.join(QStringLiteral(", ")) : QString());
}

void SoundLibrary::loadPreview(const std::optional<Sound> &sel, bool play)
{
    if (sel && isOffline(sel->path))
        m_preview->showUnavailable(offlineMessage(sel->path));
    else
        m_preview->load(sel ? sel->path : QString(), sel ? loudnessOf(sel->path) : std::nullopt, play);
}

void SoundLibrary::browseTo(const QString &id)
{
    if (m_loading) {
        whenLoaded([this, id] { browseTo(id); });
        return;
    }
    if (m_selectedID == std::optional<QString>(id))
        return;
    setBrowsing(true);
    m_selectedID = id;
    const std::optional<Sound> sel = selected();
    announceSelection(sel);
    m_preview->hold(sel ? sel->path : QString());
}

void SoundLibrary::endBrowsing(bool play)
{
    if (m_loading) {
        whenLoaded([this, play] { endBrowsing(play); });
        return;
    }
    if (!m_browsing)
        return;
    setBrowsing(false);
    loadPreview(selected(), play);
}

void SoundLibrary::setBrowsing(bool on)
{
    if (on == m_browsing)
        return;
    m_browsing = on;
    emit browsingChanged();
}

void SoundLibrary::audition(const QString &id)
{
    if (m_loading) {
        whenLoaded([this, id] { audition(id); });
        return;
    }
    changeSelection(id, m_preview->autoPlay());
}

std::optional<LoudnessMeter::Result> SoundLibrary::loudnessOf(const QString &path) const
{
    const auto it = m_featuresByPath.constFind(path);
    if (it == m_featuresByPath.constEnd() || !it->loudness)
        return std::nullopt;
    return LoudnessMeter::Result{it->loudness->integrated, it->loudness->truePeak};
}

void SoundLibrary::updatePreviewLoudness()
{
    if (const std::optional<Sound> sel = selected())
        m_preview->setLoudness(sel->path, loudnessOf(sel->path));
}

void SoundLibrary::save()
{
    if (m_loading) {
        // Saving before the document is applied would write an empty library over it.
        whenLoaded([this] { save(); });
        return;
    }
    const QList<QByteArray> bookmarks = m_bookmarks;
    const QList<Sound> sounds = m_sounds;
    const QString path = m_fileURL;
    const bool keepAside = m_documentUnreadable;
    m_documentUnreadable = false;
    QPointer<SoundLibrary> self(this);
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
            if (!ok) {
                if (keepAside)
                    self->m_documentUnreadable = true;
                self->setMessage(QStringLiteral("Could not save the library: ") + error);
            }
            emit self->saveFinished(ok);
        });
    });
}

void SoundLibrary::setSearch(const QString &s)
{
    m_search = s;
    emit searchChanged();
    scheduleFilter();
}

void SoundLibrary::setFavoritesOnly(bool on)
{
    m_favoritesOnly = on;
    emit favoritesOnlyChanged();
    updateFilter();
}

void SoundLibrary::setFolderFilter(const QString &folder)
{
    m_folderFilter = folder;
    emit folderFilterChanged();
    updateFilter();
}

void SoundLibrary::setTagText(const QString &t)
{
    if (t == m_tagText && t.isNull() == m_tagText.isNull())
        return;
    m_tagText = t;
    emit tagTextChanged();
}

void SoundLibrary::setMessage(const QString &m)
{
    m_message = m;
    emit messageChanged();
}

void SoundLibrary::setVisible(const QList<Sound> &v)
{
    m_visible = v;
    m_visibleModel->update(m_visible);
    emit visibleChanged();
}

void SoundLibrary::setVisible(SoundListModel::Plan plan)
{
    m_visible = plan.next;
    m_visibleModel->update(std::move(plan));
    emit visibleChanged();
}

void SoundLibrary::setScanning(bool s)
{
    if (m_scanning == s)
        return;
    m_scanning = s;
    emit scanningChanged();
}

void SoundLibrary::setAnalyzing(bool a)
{
    if (m_analyzing == a)
        return;
    m_analyzing = a;
    emit analyzingChanged();
}

void SoundLibrary::bumpFeatureRevision()
{
    ++m_featureRevision;
    emit featureRevisionChanged();
}
