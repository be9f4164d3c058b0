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
}

KeyboardController::~KeyboardController()
{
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
        default: return Action::None;
        }
    }

    constexpr Qt::KeyboardModifiers commandKeys =
        Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (event->modifiers() & commandKeys)
        return Action::None;
    if (SpotlightSearch::isTextInput(m_watched->focusObject()))
        return Action::None;
    if (event->isAutoRepeat())
        return Action::None;
    if (key == Qt::Key_F)
        return Action::Open;
    if (key == Qt::Key_Space && !m_library->selectedID().isEmpty())
        return Action::Play;
    return Action::None;
}

void KeyboardController::perform(Action action)
{
    switch (action) {
    case Action::None: break;
    case Action::Choose: m_spotlight->choose(m_library, std::optional<Sound>()); break;
    case Action::Close: m_spotlight->close(); break;
    case Action::Down: m_spotlight->move(+1); break;
    case Action::Up: m_spotlight->move(-1); break;
    case Action::Open: m_spotlight->open(m_library, m_appearance); break;
    case Action::Play: m_library->preview()->requestPlaybackWhenReady(); break;
    }
}

bool KeyboardController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_watched)
        return false;
    const QEvent::Type type = event->type();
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
        perform(action);
    return true;
}
