/*
 * Keeps the selection, tag text, message and loading state, and passes nearly everything else to
 * child services, whose signals it relays as its own. A selection runs from an id through the
 * catalogue's record to the signals and then to the preview; a browsing criterion goes to the
 * filter, is announced, and leads to a new visible list. While a document is loading in the
 * background, operations that need the records queue themselves and are replayed in order once it
 * has been applied. Fingerprinting is held back until no load, scan or feature analysis is
 * running.
 */
#include "library/SoundLibrary.h"

#include <QDir>
#include <QFileInfo>
#include <QQmlEngine>
#include <utility>

#include "library/AnalysisService.h"
#include "library/SimilarityIndex.h"
#include "library/SoundFilter.h"
#include "platform/AppPaths.h"
#include "platform/FolderAccess.h"
#include "platform/Logging.h"

namespace {
// A QPointer turns null when the library is destroyed, so shared() then returns null and not a
// dangling pointer.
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

// The filter takes the catalogue and the similarity index as arguments, and the analysis takes the
// catalogue. Members are initialised in the order the header declares them, so moving a
// declaration there could hand an unset pointer to a service.
SoundLibrary::SoundLibrary(const QString &documentPath, Load load, QObject *parent)
    : QObject(parent),
      m_catalogue(new SoundCatalogue(documentPath, this)),
      m_preview(new AudioPreview(this)),
      m_similarity(new SimilarityIndex(FingerprintFile::pathBeside(documentPath), this)),
      m_filter(new SoundFilter(m_catalogue, m_similarity, this)),
      m_analysis(new AnalysisService(m_catalogue, this))
{
    // The message is set before saveFinished goes out, so a listener already finds the reason for
    // a failure in message(). A successful save leaves an earlier message standing.
    connect(m_catalogue, &SoundCatalogue::saveFinished, this, [this](bool ok, const QString &error) {
        if (!ok)
            setMessage(QStringLiteral("Could not save the library: ") + error);
        emit saveFinished(ok);
    });
    connect(m_filter, &SoundFilter::visibleChanged, this, &SoundLibrary::visibleChanged);
    connect(m_analysis, &AnalysisService::analyzingChanged, this, &SoundLibrary::analyzingChanged);
    connect(m_analysis, &AnalysisService::measuringMusicChanged, this, &SoundLibrary::measuringMusicChanged);
    connect(m_analysis, &AnalysisService::musicFinished, this, &SoundLibrary::musicAnalysisFinished);
    connect(m_analysis, &AnalysisService::recordsAssigned, this, &SoundLibrary::recordsChanged);
    connect(m_analysis, &AnalysisService::featuresChanged, this, [this] {
        // Raised before the signal, so a binding that reads the revision sees a new number each
        // time and evaluates again.
        ++m_featureRevision;
        emit featureRevisionChanged();
    });
    // A sample measured while it is loaded plays matched from then on.
    connect(this, &SoundLibrary::featureRevisionChanged, this, &SoundLibrary::updatePreviewLoudness);
    // m_loading has to be settled before startSimilarity(), which gives the library to the index
    // at once unless the flag is set. With Load::Now the records are in place by then; otherwise
    // the index gets them when loadingChanged is emitted.
    if (load == Load::Now)
        applyDocument(*SoundCatalogue::readDocument(documentPath));
    else
        m_loading = true;
    startSimilarity();
    connect(m_preview, &AudioPreview::errorChanged, this, &SoundLibrary::selectedLoadFailed);
    if (!m_loading)
        return;
    Jobs::run<std::shared_ptr<SoundCatalogue::LoadedDocument>>(
        Jobs::Priority::UserInitiated, this,
        [documentPath](const Jobs::CancelToken &) { return SoundCatalogue::readDocument(documentPath); },
        [this](const std::shared_ptr<SoundCatalogue::LoadedDocument> &doc) {
            // Signals sent while the document is applied still find m_loading set, so a save or
            // selection they cause joins the queue.
            applyDocument(*doc);
            qCInfo(lcLibrary) << "loaded" << sounds().size() << "records";
            // Cleared before loadingChanged, since the fingerprint handler on that signal returns
            // early while the flag is set, and before the queue runs, since the queued operations
            // would otherwise put themselves back in it.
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
    // The feature pass's workers leave before the catalogue they were started for goes.
    m_analysis->stopFeatures();
}

void SoundLibrary::setShared(SoundLibrary *library) { g_shared = library; }
SoundLibrary *SoundLibrary::shared() { return g_shared.data(); }

SoundLibrary *SoundLibrary::create(QQmlEngine *, QJSEngine *)
{
    SoundLibrary *lib = g_shared.data();
    Q_ASSERT_X(lib, "SoundLibrary::create", "the application sets the shared library first");
    // The engine would otherwise take ownership of the object that create() returns and delete it,
    // although the application made it.
    QQmlEngine::setObjectOwnership(lib, QQmlEngine::CppOwnership);
    return lib;
}

// Signals go out only after the catalogue holds the new records, so that slots read the new state.
// The filter is updated last, from those same records. A document that was not read still
// refreshes the views, but without a message or a folder announcement.
void SoundLibrary::applyDocument(SoundCatalogue::LoadedDocument &doc)
{
    const SoundCatalogue::Applied applied = m_catalogue->apply(doc);
    if (!applied.read) {
        recordsChanged();
        return;
    }
    emit soundsChanged();
    if (applied.skippedLongPaths > 0)
        setMessage(QStringLiteral("Skipped %1 record(s) of the library whose path is longer than the system allows.")
                       .arg(applied.skippedLongPaths));
    if (applied.foldersAdded)
        emit foldersChanged();
    emit selectedChanged();
    m_filter->update();
}

// The selection is a path and survives the replacement, but the record behind it may have changed
// or gone. That is why selectedChanged is emitted here and selectedIDChanged is not.
void SoundLibrary::recordsChanged()
{
    emit soundsChanged();
    emit selectedChanged();
    m_filter->update();
}

void SoundLibrary::whenLoaded(std::function<void()> fn)
{
    if (m_loading)
        m_whenLoaded.append(std::move(fn));
    else
        fn();
}

QString SoundLibrary::offlineMessage(const QString &path)
{
    return QStringLiteral("“%1” is on a drive that is not connected.").arg(QFileInfo(path).fileName());
}

void SoundLibrary::setOffline(const QStringList &offline)
{
    if (m_catalogue->setOffline(offline))
        emit foldersChanged();
}

// Runs on every change of the preview's error, including its clearing, hence the test for an empty
// one. A sample already known to be offline is left alone, which also ends a second pass should
// showUnavailable() change the error again.
void SoundLibrary::selectedLoadFailed()
{
    // A sample whose drive went away since the last scan: its folder is offline from now on.
    const std::optional<Sound> sel = selected();
    if (!sel || m_preview->error().isEmpty() || isOffline(sel->path))
        return;
    const std::optional<QStringList> offline = m_catalogue->offlineWith(sel->path);
    if (!offline || !m_catalogue->setOffline(*offline))
        return; // reachable: the file itself is the problem
    emit foldersChanged();
    m_preview->showUnavailable(offlineMessage(sel->path));
}

void SoundLibrary::setSounds(const QList<Sound> &sounds)
{
    m_catalogue->setRecords(sounds, SoundCatalogue::Order::Any);
    recordsChanged();
}

const QList<Sound> &SoundLibrary::visible() const { return m_filter->visible(); }
SoundListModel *SoundLibrary::visibleModel() const { return m_filter->model(); }

// Empty both when nothing is selected and when the selected path has no record any more, so
// m_selectedID may be set while this returns nothing. The caller gets a copy, which stays valid
// when the catalogue's records are replaced.
std::optional<Sound> SoundLibrary::selected() const
{
    if (!m_selectedID)
        return std::nullopt;
    const Sound *s = m_catalogue->find(*m_selectedID);
    if (!s)
        return std::nullopt;
    return *s;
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
        // Selections made during loading are replayed in the order they came, so the last one
        // stands.
        whenLoaded([this, id, play] { changeSelection(id, play); });
        return;
    }
    if (id == m_selectedID) {
        // The row a held key came to rest on, chosen again: it is loaded now.
        if (m_browsing)
            endBrowsing(play);
        return;
    }
    // Only the flag is dropped. endBrowsing() would load the selection that is being left, while
    // the new one is loaded below.
    setBrowsing(false);
    m_selectedID = id;
    const std::optional<Sound> sel = selected();
    // An offline sample is not opened; loadPreview() shows the message for it after the
    // announcement.
    if (sel && !isOffline(sel->path))
        m_preview->open(sel->path, loudnessOf(sel->path), play);
    announceSelection(sel);
    loadPreview(sel, play);
}

// The tag text follows the selection, so an edit not saved yet is replaced by the new sample's
// tags: "kick" and "dry" become "kick, dry".
void SoundLibrary::announceSelection(const std::optional<Sound> &sel)
{
    emit selectedIDChanged();
    emit selectedChanged();
    setTagText(sel ? sel->tags.join(QStringLiteral(", ")) : QString());
}

// Without a selection the preview is given an empty path and no loudness. A sample not measured
// yet also goes without loudness, and updatePreviewLoudness() supplies it when the features
// arrive.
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
    // Set before the announcement, so views that react to the new selection can already see that
    // it is only being passed over. Whether the sample is offline is not looked at until the
    // selection rests.
    setBrowsing(true);
    m_selectedID = id;
    const std::optional<Sound> sel = selected();
    announceSelection(sel);
    m_preview->hold(sel ? sel->path : QString());
}

// Does nothing unless a held key is moving the selection, so a late call after a click, which has
// already ended the browsing, does not load the sample twice.
void SoundLibrary::endBrowsing(bool play)
{
    if (m_loading) {
        whenLoaded([this, play] { endBrowsing(play); });
        return;
    }
    if (!m_browsing)
        return;
    setBrowsing(false);
    // The record is looked up again here, since it may have been replaced after browseTo()
    // announced it.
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
    // Waits here and not in changeSelection(), so that auto-play is read when the selection is
    // really made and not when it was asked for.
    if (m_loading) {
        whenLoaded([this, id] { audition(id); });
        return;
    }
    changeSelection(id, m_preview->autoPlay());
}

// Empty for a path without features as well as for features without a loudness measurement.
std::optional<LoudnessMeter::Result> SoundLibrary::loudnessOf(const QString &path) const
{
    const SoundFeatures *f = m_catalogue->features(path);
    if (!f || !f->loudness)
        return std::nullopt;
    return LoudnessMeter::Result{f->loudness->integrated, f->loudness->truePeak};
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
    m_catalogue->save();
}

QString SoundLibrary::search() const { return m_filter->search(); }
bool SoundLibrary::favoritesOnly() const { return m_filter->favoritesOnly(); }
QString SoundLibrary::folderFilter() const { return m_filter->folderFilter(); }
QString SoundLibrary::sortOrder() const { return m_filter->sortOrder(); }
QString SoundLibrary::similarTo() const { return m_filter->similarTo(); }
bool SoundLibrary::duplicatesOnly() const { return m_filter->duplicatesOnly(); }

// No update() here, unlike the other criteria: the filter starts it itself after its pause in
// typing.
void SoundLibrary::setSearch(const QString &s)
{
    m_filter->setSearch(s);
    emit searchChanged();
}

// The getters read the value back from the filter, so it is set there before the signal. The list
// comes last and may arrive later from a worker, announced by visibleChanged.
void SoundLibrary::setFavoritesOnly(bool on)
{
    m_filter->setFavoritesOnly(on);
    emit favoritesOnlyChanged();
    m_filter->update();
}

void SoundLibrary::setFolderFilter(const QString &folder)
{
    m_filter->setFolderFilter(folder);
    emit folderFilterChanged();
    m_filter->update();
}

// An unknown name counts as "name": after "bpm" it changes the order and is announced, while a
// second unknown name changes nothing and ends here.
void SoundLibrary::setSortOrder(const QString &order)
{
    if (!m_filter->setSortOrder(order))
        return;
    emit sortOrderChanged();
    m_filter->update();
}

void SoundLibrary::setSimilarTo(const QString &path)
{
    if (path == m_filter->similarTo())
        return;
    m_filter->setSimilarTo(path);
    // Given a path, the filter leaves the duplicates view, so that property is announced too, even
    // if it was already off.
    if (!path.isEmpty())
        emit duplicatesOnlyChanged();
    emit similarToChanged();
    m_filter->update();
}

// The name is taken from a temporary Sound made from the path, so the title does not depend on the
// catalogue still having a record.
QString SoundLibrary::similarTitle() const
{
    const QString path = m_filter->similarTo();
    return path.isEmpty() ? QString() : QStringLiteral("Similar to ") + Sound(path).name();
}

void SoundLibrary::setDuplicatesOnly(bool on)
{
    if (on == m_filter->duplicatesOnly())
        return;
    // Read before the call below, because switching duplicates on clears the path and the change
    // could no longer be seen.
    const bool similar = !m_filter->similarTo().isEmpty();
    m_filter->setDuplicatesOnly(on);
    if (on && similar)
        emit similarToChanged();
    emit duplicatesOnlyChanged();
    m_filter->update();
}

void SoundLibrary::showSimilar()
{
    if (m_selectedID && m_catalogue->contains(*m_selectedID))
        setSimilarTo(*m_selectedID);
}

void SoundLibrary::startSimilarity()
{
    // Fingerprints come after the features: the pass waits while an analysis runs, and it is
    // given the library again whenever a scan or an analysis ends. The library of a document
    // still loading is not given: it would drop every entry at the next save. The files are
    // looked at again after a load or a scan (one that found the same paths keeps the table);
    // an analysis changes features only, so after it the library is given only if it changed.
    auto giveLibrary = [this](bool recheckFiles) {
        // A request for a recheck is kept until it can be delivered. If a scan ends while an
        // analysis runs, the flag is set and the call returns; when the analysis ends with
        // recheckFiles false, the stored true still reaches update() and is cleared there.
        m_recheckFingerprints = m_recheckFingerprints || recheckFiles;
        if (m_scanning || analyzing() || m_loading)
            return;
        m_similarity->update(m_catalogue->positions(), std::exchange(m_recheckFingerprints, false));
    };
    // The index is the context object of these connections, so they end with it and no handler
    // calls it after its destruction.
    connect(this, &SoundLibrary::analyzingChanged, m_similarity, [this, giveLibrary] {
        // The pause is lifted before the library is given, so the index is free to work when it
        // gets the records. When an analysis starts, giveLibrary() returns without giving
        // anything.
        m_similarity->setPaused(analyzing());
        giveLibrary(false);
    });
    // Also fires when a scan starts; the request is then only noted, and is delivered when the
    // scan ends.
    connect(this, &SoundLibrary::scanningChanged, m_similarity, [giveLibrary] { giveLibrary(true); });
    connect(this, &SoundLibrary::loadingChanged, m_similarity, [giveLibrary] { giveLibrary(true); });
    // The stored fingerprints are read first, so that the first update meets the existing table.
    m_similarity->load();
    giveLibrary(true);
}

void SoundLibrary::ensureAudioAnalysis()
{
    if (m_loading) {
        whenLoaded([this] { ensureAudioAnalysis(); });
        return;
    }
    m_analysis->ensureFeatures();
}

void SoundLibrary::ensureMusicAnalysis()
{
    if (m_loading) {
        whenLoaded([this] { ensureMusicAnalysis(); }); // a stage over an empty store would find nothing
        return;
    }
    m_analysis->ensureMusic();
}

void SoundLibrary::setMusicAnalysisAutomatic(bool on)
{
    // Dropping the earlier connection first keeps a second call with on from starting the stage
    // twice after each pass. Disconnecting a connection that was never made does nothing.
    disconnect(m_musicAfterFeatures);
    if (!on)
        return;
    // Queued: the feature pass clears its flag before it lets go of its task.
    m_musicAfterFeatures = connect(m_analysis, &AnalysisService::analyzingChanged, this, [this] {
        // Asked when the queued call arrives, as another feature pass may have begun by then; that
        // pass's own end brings the next call.
        if (!analyzing())
            ensureMusicAnalysis();
    }, Qt::QueuedConnection);
    ensureMusicAnalysis();
}

bool SoundLibrary::analyzing() const { return m_analysis->analyzing(); }
bool SoundLibrary::measuringMusic() const { return m_analysis->measuringMusic(); }

// QString treats a null and an empty string as equal, so isNull is compared too: going from "" to
// QString() still counts as a change.
void SoundLibrary::setTagText(const QString &t)
{
    if (t == m_tagText && t.isNull() == m_tagText.isNull())
        return;
    m_tagText = t;
    emit tagTextChanged();
}

// Announced even when the text is the same, so a failure that repeats is reported again.
void SoundLibrary::setMessage(const QString &m)
{
    m_message = m;
    emit messageChanged();
}

// The signal makes the index look at the files again, so it is sent only on a real change.
void SoundLibrary::setScanning(bool s)
{
    if (m_scanning == s)
        return;
    m_scanning = s;
    emit scanningChanged();
}
