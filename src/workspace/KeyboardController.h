#pragma once
// The window's global keys: F opens the quick search, Space plays or pauses the selected sample,
// and while the quick search is open Return, keypad Enter, Escape and the up and down arrows
// drive it. The item watches every key event of its window before the focused control does
// (an event filter on the window, present exactly while the item is in that window) and passes
// every key it does not own on unchanged.

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

#include "appearance/VexaAppearance.h"
#include "library/SoundLibrary.h"
#include "workspace/SpotlightSearch.h"

class QKeyEvent;

class KeyboardController : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(PlaybackKeyboard)
    Q_PROPERTY(SoundLibrary *library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(SpotlightSearch *spotlight READ spotlight WRITE setSpotlight NOTIFY spotlightChanged)
    Q_PROPERTY(VexaAppearance *appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged)
public:
    explicit KeyboardController(QQuickItem *parent = nullptr);
    ~KeyboardController() override;

    SoundLibrary *library() const { return m_library; }
    void setLibrary(SoundLibrary *l);
    SpotlightSearch *spotlight() const { return m_spotlight; }
    void setSpotlight(SpotlightSearch *s);
    VexaAppearance *appearance() const { return m_appearance; }
    void setAppearance(VexaAppearance *a);

    // The window whose key events are watched, or none.
    QQuickWindow *watchedWindow() const { return m_watched; }

signals:
    void libraryChanged();
    void spotlightChanged();
    void appearanceChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Action { None, Choose, Close, Down, Up, Open, Play };
    Action actionFor(const QKeyEvent *event) const;
    void perform(Action action);
    void watch(QQuickWindow *window);

    QPointer<SoundLibrary> m_library;
    QPointer<SpotlightSearch> m_spotlight;
    QPointer<VexaAppearance> m_appearance;
    QPointer<QQuickWindow> m_watched;
};
