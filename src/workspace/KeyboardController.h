#pragma once
// The window's global keys: F opens the quick search, Space plays or pauses the selected sample,
// the arrow keys, Home, End, Page Up and Page Down browse the list (Left stops, Right plays from
// the trim start), and while the quick search is open Return, keypad Enter, Escape and the up and
// down arrows drive it. The item watches every key event of its window before the focused control does
// (an event filter on the window, present exactly while the item is in that window) and passes
// every key it does not own on unchanged.

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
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
    // Rows that Page Up and Page Down move: what the list shows at once.
    Q_PROPERTY(int pageRows READ pageRows WRITE setPageRows NOTIFY pageRowsChanged)
public:
    // A held arrow key that has sent no repeat for this long counts as released: the selection
    // rests, and the preview opens it.
    static constexpr int flightEndMs = 120;

    explicit KeyboardController(QQuickItem *parent = nullptr);
    ~KeyboardController() override;

    SoundLibrary *library() const { return m_library; }
    void setLibrary(SoundLibrary *l);
    SpotlightSearch *spotlight() const { return m_spotlight; }
    void setSpotlight(SpotlightSearch *s);
    VexaAppearance *appearance() const { return m_appearance; }
    void setAppearance(VexaAppearance *a);
    int pageRows() const { return m_pageRows; }
    void setPageRows(int rows);
    // True while a held arrow key moves the selection without playing each row.
    bool flying() const { return m_flying; }

    // The window whose key events are watched, or none.
    QQuickWindow *watchedWindow() const { return m_watched; }

signals:
    void libraryChanged();
    void spotlightChanged();
    void appearanceChanged();
    void pageRowsChanged();
    // The selection moved to row of the library's visible list by a key: the list shows it.
    void browsed(int row);

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Action { None, Choose, Close, Down, Up, Open, Play, Browse, Stop, Restart, Ignore, Similar, EndSimilar, TypeAhead };
    Action actionFor(const QKeyEvent *event) const;
    void perform(Action action, const QKeyEvent *event);
    void browse(int key, bool repeat);
    void endFlight();
    void watch(QQuickWindow *window);

    QPointer<SoundLibrary> m_library;
    QPointer<SpotlightSearch> m_spotlight;
    QPointer<VexaAppearance> m_appearance;
    QPointer<QQuickWindow> m_watched;
    int m_pageRows = 10;
    bool m_flying = false;
    QTimer m_flightEnd;
};
