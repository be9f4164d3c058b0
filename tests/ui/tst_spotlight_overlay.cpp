/*
 * Exercises the quick-search overlay by loading it from a line of inline QML, opening a search
 * state on a library, and checking both that state and the items on screen. The search state, the
 * appearance and a library of thirty generated tones last for the whole run, while the view is
 * built anew by show() in each test and dropped in cleanup(). Tests call show() before opening the
 * search, since the overlay appears in response to the open state. The order of the tests matters
 * once: the analysis test has to start while the tones are still being analysed.
 */
#include <QtQml/qqmlextensionplugin.h>

#include "UiHarness.h"
#include "appearance/VexaAppearance.h"
#include "workspace/SpotlightSearch.h"

Q_IMPORT_QML_PLUGIN(QuillfenPlugin)

using UiHarness::text;

// The quick-search overlay over a real search state and a real library of generated files.
class TestSpotlightOverlay : public QObject {
    Q_OBJECT
    std::unique_ptr<SoundLibrary> lib;
    // Keeps its own document path and is never given a folder, so it stays empty for the whole
    // run.
    std::unique_ptr<SoundLibrary> emptyLib;
    VexaAppearance appearance;
    SpotlightSearch spotlight;
    // Declared last, so it is destroyed first: the overlay inside it holds pointers to the members
    // above.
    UiHarness::View v;

    // The inline root declares lib as a required property and binds it to the overlay's library.
    // The objects are passed as pointers, so what a test does to spotlight reaches the overlay
    // directly.
    bool show(SoundLibrary *library, int w = 900, int h = 700)
    {
        const QByteArray qml = "import QtQuick\nimport Quillfen\n"
                               "SpotlightOverlay { required property var lib; library: lib }";
        return v.show(qml, w, h, {{"spotlight", QVariant::fromValue(&spotlight)},
                                  {"appearance", QVariant::fromValue(&appearance)},
                                  {"lib", QVariant::fromValue(library)}});
    }
    // Null when no row with that number exists, which visibleRows() relies on.
    QQuickItem *row(int i) const { return UiHarness::View::find(v.root, QStringLiteral("resultRow%1").arg(i)); }
    // Looked up inside one row, because the icons of all rows share the same object name.
    QQuickItem *returnIcon(int i) const { return UiHarness::View::find(row(i), QStringLiteral("returnIcon")); }
    // True once the list's scroll position has not moved for 150 ms (several frames).
    static bool waitUntilStill(QQuickItem *list)
    {
        // No scroll position the list rests at is expected to be -1, so the first reading counts
        // as a move and the 150 ms start from there.
        double lastY = -1;
        QElapsedTimer sinceMove;
        sinceMove.start();
        return QTest::qWaitFor([&] {
            const double y = list->property("contentY").toDouble();
            if (y != lastY) {
                lastY = y;
                sinceMove.restart();
            }
            return sinceMove.elapsed() >= 150;
        }, 10000);
    }
    // Counts the rows that exist by number. It looks past the twelve that are expected, up to
    // twenty, so that surplus rows would show.
    int visibleRows() const
    {
        int n = 0;
        for (int i = 0; i < 20; ++i)
            n += row(i) != nullptr;
        return n;
    }

private slots:
    void initTestCase()
    {
        const QString home = TestSupport::isolateHome();
        const QString folder = home + QStringLiteral("/samples");
        QVERIFY(QDir().mkpath(folder));
        // Hit 00 to Hit 29, padded to two digits, with tones from 100 Hz to 1260 Hz in steps of
        // 40.
        for (int i = 0; i < 30; ++i)
            QVERIFY(UiHarness::writeTone(folder + QStringLiteral("/Hit %1.wav").arg(i, 2, 10, QLatin1Char('0')), 0.2, 100 + 40 * i));
        lib = std::make_unique<SoundLibrary>();
        SoundLibrary::setShared(lib.get());
        QVERIFY(UiHarness::addFolder(*lib, folder, 30));
        emptyLib = std::make_unique<SoundLibrary>(home + QStringLiteral("/empty/library.json"));
    }
    // Runs after every test. The search is closed before the view goes, so the next overlay starts
    // hidden.
    void cleanup()
    {
        spotlight.close();
        v = {};
    }

    void emptyLibrary()
    {
        QVERIFY(show(emptyLib.get()));
        QVERIFY(!v.root->isVisible());
        spotlight.open(emptyLib.get(), &appearance);
        QTRY_VERIFY(v.root->isVisible());
        QCOMPARE(text(v.item("emptyText")), QStringLiteral("Add a sample folder to start searching."));
        QVERIFY(v.item("emptyText")->isVisible());
        QVERIFY(!v.item("resultList")->isVisible());
        QCOMPARE(visibleRows(), 0);
    }

    void analysisFooterAndRefresh()
    {
        QVERIFY(show(lib.get()));
        spotlight.open(lib.get(), &appearance);
        // Holds only because no earlier test waited for the analysis to finish.
        QVERIFY(lib->analyzing()); // nothing analysed yet
        QTRY_VERIFY(v.item("footerHint"));
        QCOMPARE(text(v.item("footerHint")), QStringLiteral("Analyzing audio…"));
        // Set up before the wait, so a snapshot taken while the analysis ends is counted too.
        QSignalSpy snapshots(&spotlight, &SpotlightSearch::snapshotTaken);
        QTRY_VERIFY_WITH_TIMEOUT(!lib->analyzing(), 30000);
        // Compared without a retry: the hint must already have changed once analyzing() reads
        // false.
        QCOMPARE(text(v.item("footerHint")), QStringLiteral("Return to select"));
        // New features while open reach the search as a (coalesced) re-snapshot.
        QTRY_VERIFY_WITH_TIMEOUT(snapshots.count() >= 1, 5000);
    }

    void rowsHighlightAndEmptyTexts()
    {
        QVERIFY(show(lib.get()));
        spotlight.open(lib.get(), &appearance);
        // The library holds thirty sounds, but the list stops at twelve rows.
        QTRY_COMPARE(visibleRows(), 12);
        QTRY_VERIFY(v.root->isVisible()); // shown from the first step of its fade
        QVERIFY(!v.item("emptyText")->isVisible());
        QCOMPARE(row(0)->property("highlighted").toBool(), true);
        QVERIFY(returnIcon(0)->isVisible());
        for (int i = 1; i < 12; ++i)
            QVERIFY(!returnIcon(i)->isVisible());

        // The field has focus a turn after it appears, so typing goes there.
        auto *input = v.item("searchInput");
        QTRY_VERIFY(input && input->hasActiveFocus());
        QTest::keyClick(v.view.get(), 'z');
        QCOMPARE(spotlight.query(), QStringLiteral("z"));
        // The list is cleared at once: the empty text shows before the ranking answers.
        QTRY_VERIFY(v.item("emptyText")->isVisible());
        QCOMPARE(text(v.item("emptyText")), QStringLiteral("No matching samples yet."));
        // Together with the z already typed the query is "zqxv", hence the four backspaces further
        // down.
        UiHarness::type(v.view.get(), QStringLiteral("qxv"));
        QSignalSpy published(&spotlight, &SpotlightSearch::resultsPublished);
        QVERIFY(published.wait(3000));
        QCOMPARE(text(v.item("emptyText")), QStringLiteral("No matching samples yet."));
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(v.view.get(), Qt::Key_Backspace);
        QCOMPARE(spotlight.query(), QString());
        // An empty query brings back the add-a-folder text, although this library holds thirty
        // sounds, until the rows return.
        QCOMPARE(text(v.item("emptyText")), QStringLiteral("Add a sample folder to start searching."));
        QTRY_COMPARE(visibleRows(), 12);

        // An outside reset of the query reaches the field.
        spotlight.setQuery(QStringLiteral("Hit 2"));
        QCOMPARE(input->property("text").toString(), QStringLiteral("Hit 2"));
    }

    void highlightedRowIsCentred()
    {
        QVERIFY(show(lib.get(), 900, 640)); // list height min(0.5 × 640, 320) = 320
        spotlight.open(lib.get(), &appearance);
        QTRY_COMPARE(visibleRows(), 12);
        auto *list = v.item("resultList");
        QVERIFY(list->height() <= 320);
        spotlight.setIndex(6);
        QTRY_VERIFY(returnIcon(6)->isVisible());
        QVERIFY(!returnIcon(0)->isVisible());
        // Looks the row up on every call and maps its vertical middle into the list's coordinates,
        // so scrolling changes the result.
        const auto centreInList = [&] { return row(6)->mapToItem(list, QPointF(0, row(6)->height() / 2)).y(); };
        QTRY_VERIFY2(std::abs(centreInList() - list->height() / 2) < 2, qPrintable(QString::number(centreInList())));
        // Shows that the row was centred by scrolling and did not simply happen to lie there.
        QVERIFY(list->property("contentY").toDouble() > 0);
        QVERIFY(waitUntilStill(list));
        const double settled = centreInList();
        // Tighter than the check made while the list may still be moving: in a list 320 high the
        // middle has to lie between 159 and 161.
        QVERIFY2(std::abs(settled - list->height() / 2) < 1, qPrintable(QString::number(settled)));
        // The same index again changes nothing here.
        spotlight.setIndex(6);
        QVERIFY(waitUntilStill(list));
        QCOMPARE(centreInList(), settled);
    }

    void clickingARowPicksIt()
    {
        QVERIFY(show(lib.get()));
        // Clears what an earlier test may have selected, so the final check can only pass through
        // this click.
        lib->selectNone();
        spotlight.open(lib.get(), &appearance);
        QTRY_COMPARE(visibleRows(), 12);
        // Row 4 is highlighted but row 2 is clicked, which tells picking the clicked row from
        // picking the highlighted one.
        spotlight.setIndex(4);
        // The list scrolls to centre the highlighted row; click once it stands still.
        QVERIFY(waitUntilStill(v.item("resultList")));
        // Read before the click, so the expected value does not depend on what results() holds
        // after closing.
        const QString id = spotlight.results().at(2).id();
        v.click(row(2));
        QTRY_VERIFY(!spotlight.isOpen());
        QCOMPARE(lib->selectedID().value_or(QStringLiteral("<none>")), id);
        QTRY_VERIFY(!v.root->isVisible());
    }

    void backdropAndEscClose()
    {
        QVERIFY(show(lib.get()));
        lib->selectNone();
        spotlight.open(lib.get(), &appearance);
        QTRY_VERIFY(v.root->isVisible());
        QTest::mouseClick(v.view.get(), Qt::LeftButton, {}, QPoint(8, v.view->height() - 8));
        QTRY_VERIFY(!spotlight.isOpen());
        // Dismissing the overlay must not select anything.
        QVERIFY(!lib->selectedID());
        // A click inside the panel does not close it.
        spotlight.open(lib.get(), &appearance);
        QTRY_VERIFY(v.item("escButton"));
        // While the panel is still scaling, a point near its edge is moving, so the click waits
        // for full size.
        QTRY_COMPARE(v.item("spotlightPanel")->scale(), 1.0);
        // Halfway across and 99% of the way down: just inside the bottom edge.
        v.click(v.item("spotlightPanel"), 0.5, 0.99);
        QVERIFY(spotlight.isOpen());
        v.click(v.item("escButton"));
        QTRY_VERIFY(!spotlight.isOpen());
        QVERIFY(!lib->selectedID());
    }

    // The rows fit a panel 40 narrower than the window, kept between 300 and 580, with its top at
    // 12% of the height but at most 70. A 560 window gives 520, while 320 would give 280 and is
    // raised to 300. A height of 500 gives 60, while 900 would give 108 and is cut to 70.
    void panelGeometry_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<qreal>("top");
        QTest::newRow("800 × 500") << QSize(800, 500) << 580.0 << 60.0;
        QTest::newRow("1200 × 900") << QSize(1200, 900) << 580.0 << 70.0;
        QTest::newRow("560 wide") << QSize(560, 400) << 520.0 << 48.0;
        QTest::newRow("narrow floor") << QSize(320, 400) << 300.0 << 48.0;
    }
    void panelGeometry()
    {
        QFETCH(QSize, window);
        QFETCH(qreal, width);
        QFETCH(qreal, top);
        QVERIFY(show(lib.get(), window.width(), window.height()));
        spotlight.open(lib.get(), &appearance);
        auto *panel = v.item("spotlightPanel");
        // The overlay takes the window's width only after the view is laid out, and the positions
        // below depend on it.
        QTRY_COMPARE(v.root->width(), qreal(window.width()));
        QCOMPARE(panel->width(), width);
        QCOMPARE(panel->y(), top);
        QCOMPARE(panel->x(), std::round((window.width() - width) / 2));
        // Scale does not alter width, x or y, so only this check has to wait for the animation.
        QTRY_COMPARE(panel->scale(), 1.0);
    }
};

QTEST_MAIN(TestSpotlightOverlay)
#include "tst_spotlight_overlay.moc"
