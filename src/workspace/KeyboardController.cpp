#include "workspace/KeyboardController.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickWindow>

#include "appearance/VexaAppearance.h"
#include "library/SoundLibrary.h"
#include "workspace/SpotlightSearch.h"

KeyboardController::KeyboardController(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, false);
    m_flightEnd.setSingleShot(true);
    m_flightEnd.setInterval(flightEndMs);
    connect(&m_flightEnd, &QTimer::timeout, this, &KeyboardController::endFlight);
}

void KeyboardController::setPageRows(int rows)
{
    rows = std::max(1, rows);
    if (rows == m_pageRows)
        return;
    m_pageRows = rows;
    emit pageRowsChanged();
}

KeyboardController::~KeyboardController()
{
    // A flight cut short leaves the row it reached loaded, silent.
    if (m_flying && m_library)
        m_library->endBrowsing(false);
    watch(nullptr);
}

void KeyboardController::setLibrary(SoundLibrary *l)
{
    if (l == m_library)
        return;
    m_library = l;
    emit libraryChanged();
}

void KeyboardController::setSpotlight(SpotlightSearch *s)
{
    if (s == m_spotlight)
        return;
    m_spotlight = s;
    emit spotlightChanged();
}

void KeyboardController::setAppearance(VexaAppearance *a)
{
    if (a == m_appearance)
        return;
    m_appearance = a;
    emit appearanceChanged();
}

void KeyboardController::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemSceneChange)
        watch(value.window);
    QQuickItem::itemChange(change, value);
}

void KeyboardController::watch(QQuickWindow *window)
{
    if (m_watched == window)
        return;
    if (m_watched)
        m_watched->removeEventFilter(this);
    m_watched = window;
    if (m_watched)
        m_watched->installEventFilter(this);
}

KeyboardController::Action KeyboardController::actionFor(const QKeyEvent *event) const
{
    if (!m_watched || QGuiApplication::focusWindow() != m_watched)
        return Action::None;
    if (!m_library || !m_spotlight || !m_appearance)
        return Action::None;

    const int key = event->key();
    if (m_spotlight->isOpen()) {
        switch (key) {
        case Qt::Key_Return: return Action::Choose;
        case Qt::Key_Enter: return event->modifiers() & Qt::KeypadModifier ? Action::Choose : Action::None;
        case Qt::Key_Escape: return Action::Close;
        case Qt::Key_Down: return Action::Down;
        case Qt::Key_Up: return Action::Up;
        default: break;
        }
        // Text typed before the search field has taken focus (it does one turn after the
        // overlay shows) goes into the query instead of being lost.
        if (!SpotlightSearch::isTextInput(m_watched->focusObject())
            && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            && !event->text().isEmpty() && event->text().at(0).isPrint())
            return Action::TypeAhead;
        return Action::None;
    }

    constexpr Qt::KeyboardModifiers commandKeys =
        Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (event->modifiers() & commandKeys)
        return Action::None;
    if (SpotlightSearch::isTextInput(m_watched->focusObject()))
        return Action::None;
    // A slider reached with Tab keeps its own arrow keys.
    if (QObject *focus = m_watched->focusObject(); focus && focus->inherits("QQuickSlider")
        && (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down))
        return Action::None;
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        // Held, these fly through the list: repeats move on.
        return m_library->visible().isEmpty() ? Action::None : Action::Browse;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (!m_library->selectedID())
            return Action::None;
        // A held key acts once; its repeats are swallowed so no other control moves meanwhile.
        return event->isAutoRepeat() ? Action::Ignore : key == Qt::Key_Left ? Action::Stop : Action::Restart;
    default: break;
    }
    if (event->isAutoRepeat())
        return Action::None;
    if (key == Qt::Key_F)
        return Action::Open;
    if (key == Qt::Key_Space && m_library->selectedID().has_value())
        return Action::Play;
    if (key == Qt::Key_S && m_library->selectedID().has_value())
        return Action::Similar;
    if (key == Qt::Key_Escape && !m_library->similarTo().isEmpty())
        return Action::EndSimilar;
    return Action::None;
}

void KeyboardController::perform(Action action, const QKeyEvent *event)
{
    if (m_flying && (action == Action::Stop || action == Action::Restart || action == Action::Play)) {
        // A play key during a flight acts on the row reached, loaded first.
        m_flying = false;
        m_flightEnd.stop();
        m_library->endBrowsing(false);
    }
    switch (action) {
    case Action::None: break;
    case Action::Ignore: break;
    case Action::Browse: browse(event->key(), event->isAutoRepeat()); break;
    case Action::Stop: m_library->preview()->stop(); break;
    case Action::Restart: m_library->preview()->playFromStart(); break;
    case Action::Choose: m_spotlight->choose(m_library, std::optional<Sound>()); break;
    case Action::Close: m_spotlight->close(); break;
    case Action::Down: m_spotlight->move(+1); break;
    case Action::Up: m_spotlight->move(-1); break;
    case Action::Open: m_spotlight->open(m_library, m_appearance); break;
    case Action::Play: m_library->preview()->requestPlaybackWhenReady(); break;
    case Action::Similar: m_library->showSimilar(); break;
    case Action::EndSimilar: m_library->setSimilarTo(QString()); break;
    case Action::TypeAhead: m_spotlight->setQuery(m_spotlight->query() + event->text()); break;
    }
}

void KeyboardController::browse(int key, bool repeat)
{
    const QList<Sound> &rows = m_library->visible();
    const int count = int(rows.size());
    int current = -1;
    const std::optional<QString> &selected = m_library->selectedID();
    if (selected)
        for (int i = 0; i < count && current < 0; ++i)
            if (rows.at(i).path == *selected)
                current = i;
    int target;
    switch (key) {
    case Qt::Key_Up: target = current < 0 ? count - 1 : current - 1; break;
    case Qt::Key_Down: target = current < 0 ? 0 : current + 1; break;
    case Qt::Key_PageUp: target = current < 0 ? count - 1 : current - m_pageRows; break;
    case Qt::Key_PageDown: target = current < 0 ? 0 : current + m_pageRows; break;
    case Qt::Key_Home: target = 0; break;
    default: target = count - 1; break;
    }
    target = std::clamp(target, 0, count - 1);
    const QString id = rows.at(target).path;
    if (repeat) {
        // In flight: each row shows in the preview, which opens only the row where the key
        // comes up or rests (endFlight).
        m_flying = true;
        m_flightEnd.start();
        m_library->browseTo(id);
    } else {
        m_flying = false;
        m_flightEnd.stop();
        m_library->audition(id);
    }
    emit browsed(target);
}

void KeyboardController::endFlight()
{
    if (!m_flying)
        return;
    m_flying = false;
    m_flightEnd.stop();
    if (m_library)
        m_library->endBrowsing(m_library->preview()->autoPlay());
}

bool KeyboardController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_watched)
        return false;
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyRelease) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (m_flying && !key->isAutoRepeat())
            endFlight();
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    const Action action = actionFor(key);
    if (action == Action::None)
        return false;
    // Claiming the override keeps window shortcuts from taking a key this controller owns; the
    // key then arrives as a key press.
    event->accept();
    if (type == QEvent::KeyPress)
        perform(action, key);
    return true;
}
