// The real main window (qrc:/Quillfen/Main.qml) on a library loaded from a generated document
// in a private home, driven with real mouse and key events under xcb.

#include <QAbstractItemModel>
#include <QDir>
#include <QPointer>
#include <QFile>
#include <QGuiApplication>
#include <QStyleHints>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "support/DropTargetProcess.h"
#include "support/TestSupport.h"
#include "UiHarness.h"
#include "support/XInputScript.h"
#include "library/SoundLibrary.h"
#include "ui/MotionPreference.h"

// Checks the application's main window by acting on it and then reading both its QML items, looked
// up by name, and the library state behind them. The sound files are written once before the first
// test, and their paths stay in members that the tests index by position. Each test opens its own
// window through the shared harness w, empty or filled with two folders and seven sounds, and
// cleanup closes it again. Retrying checks are used where a result may arrive after an animation
// or a scan, while plain checks state what must already hold at that moment.
Q_IMPORT_QML_PLUGIN(QuillfenPlugin)

namespace {

// Multiplies the alpha instead of replacing it: an opaque colour faded by 0.13 ends at alpha 0.13,
// one already at 0.5 would end at 0.065. The parameter is a copy, so the caller's colour stays as
// it was.
QColor faded(QColor c, double opacity)
{
    c.setAlphaF(c.alphaF() * opacity);
    return c;
}
const QColor kMint = QColor::fromRgbF(0.38f, 0.92f, 0.78f);
// Far from mint in every channel (red 0.9 against 0.38), so an item that follows the wrong colour
// cannot pass sameColor by accident.
const QColor kCustomAccent = QColor::fromRgbF(0.9f, 0.3f, 0.2f);

bool sameColor(const QColor &a, const QColor &b)
{
    // The tolerance absorbs rounding to 8-bit channels, where one step is 1/255, about 0.004.
    // Alpha is compared too, so the same hue at another strength counts as a different colour.
    return qAbs(a.redF() - b.redF()) < 0.01 && qAbs(a.greenF() - b.greenF()) < 0.01
        && qAbs(a.blueF() - b.blueF()) < 0.01 && qAbs(a.alphaF() - b.alphaF()) < 0.01;
}

} // namespace

// Qt Test runs the private slots in the order declared here. It treats initTestCase and cleanup
// specially, and pairs a slot with the one of the same name ending in _data, which supplies its
// rows.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void opensAtDefaultSizeWithMinimum();
    void emptyStates_data();
    void emptyStates();
    void scanningDisablesAddAndRescan();
    void closeButtonsFromTwoTabs();
    void favoritesSwitch();
    void alertClearsMessage();
    void accentFollowsAppearanceButNotWindowDecorations();
    void rowClickEndsEditingThenSelects();
    void heldArrowKeepsOnePreviewPanel();
    void removeFolderFromContextMenu();
    void offlineFolderAndItsRowsAreDimmed();
    void folderDroppedFromAnotherProgram_data();
    void folderDroppedFromAnotherProgram();
    void glassButtonMotion();
    void screenshot();

private:
    enum Fixture { Empty, Filled };
    void open(Fixture fixture);
    void click(QQuickItem *target, Qt::MouseButton button = Qt::LeftButton);

    QString m_home;
    // Index 0 is Drums and index 1 is Pads; the tests rely on these positions.
    QStringList m_folders;
    // In creation order: 0 to 3 are the Drums sounds, 4 to 6 the Pads sounds, so at(4) is Pad
    // Warm.
    QList<Sound> m_sounds;
    UiHarness::MainWindow w;
};

void MainWindowTest::initTestCase()
{
    // Has to come first, because the sample folders are created below the path it returns.
    m_home = TestSupport::isolateHome();
    // Two folders of real WAV files (rescans find them); three of the seven are favourites.
    const QStringList names[2] = {{"Kick 01", "Kick 02", "Snare Tight", "Hat Open"}, {"Pad Warm", "Pad Airy", "Drone Low"}};
    const char *folderNames[2] = {"Drums", "Pads"};
    for (int f = 0; f < 2; ++f) {
        const QString dir = m_home + "/samples/" + folderNames[f];
        QVERIFY(QDir().mkpath(dir));
        m_folders.append(dir);
        for (const QString &n : names[f]) {
            const QString path = dir + "/" + n + ".wav";
            QVERIFY(TestSupport::writeWav(path, TestSupport::sine(220, 22050, 2205), 1, 22050));
            Sound s(path);
            // Picks Kick 01, Kick 02 and Pad Airy. Drone Low must stay out: emptyStates combines
            // the favourites filter with a search for it to get an empty list.
            s.favorite = n.startsWith("Kick") || n == "Pad Airy";
            m_sounds.append(s);
        }
    }
}

// A failing QVERIFY returns from this helper only, not from the test that called it. Callers
// therefore ask currentTestFailed() before they touch w.window or w.library.
void MainWindowTest::open(Fixture fixture)
{
    QVERIFY(fixture == Filled ? w.open(m_folders, m_sounds) : w.open());
}

void MainWindowTest::cleanup()
{
    // Qt Test calls cleanup after every test function and every data row, also after a failed one,
    // so no window carries over into the next.
    w.close();
}

// A failure in here marks the test as failed but does not stop the caller, whose next lines still
// run.
void MainWindowTest::click(QQuickItem *target, Qt::MouseButton button)
{
    // Lookups such as closeButtonOf return null when nothing matches; this turns that into a
    // failed check instead of a null dereference.
    QVERIFY(target);
    // Moving the pointer can change hover state and so let QML destroy the item. The QPointer
    // turns null in that case, where the raw pointer would dangle.
    const QPointer<QQuickItem> guard(target);
    QVERIFY(w.pointerAway(target));
    QVERIFY2(guard, "the item went while the pointer moved away");
    w.clickOnce(target, button);
}

void MainWindowTest::opensAtDefaultSizeWithMinimum()
{
    open(Empty);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(w.window->size(), QSize(1120, 720));
    QCOMPARE(w.window->minimumSize(), QSize(760, 480));
    QCOMPARE(w.window->title(), QStringLiteral("Quillfen"));
}

void MainWindowTest::emptyStates_data()
{
    // The fixture travels as an int and is cast back to Fixture in emptyStates.
    QTest::addColumn<int>("fixture");
    QTest::addColumn<bool>("favoritesOnly");
    QTest::addColumn<QString>("listText");   // empty: the list shows rows
    QTest::addColumn<bool>("noFoldersShown");
    QTest::addColumn<QString>("count");
    QTest::addColumn<bool>("rescanEnabled");

    QTest::newRow("no folders") << int(Empty) << false << "Add a folder to get started." << true << "0 samples" << false;
    // Without folders the hint to add one takes precedence over "No matching samples.", even with
    // the favourites filter on.
    QTest::newRow("no folders, favourites") << int(Empty) << true << "Add a folder to get started." << true << "0 samples" << false;
    QTest::newRow("filled") << int(Filled) << false << QString() << false << "7 samples" << true;
    QTest::newRow("filled, favourites") << int(Filled) << true << QString() << false << "3 samples" << true;
}

void MainWindowTest::emptyStates()
{
    QFETCH(int, fixture);
    QFETCH(bool, favoritesOnly);
    QFETCH(QString, listText);
    QFETCH(bool, noFoldersShown);
    QFETCH(QString, count);
    QFETCH(bool, rescanEnabled);

    open(Fixture(fixture));
    w.library->setFavoritesOnly(favoritesOnly);
    // Waiting for the count first lets the new filter reach the view before the other items are
    // read.
    QTRY_COMPARE(w.item("sampleCount")->property("text").toString(), count);

    QQuickItem *emptyText = w.item("emptyListText");
    QVERIFY(emptyText);
    // An empty listText in the data row means that rows are expected, so the hint has to be
    // hidden.
    QTRY_COMPARE(emptyText->isVisible(), !listText.isEmpty());
    if (!listText.isEmpty())
        QCOMPARE(emptyText->property("text").toString(), listText);
    else
        QTRY_VERIFY(w.visibleItem("iconTile") != nullptr); // rows are drawn
    QCOMPARE(w.item("noFoldersText")->isVisible(), noFoldersShown);
    QCOMPARE(w.items("folderItem").size(), noFoldersShown ? 0 : 2);
    QCOMPARE(w.item("rescanButton")->isEnabled(), rescanEnabled);
    QVERIFY(w.item("addFolderButton")->isEnabled());
    QVERIFY(!w.item("scanSpinner")->isVisible());
    QVERIFY(w.item("emptyPreview") && w.item("emptyPreview")->isVisible());

    // Favourites that leave nothing while folders exist.
    if (fixture == Filled) {
        // The three filters add up: Pads leaves three sounds, favourites leaves only Pad Airy, and
        // the search for "Drone" fits only Drone Low, which is no favourite. Nothing remains,
        // though folders exist.
        w.library->setFolderFilter(m_folders.at(1));
        w.library->setFavoritesOnly(true);
        w.library->setSearch(QStringLiteral("Drone"));
        QTRY_VERIFY(emptyText->isVisible());
        QCOMPARE(emptyText->property("text").toString(), QStringLiteral("No matching samples."));
        QCOMPARE(w.item("sampleCount")->property("text").toString(), QStringLiteral("0 samples"));
    }
}

void MainWindowTest::scanningDisablesAddAndRescan()
{
    open(Filled);
    if (QTest::currentTestFailed())
        return;
    QQuickItem *add = w.item("addFolderButton");
    QQuickItem *rescan = w.item("rescanButton");
    QVERIFY(add->isEnabled() && rescan->isEnabled());
    // The controls as the scan starts: a scan of seven files can be over within the click's own
    // turn of the event loop.
    QQuickItem *spinner = w.item("scanSpinner");
    // Each flag starts at the value that would fail the checks below, so a handler that never ran
    // cannot pass for a correct result.
    bool started = false, addDuring = true, rescanDuring = true, spinnerDuring = false;
    // Context object of the connection. Declared after the variables the lambda captures by
    // reference, it is destroyed before them, which cuts the connection while they are still
    // valid.
    QObject watch;
    connect(w.library, &SoundLibrary::scanningChanged, &watch, [&] {
        // The signal also fires when scanning ends. Only the first change to scanning is recorded,
        // so a later one cannot overwrite the readings.
        if (!w.library->scanning() || started)
            return;
        started = true;
        addDuring = add->isEnabled();
        rescanDuring = rescan->isEnabled();
        spinnerDuring = spinner->isVisible();
    });
    click(rescan);
    // The click may return before the scan begins, so the readings are valid only once started is
    // set.
    QTRY_VERIFY(started);
    QVERIFY(!addDuring);
    QVERIFY(!rescanDuring);
    QVERIFY(spinnerDuring);
    QTRY_VERIFY_WITH_TIMEOUT(!w.library->scanning(), 20000);
    QVERIFY(add->isEnabled());
    QVERIFY(rescan->isEnabled());
    QVERIFY(!w.item("scanSpinner")->isVisible());
    // The rescan reads the real files on disk and must neither lose a sound nor list one twice.
    QCOMPARE(w.library->soundCount(), 7);
}

void MainWindowTest::closeButtonsFromTwoTabs()
{
    open(Filled);
    if (QTest::currentTestFailed())
        return;
    auto titles = [this] {
        QStringList t;
        for (QQuickItem *chip : w.items("tabChip"))
            t.append(chip->property("title").toString());
        return t;
    };
    // Chips fade in and slide; click them once they have settled side by side.
    auto settled = [this] { return !w.tabChipsAtRest().isEmpty(); };
    // Counts visible buttons only, since a chip can hold a close button that is hidden, as with a
    // single tab.
    auto visibleCloseButtons = [this] {
        int n = 0;
        for (QQuickItem *b : w.items("tabCloseButton"))
            n += b->isVisible();
        return n;
    };
    QCOMPARE(titles(), QStringList{"Library"});
    // The last remaining tab cannot be closed, so it offers no button.
    QCOMPARE(visibleCloseButtons(), 0);

    click(w.item("newTabButton"));
    QTRY_COMPARE(titles(), (QStringList{"Library", "Tab 2"}));
    QCOMPARE(visibleCloseButtons(), 2);

    QTest::keyClick(w.window, Qt::Key_T, Qt::ControlModifier);
    QTRY_COMPARE(titles(), (QStringList{"Library", "Tab 2", "Tab 3"}));
    QCOMPARE(visibleCloseButtons(), 3);
    QTRY_VERIFY(settled());
    QObject *tabs = w.store("workspaceTabs");
    QCOMPARE(tabs->property("count").toInt(), 3);

    // Goes from the button two parents up to its chip and compares the title there. A change to
    // the nesting inside the chip breaks this lookup.
    auto closeButtonOf = [this](const QString &title) -> QQuickItem * {
        for (QQuickItem *b : w.items("tabCloseButton"))
            if (b->parentItem()->parentItem()->property("title").toString() == title)
                return b;
        return nullptr;
    };
    // Close the active Tab 3, then Tab 2: one tab left, no close button.
    click(closeButtonOf("Tab 3"));
    QTRY_COMPARE(titles(), (QStringList{"Library", "Tab 2"}));
    const auto *tabRows = qobject_cast<QAbstractItemModel *>(tabs->property("tabs").value<QObject *>());
    // Closing the active last tab must activate its left neighbour: row 1 of the model is now Tab
    // 2.
    QCOMPARE(tabs->property("active").toString(), TestSupport::modelRows(tabRows).value(1).value("tabId").toString());
    // The remaining chips may move after a removal, and a click aimed at a moving button could
    // miss it.
    QTRY_VERIFY(settled());
    click(closeButtonOf("Tab 2"));
    QTRY_COMPARE(titles(), QStringList{"Library"});
    QTRY_COMPARE(visibleCloseButtons(), 0);
}

void MainWindowTest::favoritesSwitch()
{
    open(Filled);
    if (QTest::currentTestFailed())
        return;
    QQuickItem *highlight = w.item("activeTab");
    QQuickItem *all = w.item("allSegment");
    QQuickItem *favorites = w.item("favoritesSegment");
    QVERIFY(highlight && all && favorites);
    QCOMPARE(highlight->x(), all->x());

    click(favorites);
    QVERIFY(w.library->favoritesOnly());
    QCOMPARE(w.library->visibleCount(), 3); // the list changes at once
    // The library has changed already, while the highlight may still be sliding to its segment, so
    // its position is polled.
    QTRY_COMPARE(highlight->x(), favorites->x());
    QTRY_COMPARE(w.item("sampleCount")->property("text").toString(), QStringLiteral("3 samples"));
    // Only favourites are listed, each with its star.
    QTRY_COMPARE(w.items("favoriteStar").size() > 0, true);
    // Three visible stars for three listed rows; star items that exist but are hidden do not
    // count.
    int shownStars = 0;
    for (QQuickItem *s : w.items("favoriteStar"))
        shownStars += s->isVisible();
    QCOMPARE(shownStars, 3);

    // The segment selects a mode and does not toggle it: a second click must not turn the filter
    // off.
    click(favorites); // the active segment again: nothing visible changes
    QVERIFY(w.library->favoritesOnly());
    QCOMPARE(w.library->visibleCount(), 3);

    click(all);
    QVERIFY(!w.library->favoritesOnly());
    QTRY_COMPARE(highlight->x(), all->x());
    QCOMPARE(w.library->visibleCount(), 7);
}

void MainWindowTest::alertClearsMessage()
{
    open(Empty);
    if (QTest::currentTestFailed())
        return;
    // Looked up as a plain QObject because a popup is not itself a visual item; its text and
    // button are items and are found in the item tree.
    QObject *alert = w.window->findChild<QObject *>(QStringLiteral("messageAlert"));
    QVERIFY(alert);
    QVERIFY(!alert->property("visible").toBool());

    // The second round shows that the alert opens again after being dismissed. The number in the
    // message differs, so text left over from the first round would be noticed.
    for (int round = 0; round < 2; ++round) {
        w.library->setMessage(QStringLiteral("Could not read folder %1.").arg(round));
        QTRY_VERIFY(alert->property("opened").toBool());
        QQuickItem *alertText = w.item("messageText");
        QVERIFY(alertText);
        QCOMPARE(alert->property("title").toString(), QStringLiteral("Quillfen"));
        QCOMPARE(alertText->property("text").toString(), QStringLiteral("Could not read folder %1.").arg(round));
        // The OK button of the dialog's box.
        QQuickItem *ok = nullptr;
        // Depth-first walk over the visual tree. The class test is needed because the label inside
        // a button can carry the same "OK" text, and it is the button that is wanted.
        QList<QQuickItem *> stack{w.root()};
        while (!stack.isEmpty() && !ok) {
            QQuickItem *i = stack.takeLast();
            if (i->isVisible() && i->inherits("QQuickAbstractButton") && i->property("text").toString() == QLatin1String("OK"))
                ok = i;
            stack.append(i->childItems());
        }
        QVERIFY(ok);
        click(ok);
        // Clearing the message and hiding the dialog are waited for separately, since the dialog
        // may still be closing. The next round needs it fully gone.
        QTRY_COMPARE(w.library->message(), QString());
        QTRY_VERIFY(!alert->property("visible").toBool());
    }

    // Escape dismisses it too, and also clears the message.
    w.library->setMessage(QStringLiteral("WAV exported successfully."));
    QTRY_VERIFY(alert->property("opened").toBool());
    QTest::keyClick(w.window, Qt::Key_Escape);
    QTRY_COMPARE(w.library->message(), QString());
}

void MainWindowTest::accentFollowsAppearanceButNotWindowDecorations()
{
    open(Filled);
    if (QTest::currentTestFailed())
        return;
    QObject *appearance = w.store("appearance");
    QVERIFY(appearance);
    // Called by name because only a QObject pointer is at hand. invokeMethod returns false if no
    // method matches, so a renamed method fails here.
    QVERIFY(QMetaObject::invokeMethod(appearance, "setColor", Q_ARG(QColor, kCustomAccent)));
    QTRY_VERIFY(sameColor(w.window->property("accent").value<QColor>(), kCustomAccent));

    // Contained views follow the accent.
    QQuickItem *fill = nullptr;
    for (QQuickItem *f : w.items("prominentFill"))
        if (f->isVisible())
            fill = f;
    QVERIFY(fill);
    // The fill is the accent at 86 percent opacity, so both its hue and its alpha have to match.
    QVERIFY(sameColor(fill->property("color").value<QColor>(), faded(kCustomAccent, 0.86)));

    // The window's own decorations keep the default mint.
    QQuickItem *logo = w.item("logoTile");
    QVERIFY(sameColor(logo->property("endColor").value<QColor>(), faded(kMint, 0.45)));
    QVERIFY(sameColor(w.item("windowBackground")->property("bottomGlowColor").value<QColor>(), faded(kMint, 0.1)));
    QQuickItem *libraryItem = w.item("libraryItem");
    QVERIFY(libraryItem->property("active").toBool());
    QVERIFY(sameColor(libraryItem->property("textColor").value<QColor>(), kMint));
    QVERIFY(sameColor(libraryItem->property("fillColor").value<QColor>(), faded(kMint, 0.13)));
    QVERIFY(sameColor(w.item("emptyPreviewIcon")->property("color").value<QColor>(), kMint));

    // A selected row carries the accent; an active folder item stays mint.
    w.library->setFolderFilter(m_folders.at(0));
    w.library->select(m_sounds.at(0).path);
    QTRY_VERIFY(w.visibleItem("iconTile"));
    QQuickItem *selectedTile = nullptr;
    for (QQuickItem *tile : w.items("iconTile")) {
        // The icon tile sits two levels below its row, and the row holds the selected and path
        // properties.
        QQuickItem *row = tile->parentItem()->parentItem();
        if (row->property("selected").toBool())
            selectedTile = tile;
    }
    QVERIFY(selectedTile);
    QVERIFY(sameColor(selectedTile->property("color").value<QColor>(), faded(kCustomAccent, 0.12)));
    QQuickItem *activeFolder = nullptr;
    for (QQuickItem *f : w.items("folderItem"))
        if (f->property("active").toBool())
            activeFolder = f;
    QVERIFY(activeFolder);
    QVERIFY(sameColor(activeFolder->property("textColor").value<QColor>(), kMint));

    // Background colour follows the appearance store as well.
    const QColor bg = QColor::fromRgbF(0.2f, 0.1f, 0.1f);
    QVERIFY(QMetaObject::invokeMethod(appearance, "setBackground", Q_ARG(QColor, bg)));
    QTRY_VERIFY(sameColor(w.item("windowBackground")->property("color").value<QColor>(), bg));
    QVERIFY(QMetaObject::invokeMethod(appearance, "applyTheme", Q_ARG(QString, QStringLiteral("Midnight"))));
}

void MainWindowTest::rowClickEndsEditingThenSelects()
{
    open(Filled);
    if (QTest::currentTestFailed())
        return;
    // A throwaway text field in the real window stands for any editor that has focus when a row is
    // clicked.
    QQmlComponent fieldComponent(w.engine);
    fieldComponent.setData("import QtQuick\nTextInput { width: 120; height: 24; text: 'tags' }", QUrl());
    QQuickItem *field = qobject_cast<QQuickItem *>(fieldComponent.create());
    QVERIFY(field);
    // The string form of the signal is used because only a QQuickItem pointer is at hand, which
    // does not declare editingFinished.
    QSignalSpy finished(field, SIGNAL(editingFinished()));
    // Sets the visual parent only. The object created by the component still belongs to this test,
    // which is why it is deleted at the end.
    field->setParentItem(w.window->contentItem());
    field->forceActiveFocus();
    QVERIFY(field->hasActiveFocus());

    QTRY_VERIFY(w.visibleItem("iconTile"));
    QQuickItem *row = w.visibleItem("iconTile")->parentItem()->parentItem();
    // Remembered before the click, so that the selection is compared with the path the row had
    // when it was aimed at.
    const QString path = row->property("path").toString();
    QVERIFY(!path.isEmpty());
    click(row);
    QVERIFY(!field->hasActiveFocus());
    // Exactly one signal: editing must end when focus is lost, and must not be reported twice.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(w.library->selectedID().value_or(QStringLiteral("<none>")), path);
    QTRY_VERIFY(row->property("selected").toBool());
    delete field;
}

// The panel of the selection: the one panel whose sample is the selected one (others may still
// be fading out).
static QQuickItem *currentPanel(const QList<QQuickItem *> &panels)
{
    QQuickItem *found = nullptr;
    for (QQuickItem *p : panels)
        if (p->property("current").toBool()) {
            if (found)
                return nullptr;
            found = p;
        }
    return found;
}

void MainWindowTest::heldArrowKeepsOnePreviewPanel()
{
    open(Filled);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY(w.visibleItem("iconTile"));
    const QList<Sound> rows = w.library->visible();
    // The test walks rows 0 to 4, so five are needed.
    QVERIFY(rows.size() >= 5);
    // Gives an empty string unless the panel holds exactly one name item, so a missing or doubled
    // label fails the comparison.
    const auto shownName = [](QQuickItem *panel) {
        QList<QQuickItem *> names;
        UiHarness::collect(panel, QStringLiteral("sampleName"), names);
        return names.size() == 1 ? names.first()->property("text").toString() : QString();
    };
    const auto panel = [&] { return currentPanel(w.items("previewPanel")); };

    // A press of its own: a panel for that sample.
    QTest::keyClick(w.window, Qt::Key_Down);
    // With nothing selected yet, Down selects the first row.
    QCOMPARE(w.library->selectedID().value_or(QString()), rows.at(0).path);
    QQuickItem *first = panel();
    QVERIFY(first);
    QCOMPARE(shownName(first), rows.at(0).name());

    // Held: the key's first press is one of its own too; the panel it makes follows each row
    // its repeats pass over.
    QPointer<QQuickItem> previous = first;
    // keyClick would send the release as well. simulateEvent sends the press alone; its last
    // argument marks a press as auto-repeat, false here and true in the loop below.
    QTest::simulateEvent(w.window, true, Qt::Key_Down, Qt::NoModifier, QString(), false);
    QQuickItem *held = panel();
    QVERIFY(held);
    QVERIFY(held != previous.data());
    QCOMPARE(shownName(held), rows.at(1).name());
    for (int i = 2; i <= 4; ++i) {
        QTest::simulateEvent(w.window, true, Qt::Key_Down, Qt::NoModifier, QString(), true);
        QCOMPARE(w.library->selectedID().value_or(QString()), rows.at(i).path);
        // Same pointer, new name: the repeats must update the held panel and not create one for
        // each row.
        QCOMPARE(panel(), held);
        QCOMPARE(shownName(held), rows.at(i).name());
    }
    QTest::simulateEvent(w.window, false, Qt::Key_Down, Qt::NoModifier, QString(), false);
    // The row it rests on is loaded into the same panel.
    QTRY_VERIFY_WITH_TIMEOUT(w.library->preview()->hasPlayer(), 20000);
    QCOMPARE(panel(), held);
    QCOMPARE(shownName(held), rows.at(4).name());

    // The next press of its own gets a new panel again.
    QPointer<QQuickItem> before = held;
    QTest::keyClick(w.window, Qt::Key_Up);
    QCOMPARE(w.library->selectedID().value_or(QString()), rows.at(3).path);
    QVERIFY(panel());
    QVERIFY(panel() != before.data());
    QCOMPARE(shownName(panel()), rows.at(3).name());
}

void MainWindowTest::removeFolderFromContextMenu()
{
    open(Filled);
    if (QTest::currentTestFailed())
        return;
    // The folder about to be removed is also the active filter, so removal is tested while the
    // list depends on it.
    w.library->setFolderFilter(m_folders.at(1));
    QTRY_COMPARE(w.library->visibleCount(), 3);
    QQuickItem *pads = nullptr;
    for (QQuickItem *f : w.items("folderItem"))
        if (f->property("title").toString() == QLatin1String("Pads"))
            pads = f;
    QVERIFY(pads);
    click(pads, Qt::RightButton);
    QQuickItem *remove = nullptr;
    // The assignment is evaluated again at each retry, so remove ends up pointing at the item once
    // the menu is open.
    QTRY_VERIFY((remove = w.visibleItem("removeFolderItem")) != nullptr);
    QCOMPARE(remove->property("text").toString(), QStringLiteral("Remove from library"));
    click(remove);
    QTRY_COMPARE(w.library->folders(), QStringList{m_folders.at(0)});
    QTRY_VERIFY_WITH_TIMEOUT(!w.library->scanning(), 20000);
    QTRY_COMPARE(w.items("folderItem").size(), 1);
}

void MainWindowTest::offlineFolderAndItsRowsAreDimmed()
{
    const QString pads = m_folders.at(1), away = pads + QStringLiteral(" (unplugged)");
    // Renamed before the window opens, so the library finds the folder missing as it loads.
    QVERIFY(QDir().rename(pads, away));
    struct Back {
        QString from, to;
        // Runs on every way out, including the early return of a failed check. The tests that
        // follow need the Pads files back in place.
        ~Back() { QDir().rename(from, to); }
    } back{away, pads};
    open(Filled);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(w.library->offlineFolders(), QStringList{pads});
    QQuickItem *padsItem = nullptr, *drumsItem = nullptr;
    // The conditional yields one of the two pointers as the target of the assignment: Pads goes to
    // padsItem, anything else to drumsItem.
    for (QQuickItem *f : w.items("folderItem"))
        (f->property("title").toString() == QLatin1String("Pads") ? padsItem : drumsItem) = f;
    QVERIFY(padsItem && drumsItem);
    QVERIFY(padsItem->opacity() < 0.6);
    QCOMPARE(drumsItem->opacity(), 1.0);

    // The tooltip is recognised by its text among the visible items; the folder item itself is
    // excluded in case it exposes the same text.
    const auto offlineTip = [&]() -> QQuickItem * {
        for (QQuickItem *i : w.items(QString()))
            if (i->isVisible() && i->property("text").toString() == QLatin1String("Offline") && i != padsItem)
                return i;
        return nullptr;
    };
    QVERIFY(!offlineTip());
    QTest::mouseMove(w.window, padsItem->mapToScene(QPointF(padsItem->width() / 2, padsItem->height() / 2)).toPoint());
    QTRY_VERIFY(offlineTip());

    // Rows of the offline folder are dimmed, the others not; all are still listed.
    QTRY_VERIFY(w.visibleItem("iconTile"));
    int dimmed = 0, plain = 0;
    for (QQuickItem *tile : w.items("iconTile")) {
        QQuickItem *row = tile->parentItem()->parentItem();
        // The slash keeps out folders that merely begin with the same name, such as "Pads
        // (unplugged)".
        const bool inPads = row->property("path").toString().startsWith(pads + QLatin1Char('/'));
        // Compares two booleans, so it fails both for an undimmed Pads row and for a dimmed Drums
        // row.
        QCOMPARE(row->opacity() < 0.6, inPads);
        ++(inPads ? dimmed : plain);
    }
    // Without this the loop would also pass if rows of only one kind had been drawn.
    QVERIFY(dimmed > 0 && plain > 0);

    // Its rows cannot be shown in the file manager; the row's menu says why.
    QQuickItem *offlineRow = nullptr;
    for (QQuickItem *tile : w.items("iconTile")) {
        QQuickItem *row = tile->parentItem()->parentItem();
        if (row->isVisible() && row->property("path").toString().startsWith(pads + QLatin1Char('/')))
            offlineRow = row;
    }
    QVERIFY(offlineRow);
    click(offlineRow, Qt::RightButton);
    QQuickItem *show = nullptr;
    QTRY_VERIFY((show = w.visibleItem("showInFileManagerItem")) != nullptr);
    QCOMPARE(show->property("text").toString(), QStringLiteral("Show in file manager"));
    click(show);
    QTRY_COMPARE(w.library->message(), QStringLiteral("The folder of this sample is not available."));
}

void MainWindowTest::folderDroppedFromAnotherProgram_data()
{
    QTest::addColumn<bool>("withFolder");
    QTest::newRow("a folder and a file") << true;
    QTest::newRow("a file alone") << false;
}

// A folder dragged from another program (a drag source in its own process, offering copy, move
// and link as file managers do) is added and scanned; a drag without a folder is refused.
void MainWindowTest::folderDroppedFromAnotherProgram()
{
    QFETCH(bool, withFolder);
    open(Empty);
    if (QTest::currentTestFailed())
        return;
    const QString drums = m_folders.at(0);
    // The file lies inside the folder. When both are dropped, the folder comes first and the file
    // must not be counted a second time.
    QList<QUrl> urls{QUrl::fromLocalFile(drums + QStringLiteral("/Kick 01.wav"))};
    if (withFolder)
        urls.prepend(QUrl::fromLocalFile(drums));
    QQuickItem *dropArea = w.item("folderDropArea"), *highlight = w.item("folderDropHighlight");
    QVERIFY(dropArea && highlight);
    QSignalSpy entered(dropArea, SIGNAL(entered(QQuickDragEvent*)));
    // A misspelt signature would leave the spy at zero for good; this reports it at once and not
    // as a drag that never enters.
    QVERIFY(entered.isValid());

    // Beside the window, so that the source's own window is not under the drop point.
    DropTargetProcess source;
    const QRect frame = w.window->frameGeometry();
    QVERIFY(source.start(QRect(frame.right() + 40, frame.top() + 40, 200, 150), urls));
    QVERIFY(source.waitReady());
    const QPoint from = source.window().center();
    const QPoint aim = w.window->mapToGlobal(QPoint(w.window->width() / 2, w.window->height() / 2));
    XInputScript script;
    // The 12-pixel move exceeds Qt's default drag distance of 10 and so starts the drag. Stopping
    // 10 pixels short of the aim leaves one more move inside the window. The button is to be
    // released only once the highlight shows; for a file alone no highlight is expected, so that
    // condition holds at once.
    script.then(XInputScript::moveTo(from))
        .then({QStringLiteral("mousedown"), QStringLiteral("1")})
        .then(XInputScript::moveTo(from + QPoint(12, 0)))
        .then(XInputScript::moveTo((from + aim) / 2))
        .then(XInputScript::moveTo(aim - QPoint(10, 0)), [&] { return entered.count() > 0; }, QStringLiteral("the drag to enter"))
        .then(XInputScript::moveTo(aim), [&] { return !withFolder || highlight->isVisible(); }, QStringLiteral("the drop highlight"))
        .then({QStringLiteral("mouseup"), QStringLiteral("1")}, [&] { return !source.events(QStringLiteral("dragged")).isEmpty(); },
              QStringLiteral("the drag to end"))
        .finally({QStringLiteral("mouseup"), QStringLiteral("1")});
    script.start(30000);
    QTRY_VERIFY_WITH_TIMEOUT(script.finished(), 90000);
    QVERIFY2(script.succeeded(), qPrintable(script.failure()));

    // The outcome as the source process saw it, which shows what the window answered to the drag.
    const QString action = source.events(QStringLiteral("dragged")).constFirst().value(QStringLiteral("action")).toString();
    QVERIFY(!highlight->isVisible());
    if (!withFolder) {
        QCOMPARE(action, QStringLiteral("ignore"));
        QVERIFY(w.library->folders().isEmpty());
        return;
    }
    // The source offers move as well, but accepting that would tell it that the originals may be
    // removed.
    QCOMPARE(action, QStringLiteral("copy"));
    QTRY_COMPARE(w.library->folders(), QStringList{drums});
    // Four is the number of files in Drums.
    QTRY_VERIFY_WITH_TIMEOUT(!w.library->scanning() && w.library->soundCount() == 4, 30000);
}

void MainWindowTest::glassButtonMotion()
{
    open(Filled);
    if (QTest::currentTestFailed())
        return;
    // Fetches the instance that the window's own QML uses, so changing it here affects the button
    // under test.
    auto *motion = w.engine->singletonInstance<MotionPreference *>(qmlTypeId("Quillfen", 1, 0, "MotionPreference"));
    QVERIFY(motion);
    QQuickItem *button = w.item("customizeButton");
    QVERIFY(button);
    const QPoint inside = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
    // Near the bottom left corner, away from the button.
    const QPoint outside(5, w.window->height() - 5);

    motion->setReduceMotion(false);
    QTest::mouseMove(w.window, outside);
    QTRY_COMPARE(button->scale(), 1.0);
    QTest::mouseMove(w.window, inside);
    // Scale and opacity are animated values, hence the retries and the small tolerances.
    QTRY_VERIFY(qAbs(button->scale() - 1.035) < 0.002);
    QTest::mousePress(w.window, Qt::LeftButton, {}, inside);
    QTRY_VERIFY(qAbs(button->scale() - 0.96) < 0.002);
    QTRY_VERIFY(qAbs(button->opacity() - 0.78) < 0.005);
    // Leaving before the release cancels the press, so the button returns to rest without being
    // clicked.
    QTest::mouseMove(w.window, outside);
    QTest::mouseRelease(w.window, Qt::LeftButton, {}, outside);
    QTRY_COMPARE(button->scale(), 1.0);

    // Reduce motion: no scale at all, but the press still dims at once.
    motion->setReduceMotion(true);
    QTest::mouseMove(w.window, inside);
    // Proves that the hover arrived; otherwise an unchanged scale could simply mean that the
    // pointer missed the button.
    QTRY_VERIFY(button->property("hovered").toBool());
    QCOMPARE(w.framesUntilQuiet(300, 5000), 0);
    QCOMPARE(button->scale(), 1.0);
    QTest::mousePress(w.window, Qt::LeftButton, {}, inside);
    // Checked without waiting and without tolerance, as is the opacity: with reduced motion the
    // final values must stand as soon as the event is handled.
    QCOMPARE(button->scale(), 1.0);
    QCOMPARE(button->opacity(), 0.78);
    QTest::mouseMove(w.window, outside);
    QTest::mouseRelease(w.window, Qt::LeftButton, {}, outside);
    QCOMPARE(button->opacity(), 1.0);
    motion->setReduceMotion(false);
}

void MainWindowTest::screenshot()
{
    open(Filled);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(w.showSelected(m_sounds.at(4).path));
    QCOMPARE(w.framesUntilQuiet(300, 5000), 0);
    const QImage shot = w.grab();
    // The image is in device pixels: at a ratio of 2 it measures 2240 by 1440, which divides back
    // to 1120 by 720.
    QCOMPARE(shot.size() / shot.devicePixelRatio(), QSize(1120, 720));
    // Not compared pixel by pixel; only sanity: it is not one flat colour.
    QSet<QRgb> colours;
    // At a ratio of 1 this samples 20 rows by 28 columns, 560 pixels, of which more than 20 have
    // to differ in colour.
    for (int y = 0; y < shot.height(); y += 37)
        for (int x = 0; x < shot.width(); x += 41)
            colours.insert(shot.pixel(x, y));
    QVERIFY(colours.size() > 20);
    const QString dir = QStringLiteral(QUILLFEN_BINARY_DIR) + "/test-artifacts";
    // mkpath also succeeds when the directory is already there, so repeated runs overwrite the
    // picture.
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(shot.save(dir + "/main-window.png"));
    qInfo("screenshot: %s", qPrintable(dir + "/main-window.png"));
}

// Generates main(), which creates the application object before any test runs. The moc include
// below it is needed because a Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"
