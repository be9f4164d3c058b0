#include "workspace/SpotlightSearch.h"

#include <QGuiApplication>
#include <QInputMethodQueryEvent>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include "appearance/VexaAppearance.h"
#include "library/SoundLibrary.h"

SpotlightSearch::SpotlightSearch(QObject *parent) : QObject(parent), m_results(this) {}

SpotlightSearch::~SpotlightSearch()
{
    m_work.cancel();
    m_refreshWork.cancel();
    m_prepareWork.cancel();
}

void SpotlightSearch::setQuery(const QString &q)
{
    if (q != m_query) {
        m_query = q;
        m_chooseWhenReady.clear(); // Return was for the text before this one
        emit queryChanged();
    }
    schedule(true);
}

void SpotlightSearch::setIndex(int i)
{
    i = results().isEmpty() ? 0 : std::clamp(i, 0, int(results().size()) - 1);
    if (i == m_index)
        return;
    m_index = i;
    emit indexChanged();
}

void SpotlightSearch::setOpen(bool open)
{
    if (open == m_isOpen)
        return;
    m_isOpen = open;
    emit isOpenChanged();
}

void SpotlightSearch::setResults(const QList<Sound> &results)
{
    if (results.isEmpty() && m_results.rows().isEmpty())
        return;
    m_results.update(results);
    emit resultsChanged();
}

void SpotlightSearch::takeSnapshot(SoundLibrary *library, VexaAppearance *appearance)
{
    m_prepareWork.cancel();
    Jobs::releaseElsewhere(std::exchange(m_snapshot, library->searchSnapshot()));
    if (appearance)
        m_workflows = appearance->activeWorkflows();
    // Prepare the texts in the background now, so the first query after a pause does not pay
    // for it.
    const SearchSnapshot snapshot = m_snapshot;
    m_prepareWork = Jobs::run<bool>(Jobs::Priority::UserInitiated, this,
                                    [snapshot](const Jobs::CancelToken &token) { return snapshot.prepare(&token); },
                                    [](bool) {});
    emit snapshotTaken();
}

void SpotlightSearch::open(SoundLibrary *library, VexaAppearance *appearance)
{
    if (m_isOpen || !library)
        return;
    if (library->loading()) {
        // Opens on the library as loaded, not on the empty one of the first moments.
        library->whenLoaded([self = QPointer<SpotlightSearch>(this), library, appearance = QPointer<VexaAppearance>(appearance)] {
            if (self)
                self->open(library, appearance);
        });
        return;
    }
    m_workflows.clear();
    takeSnapshot(library, appearance);
    setQuery(QString());
    setResults(SoundLibrary::searchSounds(m_snapshot, QString(), m_workflows));
    m_index = 0;
    emit indexChanged();
    setOpen(true);
    library->ensureAudioAnalysis();
}

void SpotlightSearch::schedule(bool clearResults)
{
    m_work.cancel();
    m_searchPending = false;
    if (!m_isOpen)
        return;
    m_searchPending = true;
    if (clearResults) {
        setResults({});
        setIndex(0);
    }
    const QString query = m_query;
    const SearchSnapshot snapshot = m_snapshot;
    const QList<SoundWorkflow> workflows = m_workflows;
    m_work = Jobs::after(searchDelayMs, this, [this, query, snapshot, workflows] {
        // The debounce handle becomes the ranking job's, so cancelling m_work drops both.
        m_work = Jobs::run<QList<Sound>>(
            Jobs::Priority::UserInitiated, this,
            [query, snapshot, workflows](const Jobs::CancelToken &token) {
                return SoundLibrary::searchSounds(snapshot, query, workflows, &token);
            },
            [this](QList<Sound> results) {
                m_searchPending = false;
                setResults(results);
                setIndex(std::min(m_index, std::max(int(m_results.rows().size()) - 1, 0)));
                emit resultsPublished();
                if (SoundLibrary *lib = m_chooseWhenReady.data()) {
                    m_chooseWhenReady.clear();
                    if (!m_results.rows().isEmpty()) {
                        setIndex(0);
                        choose(lib, std::optional<Sound>());
                    }
                }
            });
    });
}

void SpotlightSearch::refresh(SoundLibrary *library, VexaAppearance *appearance)
{
    if (!m_isOpen || !library || m_refreshWork.isValid())
        return;
    QPointer<SoundLibrary> lib(library);
    QPointer<VexaAppearance> look(appearance);
    m_refreshWork = Jobs::after(refreshDelayMs, this, [this, lib, look] {
        m_refreshWork.reset();
        if (!m_isOpen || !lib)
            return;
        takeSnapshot(lib, look);
        schedule(false);
    });
}

void SpotlightSearch::move(int rows)
{
    if (results().isEmpty())
        return;
    setIndex(m_index + rows);
}

void SpotlightSearch::choose(SoundLibrary *library, const QVariant &sound)
{
    if (sound.metaType() == QMetaType::fromType<Sound>())
        choose(library, std::optional<Sound>(sound.value<Sound>()));
    else
        choose(library, std::optional<Sound>());
}

void SpotlightSearch::choose(SoundLibrary *library, const std::optional<Sound> &sound)
{
    if (!library)
        return;
    std::optional<Sound> pick = sound;
    if (!pick) {
        if (m_index < 0 || m_index >= results().size()) {
            if (results().isEmpty() && m_searchPending && m_isOpen)
                m_chooseWhenReady = library;
            return;
        }
        pick = results().at(m_index);
    }
    m_chooseWhenReady.clear();
    library->setFolderFilter(QString());
    library->setFavoritesOnly(false);
    library->setSearch(QString());
    library->audition(pick->id());
    close();
}

bool SpotlightSearch::isTextInput(QObject *focusObject)
{
    if (!focusObject)
        return false;
    QInputMethodQueryEvent query(Qt::ImEnabled);
    QCoreApplication::sendEvent(focusObject, &query);
    return query.value(Qt::ImEnabled).toBool();
}

void SpotlightSearch::close()
{
    m_work.cancel();
    m_searchPending = false;
    m_chooseWhenReady.clear();
    m_refreshWork.cancel();
    m_refreshWork.reset();
    m_prepareWork.cancel();
    // End editing in the search field: the field gives up focus within its scope.
    if (auto *window = qobject_cast<QQuickWindow *>(QGuiApplication::focusWindow())) {
        QQuickItem *item = window->activeFocusItem();
        if (item && isTextInput(item))
            item->setFocus(false);
    }
    setOpen(false);
    m_snapshot = SearchSnapshot();
    setResults({});
    Jobs::releaseFreeMemorySoon(); // the snapshot and its prepared texts
}
