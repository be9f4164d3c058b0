#pragma once
// The one central store that QML sees: the published state of the library and the operations on
// it, composed of services with one job each and announcing their changes:
//   SoundCatalogue   records, display order, path index, features, folders, document (load, save)
//   LibraryScanner   the walk over the folders and its merge into the records
//   SoundFilter      the browser's list and model: filter, order, similar sounds, duplicates
//   AnalysisService  the feature pass and the musical stage
//   SimilarityIndex  timbre fingerprints
// The store itself keeps the selection with the preview, the tag text, the message and the
// loading state. SoundLibrary.cpp (state, loading, selection, browsing criteria),
// SoundLibraryFolders.cpp, SoundLibrarySearch.cpp, SoundLibraryTags.cpp, SoundLibraryExport.cpp.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

#include "audio/AudioPreview.h"
#include "library/Sound.h"
#include "library/SoundCatalogue.h"
#include "library/SoundListModel.h"
#include "platform/Jobs.h"
#include "platform/Result.h"

class QQmlEngine;
class QJSEngine;

// A sample with its analysed features, as ranked by descriptive search.
struct SearchCandidate {
    Sound sound;
    std::optional<SoundFeatures> features;
};

class SearchSnapshot; // library/SearchSnapshot.h
class SimilarityIndex; // library/SimilarityIndex.h
class SoundFilter; // library/SoundFilter.h
class AnalysisService; // library/AnalysisService.h

// Registered with QML as the singleton SoundLibrary by ui/SoundLibrarySingleton.h: Qt 6.4 prefers
// the default constructor over create() for a type that has both, which would give QML a second
// library of its own.
class SoundLibrary : public QObject {
    Q_OBJECT
    Q_PROPERTY(int soundCount READ soundCount NOTIFY soundsChanged)
    Q_PROPERTY(int visibleCount READ visibleCount NOTIFY visibleChanged)
    Q_PROPERTY(SoundListModel *visibleModel READ visibleModel CONSTANT)
    Q_PROPERTY(QStringList folders READ folders NOTIFY foldersChanged)
    // The folders whose root cannot be reached now (a drive that is not connected): they keep
    // their token and their records, shown dimmed, until they are back or removed.
    Q_PROPERTY(QStringList offlineFolders READ offlineFolders NOTIFY foldersChanged)
    // The selected path, or undefined when nothing is selected (every string is a possible path).
    Q_PROPERTY(QVariant selectedID READ selectedIDVariant NOTIFY selectedIDChanged)
    Q_PROPERTY(QVariant selected READ selectedVariant NOTIFY selectedChanged)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(bool favoritesOnly READ favoritesOnly WRITE setFavoritesOnly NOTIFY favoritesOnlyChanged)
    Q_PROPERTY(QString folderFilter READ folderFilter WRITE setFolderFilter NOTIFY folderFilterChanged)
    // The browser's order: "name" (the display order), "duration", "bpm", "key" or "added".
    Q_PROPERTY(QString sortOrder READ sortOrder WRITE setSortOrder NOTIFY sortOrderChanged)
    Q_PROPERTY(QString tagText READ tagText WRITE setTagText NOTIFY tagTextChanged)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(bool scanning READ scanning NOTIFY scanningChanged)
    Q_PROPERTY(int featureRevision READ featureRevision NOTIFY featureRevisionChanged)
    Q_PROPERTY(bool analyzing READ analyzing NOTIFY analyzingChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool measuringMusic READ measuringMusic NOTIFY measuringMusicChanged)
    // A held key moves the selection (browseTo): the preview shows each row without opening it.
    Q_PROPERTY(bool browsing READ browsing NOTIFY browsingChanged)
    Q_PROPERTY(AudioPreview *preview READ preview CONSTANT)
    Q_PROPERTY(QString similarTo READ similarTo WRITE setSimilarTo NOTIFY similarToChanged)
    Q_PROPERTY(QString similarTitle READ similarTitle NOTIFY similarToChanged)
    Q_PROPERTY(bool duplicatesOnly READ duplicatesOnly WRITE setDuplicatesOnly NOTIFY duplicatesOnlyChanged)
public:
    // Loads the library document from the application-support folder.
    explicit SoundLibrary(QObject *parent = nullptr);
    // Loads the library document at documentPath (benchmarks, tools).
    explicit SoundLibrary(const QString &documentPath, QObject *parent = nullptr);
    // Load::InBackground reads and decodes the document on a worker and applies it on the main
    // thread with the same steps; until then the store is empty with `loading` set, and the
    // operations that change or persist the library wait for it (whenLoaded). The application
    // uses it so that its window shows at once.
    enum class Load { Now, InBackground };
    explicit SoundLibrary(Load load, QObject *parent = nullptr);
    SoundLibrary(const QString &documentPath, Load load, QObject *parent = nullptr);
    ~SoundLibrary() override;

    // The process's library, handed to QML as the SoundLibrary singleton.
    static void setShared(SoundLibrary *library);
    static SoundLibrary *shared();
    static SoundLibrary *create(QQmlEngine *, QJSEngine *);

    // The services the store is made of (main thread only), for the other stores and for tests.
    const SoundCatalogue &catalogue() const { return *m_catalogue; }
    const AnalysisService &analysis() const { return *m_analysis; }
    SimilarityIndex *similarity() const { return m_similarity; }

    // Published state (main thread only).
    QList<Sound> sounds() const { return m_catalogue->sounds(); }
    const QList<Sound> &visible() const;
    int soundCount() const { return int(m_catalogue->count()); }
    int visibleCount() const { return int(visible().size()); }
    SoundListModel *visibleModel() const;
    QStringList folders() const { return m_catalogue->folders(); }
    QStringList offlineFolders() const { return m_catalogue->offline(); }
    // Whether a sample lies in an offline folder (and in no folder that can be reached).
    Q_INVOKABLE bool isOffline(const QString &path) const { return m_catalogue->isOffline(path); }
    // The message shown in place of a sample of a drive that is not connected.
    static QString offlineMessage(const QString &path);
    const std::optional<QString> &selectedID() const { return m_selectedID; }
    QVariant selectedIDVariant() const;
    QString search() const;
    void setSearch(const QString &s);
    bool favoritesOnly() const;
    void setFavoritesOnly(bool on);
    QString folderFilter() const;
    void setFolderFilter(const QString &folder); // empty: no folder filter
    QString sortOrder() const;
    void setSortOrder(const QString &order); // an unknown name means "name"
    QString tagText() const { return m_tagText; }
    void setTagText(const QString &t);
    QString message() const { return m_message; }
    void setMessage(const QString &m); // empty: no message
    bool scanning() const { return m_scanning; }
    int featureRevision() const { return m_featureRevision; }
    bool analyzing() const;
    bool loading() const { return m_loading; }
    // Runs fn at once, or after the document has been applied while the store is loading.
    void whenLoaded(std::function<void()> fn);
    bool measuringMusic() const;
    AudioPreview *preview() const { return m_preview; }

    std::optional<Sound> selected() const;
    QVariant selectedVariant() const;

    // Selects a path (any string, the empty one too) or, with std::nullopt, nothing.
    void select(const std::optional<QString> &id);
    Q_INVOKABLE void select(const QString &id);
    Q_INVOKABLE void selectNone();
    // A selection made by the user (a click, an arrow key, the quick search): selects id and,
    // when it is a new selection and auto-play is on, plays it from the start at once.
    Q_INVOKABLE void audition(const QString &id);
    // A selection passed over by a held key: selected and announced, while the preview only
    // stops and shows the row as loading; the file is opened by endBrowsing(), once the
    // selection rests, or by the next selection made otherwise.
    void browseTo(const QString &id);
    // The selection rests: the preview loads it, and with play plays it from the start.
    void endBrowsing(bool play);
    bool browsing() const { return m_browsing; }
    void save();

    // Folders (SoundLibraryFolders.cpp).
    Q_INVOKABLE void addFolder();
    // Folders dropped on the window (file URLs): the local folders among them are added as by
    // addFolder; anything else is left out. Returns how many folders were new to the library
    // (0 while it is loading: they are added once it has loaded).
    Q_INVOKABLE int addDroppedFolders(const QList<QUrl> &urls);
    // Whether a drop of urls would bring a folder (for the drop highlight).
    Q_INVOKABLE static bool holdsFolder(const QList<QUrl> &urls);
    Q_INVOKABLE void rescan();
    Q_INVOKABLE void removeFolder(const QString &folderPath);

    // Descriptive search (SoundLibrarySearch.cpp): the catalogue's records in display order with
    // their features, sharing its lists.
    SearchSnapshot searchSnapshot() const;
    static QList<Sound> searchSounds(const QList<SearchCandidate> &candidates, const QString &query,
                                     const QList<SoundWorkflow> &workflows,
                                     const Jobs::CancelToken *token = nullptr);
    // The same ranking on candidates prepared once (the quick search ranks every query on one).
    static QList<Sound> searchSounds(const SearchSnapshot &snapshot, const QString &query,
                                     const QList<SoundWorkflow> &workflows,
                                     const Jobs::CancelToken *token = nullptr);

    // Tags and favourites (SoundLibraryTags.cpp).
    Q_INVOKABLE void toggleFavorite();
    Q_INVOKABLE void saveTags();
    static QStringList parseTags(const QString &text);

    // Analysis (AnalysisService).
    Q_INVOKABLE void ensureAudioAnalysis();
    // Loop or one-shot, tempo and key of the samples that have features but not these yet.
    // Starts on loading, after every feature pass and when the quick search opens (with the
    // application's automatic start); waits while a feature pass runs; publishes and saves
    // every few seconds.
    Q_INVOKABLE void ensureMusicAnalysis();
    // On: the musical stage starts now (resuming what an earlier run left) and after every
    // feature pass. The application turns it on; other users of the store start it themselves.
    void setMusicAnalysisAutomatic(bool on);

    // Similar sounds and duplicates (SoundFilter). While similarTo names a sample, the browser
    // shows its nearest sounds instead of the filtered list; while duplicatesOnly is set, the
    // groups of duplicate files, each group together.
    QString similarTo() const;
    void setSimilarTo(const QString &path); // empty: back to the filtered list
    QString similarTitle() const;
    bool duplicatesOnly() const;
    void setDuplicatesOnly(bool on);
    Q_INVOKABLE void showSimilar(); // to the selected sample

    // Export (SoundLibraryExport.cpp).
    Q_INVOKABLE void exportWAV();
    // Opens the file manager at path with the file selected (the folder alone where it cannot).
    Q_INVOKABLE void showInFileManager(const QString &path);
    // Copies [start, end) seconds of path into a 24-bit PCM WAV at destination; fails with an
    // error description, or as cancelled when token was cancelled between steps.
    static Result<> writeWAV(const QString &path, const QString &destination, double start, double end,
                             const Jobs::CancelToken *token = nullptr);

signals:
    void soundsChanged();
    void visibleChanged();
    void foldersChanged();
    void selectedIDChanged();
    void selectedChanged();
    void searchChanged();
    void favoritesOnlyChanged();
    void folderFilterChanged();
    void sortOrderChanged();
    void tagTextChanged();
    void messageChanged();
    void scanningChanged();
    void featureRevisionChanged();
    void analyzingChanged();
    void similarToChanged();
    void duplicatesOnlyChanged();
    void loadingChanged();
    void measuringMusicChanged();
    void browsingChanged();
    void musicAnalysisFinished();
    // Emitted on the main thread after each save job finished (tests, orderly shutdown).
    void saveFinished(bool ok);

private:
    friend struct SoundLibraryPeer; // tests/support/SoundLibraryPeer.h
    void setSounds(const QList<Sound> &sounds); // every record replaced
    void applyDocument(SoundCatalogue::LoadedDocument &doc);
    // The catalogue's records were replaced: announced, and the list filtered anew.
    void recordsChanged();
    int addFolders(const QStringList &chosen);
    void setOffline(const QStringList &offline);
    void selectedLoadFailed();
    void setScanning(bool s);
    void updatePreviewLoudness();
    void changeSelection(const std::optional<QString> &id, bool play);
    void announceSelection(const std::optional<Sound> &sel);
    void loadPreview(const std::optional<Sound> &sel, bool play);
    void setBrowsing(bool on);
    std::optional<LoudnessMeter::Result> loudnessOf(const QString &path) const;
    void replaceRecord(const Sound &record);
    void startSimilarity();

    // Children, created in this order; the store's own state below.
    SoundCatalogue *m_catalogue;
    AudioPreview *m_preview;
    SimilarityIndex *m_similarity;
    SoundFilter *m_filter;
    AnalysisService *m_analysis;

    std::optional<QString> m_selectedID;
    QString m_tagText;
    QString m_message;
    bool m_scanning = false;
    int m_featureRevision = 0;
    bool m_loading = false;
    bool m_recheckFingerprints = false; // a load or scan asks for the files to be looked at again
    bool m_browsing = false;
    QList<std::function<void()>> m_whenLoaded;
    QMetaObject::Connection m_musicAfterFeatures;
};
