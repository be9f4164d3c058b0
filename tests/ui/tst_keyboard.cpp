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
#include "library/SoundLibrary.h"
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
    library->setSounds(sounds);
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
    library->setSounds({Sound(wavPath)});
    library->select(wavPath);
    QQuickItem *field = item("field");
    field->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_F);
    QTest::keyClick(window, Qt::Key_Space);
    QCOMPARE(field->property("text").toString(), QStringLiteral("f "));
    QVERIFY(!spotlight->isOpen());
    QTest::qWait(300);
    QVERIFY(!library->preview()->playing());
}

void TestKeyboard::autoRepeatPassesOn()
{
    library->setSounds({Sound(wavPath)});
    library->select(wavPath);
    press(window, Qt::Key_F, "f", Qt::NoModifier, true);
    press(window, Qt::Key_Space, " ", Qt::NoModifier, true);
    QCOMPARE(sinkPresses(), 2);
    QVERIFY(!spotlight->isOpen());
    QTest::qWait(300);
    QVERIFY(!library->preview()->playing());
}

void TestKeyboard::spaceNeedsASelection()
{
    library->setSounds({Sound(wavPath)});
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
    QCOMPARE(library->selectedID(), QStringLiteral("/s/Kick 2.wav"));
    QVERIFY(!spotlight->isOpen());
    QVERIFY(!field->hasActiveFocus()); // closing ended the editing

    QTest::keyClick(window, Qt::Key_F);
    QVERIFY(spotlight->isOpen());
    QTest::keyClick(window, Qt::Key_Down);
    QTest::keyClick(window, Qt::Key_Down);
    QTest::keyClick(window, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(library->selectedID(), QStringLiteral("/s/Kick 3.wav"));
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
    QVERIFY(library->selectedID().isEmpty());
}

void TestKeyboard::anotherActiveWindowIsLeftAlone()
{
    library->setSounds({Sound(wavPath)});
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

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
