// The window's global keys on a real window under X11, driven by real key events delivered
// through the window system layer: which keys the controller takes, which it passes on to the
// focused item, and when it stays out of the way (text fields, modifiers, auto-repeat, another
// active window, after leaving the window).

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include "appearance/VexaAppearance.h"
#include "audio/PlaybackEngine.h"
#include "library/SoundLibrary.h"
#include "support/SoundLibraryPeer.h"
#include "support/TestSupport.h"
#include "workspace/KeyboardController.h"
#include "workspace/SpotlightSearch.h"

Q_IMPORT_QML_PLUGIN(QuillfenPlugin)

namespace {
const char *const kWindowQml = R"(
import QtQuick
import QtQuick.Controls
import Quillfen

Window {
    width: 360; height: 220; visible: true
    property int sinkPresses: 0
    property int shortcutHits: 0
    property alias field: field
    property alias sink: sink
    property alias keys: keys

    Item {
        id: sink
        focus: true
        width: 20; height: 20
        Keys.onPressed: (event) => { sinkPresses++; event.accepted = true }
    }
    TextField { id: field; y: 60; width: 200 }
    Shortcut { sequence: "Escape"; onActivated: shortcutHits++ }
    PlaybackKeyboard { id: keys }
}
)";

void press(QWindow *w, Qt::Key key, const QString &text, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false)
{
    QTest::simulateEvent(w, true, key, mods, text, repeat);
    QTest::simulateEvent(w, false, key, mods, text, repeat);
}
} // namespace

class TestKeyboard : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fOpensOnlyWithoutCommandModifiers_data();
    void fOpensOnlyWithoutCommandModifiers();
    void textFieldKeepsItsKeys();
    void autoRepeatPassesOn();
    void spaceNeedsASelection();
    void keysWhileOpen();
    void returnOnEmptyListStaysOpen();
    void anotherActiveWindowIsLeftAlone();
    void leavingTheWindowStopsWatching();
    void arrowsBrowseTheList_data();
    void arrowsBrowseTheList();
    void browsingKeysStayOutOfTheWay();
    void leftStopsRightRestarts();
    void heldArrowPlaysOnlyWhereReleased();

private:
    QQuickItem *item(const char *name) const { return window->property(name).value<QQuickItem *>(); }
    int sinkPresses() const { return window->property("sinkPresses").toInt(); }
    void openLibraryOf(const QStringList &paths);

    QQmlEngine *engine = nullptr;
    QQuickWindow *window = nullptr;
    KeyboardController *keys = nullptr;
    SoundLibrary *library = nullptr;
    VexaAppearance *appearance = nullptr;
    SpotlightSearch *spotlight = nullptr;
    QString wavPath;
    int round = 0;
};

void TestKeyboard::initTestCase()
{
    TestSupport::isolateHome();
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    wavPath = QDir::tempPath() + QStringLiteral("/Tone.wav");
    QVERIFY(TestSupport::writeWav(wavPath, TestSupport::sine(440, 44100, 44100 * 3), 1, 44100));
}

void TestKeyboard::init()
{
    library = new SoundLibrary(QDir::tempPath() + QStringLiteral("/keyboard-%1.json").arg(++round));
    appearance = new VexaAppearance;
    spotlight = new SpotlightSearch;
    engine = new QQmlEngine;
    engine->addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(engine);
    component.setData(kWindowQml, QUrl());
    window = qobject_cast<QQuickWindow *>(component.create());
    QVERIFY2(window, qPrintable(component.errorString()));
    keys = qobject_cast<KeyboardController *>(item("keys"));
    QVERIFY(keys);
    keys->setLibrary(library);
    keys->setSpotlight(spotlight);
    keys->setAppearance(appearance);
    QCOMPARE(keys->watchedWindow(), window);
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window));
    item("sink")->forceActiveFocus();
}

void TestKeyboard::cleanup()
{
    delete window;
    window = nullptr;
    delete engine;
    delete spotlight;
    delete appearance;
    delete library;
    Jobs::waitForIdle();
}

void TestKeyboard::openLibraryOf(const QStringList &paths)
{
    QList<Sound> sounds;
    for (const QString &p : paths)
        sounds.append(Sound(p));
    SoundLibraryPeer::setSounds(*library, sounds);
}

void TestKeyboard::fOpensOnlyWithoutCommandModifiers_data()
{
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("opens");
    QTest::newRow("F") << int(Qt::NoModifier) << "f" << true;
    QTest::newRow("F with Caps Lock") << int(Qt::NoModifier) << "F" << true;
    QTest::newRow("keypad F key") << int(Qt::KeypadModifier) << "f" << true;
    QTest::newRow("Shift-F") << int(Qt::ShiftModifier) << "F" << false;
    QTest::newRow("Ctrl-F") << int(Qt::ControlModifier) << "\x06" << false;
    QTest::newRow("Alt-F") << int(Qt::AltModifier) << "f" << false;
    QTest::newRow("Meta-F") << int(Qt::MetaModifier) << "f" << false;
}

void TestKeyboard::fOpensOnlyWithoutCommandModifiers()
{
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(bool, opens);
    openLibraryOf({"/s/Kick.wav", "/s/Snare.wav"});
    press(window, Qt::Key_F, text, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(spotlight->isOpen(), opens);
    QCOMPARE(sinkPresses(), opens ? 0 : 1); // consumed, or passed on to the focused item
    if (opens)
        QCOMPARE(spotlight->count(), 2);
}

void TestKeyboard::textFieldKeepsItsKeys()
{
    SoundLibraryPeer::setSounds(*library, {Sound(wavPath)});
    library->select(wavPath);
    QQuickItem *field = item("field");
    field->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_F);
    QTest::keyClick(window, Qt::Key_Space);
    QCOMPARE(field->property("text").toString(), QStringLiteral("f "));
    QVERIFY(!spotlight->isOpen());
    QTest::qWait(300);
    // Loaded: a request to play would have started playback by now.
    QTRY_VERIFY_WITH_TIMEOUT(!library->preview()->loading(), 20000);
    QVERIFY(!library->preview()->playing());
}

void TestKeyboard::autoRepeatPassesOn()
{
    SoundLibraryPeer::setSounds(*library, {Sound(wavPath)});
    library->select(wavPath);
    press(window, Qt::Key_F, "f", Qt::NoModifier, true);
    press(window, Qt::Key_Space, " ", Qt::NoModifier, true);
    QCOMPARE(sinkPresses(), 2);
    QVERIFY(!spotlight->isOpen());
    QTest::qWait(300);
    QTRY_VERIFY_WITH_TIMEOUT(!library->preview()->loading(), 20000);
    QVERIFY(!library->preview()->playing());
}

void TestKeyboard::spaceNeedsASelection()
{
    SoundLibraryPeer::setSounds(*library, {Sound(wavPath)});
    QTest::keyClick(window, Qt::Key_Space);
    QCOMPARE(sinkPresses(), 1);

    // Pressed at once, while the sample may still be loading: it plays when ready.
    library->select(wavPath);
    QTest::keyClick(window, Qt::Key_Space);
    QCOMPARE(sinkPresses(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(library->preview()->playing(), 10000);
    QTest::keyClick(window, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(!library->preview()->playing(), 5000);
    QCOMPARE(sinkPresses(), 1);
}

void TestKeyboard::keysWhileOpen()
{
    openLibraryOf({"/s/Kick 1.wav", "/s/Kick 2.wav", "/s/Kick 3.wav"});
    // Typed right after F, before any field has focus: the letters go into the query, and the
    // item with focus sees none of them.
    const int presses = sinkPresses();
    for (char c : {'f', 'd', 'E', 'e', 'p'})
        QTest::keyClick(window, c);
    QVERIFY(spotlight->isOpen());
    QCOMPARE(spotlight->query(), QStringLiteral("dEep"));
    QCOMPARE(sinkPresses(), presses);
    QTest::keyClick(window, Qt::Key_Escape);
    QVERIFY(!spotlight->isOpen());

    QTest::keyClick(window, Qt::Key_F);
    QVERIFY(spotlight->isOpen());
    QQuickItem *field = item("field");
    field->forceActiveFocus(); // as the overlay's search field takes focus

    QTest::keyClick(window, Qt::Key_Down);
    QCOMPARE(spotlight->index(), 1);
    for (int i = 0; i < 4; ++i)
        QTest::simulateEvent(window, true, Qt::Key_Down, Qt::NoModifier, QString(), i > 0);
    QTest::simulateEvent(window, false, Qt::Key_Down, Qt::NoModifier, QString(), false);
    QCOMPARE(spotlight->index(), 2);
    QTest::keyClick(window, Qt::Key_Up, Qt::ShiftModifier); // modifiers do not matter while open
    QCOMPARE(spotlight->index(), 1);

    // Letters, F and Space reach the search field.
    for (char c : {'k', 'f', ' ', '2'})
        QTest::keyClick(window, c);
    QCOMPARE(field->property("text").toString(), QStringLiteral("kf 2"));
    QVERIFY(spotlight->isOpen());

    QTest::keyClick(window, Qt::Key_Return);
    QCOMPARE(library->selectedID().value_or(QStringLiteral("<none>")), QStringLiteral("/s/Kick 2.wav"));
    QVERIFY(!spotlight->isOpen());
    QVERIFY(!field->hasActiveFocus()); // closing ended the editing

    QTest::keyClick(window, Qt::Key_F);
    QVERIFY(spotlight->isOpen());
    QTest::keyClick(window, Qt::Key_Down);
    QTest::keyClick(window, Qt::Key_Down);
    QTest::keyClick(window, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(library->selectedID().value_or(QStringLiteral("<none>")), QStringLiteral("/s/Kick 3.wav"));
    QVERIFY(!spotlight->isOpen());

    QTest::keyClick(window, Qt::Key_F);
    field->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_Escape);
    QVERIFY(!spotlight->isOpen());
    QVERIFY(!field->hasActiveFocus());
    QCOMPARE(window->property("shortcutHits").toInt(), 0); // Escape went to the controller
    QCOMPARE(sinkPresses(), 0);

    // Closed again: Escape is not the controller's and the window's shortcut gets it.
    QTest::keyClick(window, Qt::Key_Escape);
    QCOMPARE(window->property("shortcutHits").toInt(), 1);
}

void TestKeyboard::returnOnEmptyListStaysOpen()
{
    QTest::keyClick(window, Qt::Key_F);
    QVERIFY(spotlight->isOpen());
    QCOMPARE(spotlight->count(), 0);
    QTest::keyClick(window, Qt::Key_Return);
    QTest::keyClick(window, Qt::Key_Down);
    QVERIFY(spotlight->isOpen());
    QCOMPARE(spotlight->index(), 0);
    QCOMPARE(sinkPresses(), 0);
    QVERIFY(!library->selectedID());
}

void TestKeyboard::anotherActiveWindowIsLeftAlone()
{
    SoundLibraryPeer::setSounds(*library, {Sound(wavPath)});
    library->select(wavPath);
    QQuickWindow other;
    other.resize(200, 100);
    other.setPosition(window->position() + QPoint(400, 0));
    other.show();
    other.requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(!window->isActive());

    press(window, Qt::Key_F, "f");
    press(window, Qt::Key_Space, " ");
    QVERIFY(!spotlight->isOpen());
    QTest::qWait(500);
    QTRY_VERIFY_WITH_TIMEOUT(!library->preview()->loading(), 20000);
    QVERIFY(!library->preview()->playing());

    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_F);
    QVERIFY(spotlight->isOpen());
}

void TestKeyboard::leavingTheWindowStopsWatching()
{
    keys->setParentItem(nullptr);
    QCOMPARE(keys->watchedWindow(), nullptr);
    QTest::keyClick(window, Qt::Key_F);
    QVERIFY(!spotlight->isOpen());
    QCOMPARE(sinkPresses(), 1);

    QQuickWindow other;
    keys->setParentItem(other.contentItem());
    QCOMPARE(keys->watchedWindow(), &other);
    QTest::keyClick(window, Qt::Key_F);
    QVERIFY(!spotlight->isOpen());

    keys->setParentItem(window->contentItem());
    QCOMPARE(keys->watchedWindow(), window);
    QTest::keyClick(window, Qt::Key_F);
    QVERIFY(spotlight->isOpen());
    QTest::keyClick(window, Qt::Key_Escape);
    QVERIFY(!spotlight->isOpen());

    delete keys;
    keys = nullptr;
    QTest::keyClick(window, Qt::Key_F);
    QVERIFY(!spotlight->isOpen());
    QCOMPARE(sinkPresses(), 3);
}

void TestKeyboard::arrowsBrowseTheList_data()
{
    QTest::addColumn<int>("from"); // selected row, -1 for none
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("to");
    QTest::newRow("Down") << 4 << int(Qt::Key_Down) << 5;
    QTest::newRow("Up") << 4 << int(Qt::Key_Up) << 3;
    QTest::newRow("Up on the first row") << 0 << int(Qt::Key_Up) << 0;
    QTest::newRow("Down on the last row") << 29 << int(Qt::Key_Down) << 29;
    QTest::newRow("Down without a selection") << -1 << int(Qt::Key_Down) << 0;
    QTest::newRow("Up without a selection") << -1 << int(Qt::Key_Up) << 29;
    QTest::newRow("Page Down") << 4 << int(Qt::Key_PageDown) << 14;
    QTest::newRow("Page Down near the end") << 25 << int(Qt::Key_PageDown) << 29;
    QTest::newRow("Page Up") << 14 << int(Qt::Key_PageUp) << 4;
    QTest::newRow("Page Up near the start") << 4 << int(Qt::Key_PageUp) << 0;
    QTest::newRow("Home") << 17 << int(Qt::Key_Home) << 0;
    QTest::newRow("End") << 3 << int(Qt::Key_End) << 29;
}

void TestKeyboard::arrowsBrowseTheList()
{
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(int, to);
    QStringList paths;
    for (int i = 1; i <= 30; ++i)
        paths << QStringLiteral("/s/Kick %1.wav").arg(i, 2, 10, QLatin1Char('0'));
    openLibraryOf(paths);
    keys->setPageRows(10);
    if (from >= 0)
        library->select(paths.at(from));
    QSignalSpy browsed(keys, &KeyboardController::browsed);
    QTest::keyClick(window, Qt::Key(key));
    QCOMPARE(library->selectedID().value_or(QStringLiteral("<none>")), paths.at(to));
    QCOMPARE(browsed.count(), 1);
    QCOMPARE(browsed.at(0).at(0).toInt(), to); // the list is asked to show the row
    QCOMPARE(sinkPresses(), 0);
}

void TestKeyboard::browsingKeysStayOutOfTheWay()
{
    openLibraryOf({"/s/Kick 1.wav", "/s/Kick 2.wav", "/s/Kick 3.wav"});
    library->select(QStringLiteral("/s/Kick 2.wav"));

    // A text field being edited keeps its keys.
    QQuickItem *field = item("field");
    field->forceActiveFocus();
    for (Qt::Key k : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Home, Qt::Key_End, Qt::Key_Left, Qt::Key_Right})
        QTest::keyClick(window, k);
    QCOMPARE(library->selectedID().value_or(QStringLiteral("<none>")), QStringLiteral("/s/Kick 2.wav"));

    // With modifiers they are not the controller's either.
    item("sink")->forceActiveFocus();
    press(window, Qt::Key_Down, QString(), Qt::ShiftModifier);
    QCOMPARE(library->selectedID().value_or(QStringLiteral("<none>")), QStringLiteral("/s/Kick 2.wav"));
    QCOMPARE(sinkPresses(), 1);

    // While the quick search is open, only Up and Down move its highlight; the others reach the
    // search field, and the browser's selection stays.
    QTest::keyClick(window, Qt::Key_F);
    QVERIFY(spotlight->isOpen());
    field->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_Down);
    QCOMPARE(spotlight->index(), 1);
    QTest::keyClick(window, Qt::Key_End);
    QTest::keyClick(window, Qt::Key_Home);
    QCOMPARE(spotlight->index(), 1);
    QCOMPARE(library->selectedID().value_or(QStringLiteral("<none>")), QStringLiteral("/s/Kick 2.wav"));
}

void TestKeyboard::leftStopsRightRestarts()
{
    SoundLibraryPeer::setSounds(*library, {Sound(wavPath)});
    AudioPreview *preview = library->preview();
    // Nothing selected: the keys are passed on.
    QTest::keyClick(window, Qt::Key_Right);
    QCOMPARE(sinkPresses(), 1);

    library->select(wavPath);
    QTRY_VERIFY_WITH_TIMEOUT(preview->hasPlayer(), 10000);
    preview->setTrimStart(1.0);
    QTest::keyClick(window, Qt::Key_Right);
    QVERIFY(preview->playing());
    QCOMPARE(preview->position(), 1.0);
    QTest::keyClick(window, Qt::Key_Left);
    QVERIFY(!preview->playing());

    // Right again from elsewhere in the file starts over at the trim start, also while playing.
    preview->seek(2.5);
    QTest::keyClick(window, Qt::Key_Space);
    QVERIFY(preview->playing());
    QTest::keyClick(window, Qt::Key_Right);
    QVERIFY(preview->playing());
    QCOMPARE(preview->position(), 1.0);
    QVERIFY(preview->player()->currentTime() < 2.0);
    QTest::keyClick(window, Qt::Key_Left);
    QVERIFY(!preview->playing());
    QCOMPARE(sinkPresses(), 1);
}

void TestKeyboard::heldArrowPlaysOnlyWhereReleased()
{
    QStringList paths;
    for (int i = 0; i < 6; ++i) {
        paths << QDir::tempPath() + QStringLiteral("/Held %1.wav").arg(i);
        QFile::remove(paths.last());
        QVERIFY(QFile::copy(wavPath, paths.last()));
    }
    openLibraryOf(paths);
    AudioPreview *preview = library->preview();
    QStringList played; // the selection at each start of playback
    connect(preview, &AudioPreview::playingChanged, this, [&] {
        if (preview->playing())
            played << library->selectedID().value_or(QString());
    });

    // Auto-play off: browsing selects and stays silent.
    preview->setAutoPlay(false);
    QTest::keyClick(window, Qt::Key_Down);
    QCOMPARE(library->selectedID().value_or(QStringLiteral("<none>")), paths.at(0));
    QTRY_VERIFY_WITH_TIMEOUT(preview->hasPlayer(), 10000);
    QVERIFY(!preview->playing());

    // On: a single press plays the new row at once.
    preview->setAutoPlay(true);
    QTest::keyClick(window, Qt::Key_Down);
    QTRY_COMPARE_WITH_TIMEOUT(played, QStringList{paths.at(1)}, 10000);

    // Held: the repeats fly on without playing, or even opening, the rows they pass; the row
    // where the key comes up is opened and plays.
    played.clear();
    const int playersBefore = PlaybackEngine::liveCount();
    QTest::simulateEvent(window, true, Qt::Key_Down, Qt::NoModifier, QString(), false);
    for (int i = 0; i < 3; ++i) {
        QTest::simulateEvent(window, false, Qt::Key_Down, Qt::NoModifier, QString(), true);
        QTest::simulateEvent(window, true, Qt::Key_Down, Qt::NoModifier, QString(), true);
        QVERIFY(keys->flying());
        QVERIFY(library->browsing());
        QVERIFY(!preview->playing()); // the previous row was cut off
        QVERIFY(!preview->hasPlayer());
        QVERIFY(preview->loading());
    }
    QCOMPARE(library->selectedID().value_or(QStringLiteral("<none>")), paths.at(5));
    // Past the first press's player (it may still be on its way out), no other was made.
    QVERIFY(PlaybackEngine::liveCount() <= playersBefore + 1);
    QTest::simulateEvent(window, false, Qt::Key_Down, Qt::NoModifier, QString(), false);
    QVERIFY(!keys->flying());
    QVERIFY(!library->browsing());
    // The first press may have started its row before the repeats came; the rows passed over
    // never play, the last one does, once.
    QTRY_COMPARE_WITH_TIMEOUT(played.value(played.size() - 1), paths.at(5), 10000);
    // Its playback has started, so the release has been handled in full.
    QTRY_VERIFY_WITH_TIMEOUT(preview->playing(), 10000);
    QCOMPARE(played.count(paths.at(5)), 1);
    QVERIFY2(!played.contains(paths.at(3)) && !played.contains(paths.at(4)), qPrintable(played.join(", ")));

    // A release that never arrives (focus lost mid-hold): the flight ends by itself.
    played.clear();
    QTest::simulateEvent(window, true, Qt::Key_Up, Qt::NoModifier, QString(), false);
    QTest::simulateEvent(window, true, Qt::Key_Up, Qt::NoModifier, QString(), true);
    QCOMPARE(library->selectedID().value_or(QStringLiteral("<none>")), paths.at(3));
    QTRY_VERIFY_WITH_TIMEOUT(!keys->flying(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(played.value(played.size() - 1), paths.at(3), 10000);
    QCOMPARE(played.count(paths.at(3)), 1);

    // Auto-play off: the row where a flight rests is loaded, silent; Space in a flight plays
    // the row reached.
    preview->setAutoPlay(false);
    played.clear();
    QTest::simulateEvent(window, true, Qt::Key_Down, Qt::NoModifier, QString(), false);
    QTest::simulateEvent(window, true, Qt::Key_Down, Qt::NoModifier, QString(), true);
    QTRY_VERIFY_WITH_TIMEOUT(!keys->flying(), 5000);
    QCOMPARE(library->selectedID().value_or(QStringLiteral("<none>")), paths.at(5));
    QTRY_VERIFY_WITH_TIMEOUT(preview->hasPlayer(), 10000); // the flight's rows dropped theirs
    QVERIFY(!preview->loading());
    QVERIFY(played.isEmpty());
    QTest::simulateEvent(window, true, Qt::Key_Up, Qt::NoModifier, QString(), false);
    QTest::simulateEvent(window, true, Qt::Key_Up, Qt::NoModifier, QString(), true);
    QVERIFY(keys->flying());
    QTest::keyClick(window, Qt::Key_Space);
    QVERIFY(!keys->flying());
    QTRY_COMPARE_WITH_TIMEOUT(played, QStringList{paths.at(3)}, 10000);
    QCOMPARE(sinkPresses(), 0);
}

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
