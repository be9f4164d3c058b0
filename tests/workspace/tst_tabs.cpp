/*
 * Checks how workspace tabs share a single SoundLibrary. The library holds the live search,
 * folder, favourites and selection, while the tab list keeps a stored copy for each tab. Adding or
 * switching tabs saves the live state into the tab being left and loads that of the tab being
 * entered, which is why those calls take the library. Each test builds its own library and tabs
 * from one JSON document written before the first test runs, so tests share that file but no
 * objects.
 */
#include <QAbstractItemModelTester>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "library/LibraryDocument.h"
#include "library/SoundLibrary.h"
#include "support/SoundLibraryPeer.h"
#include "support/TestSupport.h"
#include "workspace/WorkspaceTabs.h"

namespace {
// Flattens the tabs to their titles in list order, so a single comparison covers count, order and
// numbering.
QStringList titles(const WorkspaceTabs &tabs)
{
    QStringList out;
    for (const WorkspaceTab &t : tabs.tabList())
        out << t.title;
    return out;
}
} // namespace

class TestTabs : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Path of the shared document, set in initTestCase before any test constructs a library from
    // it.
    QString m_doc;

private slots:
    void initTestCase()
    {
        TestSupport::isolateHome();
        m_doc = m_dir.filePath(QStringLiteral("library.json"));
        QFile f(m_doc);
        f.open(QIODevice::WriteOnly);
        // The filter tests rely on this mix: two sounds under /S/Drums, one under /S/Pads, and
        // kick.wav alone with the flag set. Unfiltered, 3 sounds are visible; favourites plus
        // /S/Drums plus "ki" leaves 1.
        f.write(*LibraryDocument::encode({}, {Sound("/S/Drums/kick.wav", {}, true, std::nullopt),
                                               Sound("/S/Drums/snare.wav"), Sound("/S/Pads/pad.wav")}));
    }

    void startsWithOneLibraryTabAndNumbersAreNeverReused()
    {
        SoundLibrary lib(m_doc);
        WorkspaceTabs tabs;
        QCOMPARE(titles(tabs), QStringList{"Library"});
        QCOMPARE(tabs.active(), tabs.tabList().first().id);
        tabs.add(&lib);
        tabs.add(&lib);
        tabs.add(&lib);
        QCOMPARE(titles(tabs), (QStringList{"Library", "Tab 2", "Tab 3", "Tab 4"}));
        // Closing Tab 4 leaves three tabs, so a title derived from the count would be "Tab 4"
        // again. Expecting "Tab 5" proves that the number comes from a counter that closing does
        // not wind back.
        tabs.close(tabs.tabList().last().id, &lib);
        tabs.add(&lib);
        QCOMPARE(titles(tabs), (QStringList{"Library", "Tab 2", "Tab 3", "Tab 5"}));
        QCOMPARE(tabs.active(), tabs.tabList().last().id);
    }

    void switchingRestoresEachTabsBrowsingState()
    {
        SoundLibrary lib(m_doc);
        WorkspaceTabs tabs;
        const QUuid first = tabs.active();
        lib.setFavoritesOnly(true);
        lib.setFolderFilter(QStringLiteral("/S/Drums"));
        lib.setSearch(QStringLiteral("ki"));
        lib.select(QStringLiteral("/S/Drums/kick.wav"));
        tabs.add(&lib);
        const QUuid second = tabs.active();
        // A new tab starts blank, so adding it must clear the filters and selection that were just
        // set on the library.
        QVERIFY(lib.search().isEmpty());
        QVERIFY(!lib.favoritesOnly());
        QVERIFY(lib.folderFilter().isEmpty());
        QVERIFY(!lib.selectedID());
        // Retries while running the event loop, so the visible list may catch up after the filters
        // change.
        QTRY_COMPARE(lib.visible().size(), 3);
        // Gives the second tab a selection of its own, so returning to the first must really
        // change it and emit the signal recorded below.
        lib.select(QStringLiteral("/S/Pads/pad.wav"));

        QStringList order; // the restore order: search, folder filter, favourites, selection
        {
            // As the context object, recorder ends these connections when the block closes, so
            // later filter changes add nothing to order. The list itself is declared outside to
            // outlive them.
            QObject recorder;
            QObject::connect(&lib, &SoundLibrary::searchChanged, &recorder, [&] { order << "search"; });
            QObject::connect(&lib, &SoundLibrary::folderFilterChanged, &recorder, [&] { order << "folder"; });
            QObject::connect(&lib, &SoundLibrary::favoritesOnlyChanged, &recorder, [&] { order << "favorites"; });
            QObject::connect(&lib, &SoundLibrary::selectedIDChanged, &recorder, [&] { order << "selection"; });
            tabs.select(first, &lib);
        }
        // Comparing the whole list also fails if a signal fires twice during the switch.
        QCOMPARE(order, (QStringList{"search", "folder", "favorites", "selection"}));
        QCOMPARE(lib.search(), QStringLiteral("ki"));
        QVERIFY(lib.favoritesOnly());
        QCOMPARE(lib.folderFilter(), QStringLiteral("/S/Drums"));
        QCOMPARE(lib.selectedID().value_or(QStringLiteral("<none>")), QStringLiteral("/S/Drums/kick.wav"));
        QTRY_COMPARE(lib.visible().size(), 1);

        // This edit reaches the library alone; the first tab's stored search stays "ki" until that
        // tab is left.
        lib.setSearch(QStringLiteral("changed since"));
        tabs.select(first, &lib); // the active tab: nothing happens, no capture
        QCOMPARE(lib.search(), QStringLiteral("changed since"));
        QCOMPARE(tabs.tabList().first().search, QStringLiteral("ki"));

        tabs.select(second, &lib);
        QCOMPARE(lib.selectedID().value_or(QStringLiteral("<none>")), QStringLiteral("/S/Pads/pad.wav"));
        QCOMPARE(tabs.tabList().first().search, QStringLiteral("changed since")); // captured on leaving
        tabs.select(QUuid::createUuid(), &lib);                                   // unknown: nothing
        QCOMPARE(tabs.active(), second);
    }

    void closingPicksTheNeighbour()
    {
        SoundLibrary lib(m_doc);
        WorkspaceTabs tabs;
        // Stays attached for the whole test and checks the model's consistency as tabs come and
        // go, reporting violations as test failures.
        QAbstractItemModelTester consistent(tabs.tabModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The tab bar's rows follow the tab list, each tab with its id.
        auto rowsMatchTabs = [&] {
            const QList<QVariantMap> rows = TestSupport::modelRows(tabs.tabModel());
            // Comparing sizes first keeps the indexing into tabList() below within range.
            if (rows.size() != tabs.tabList().size())
                return false;
            for (qsizetype i = 0; i < rows.size(); ++i)
                if (rows[i].value("title").toString() != tabs.tabList()[i].title
                    || QUuid::fromString(rows[i].value("tabId").toString()) != tabs.tabList()[i].id)
                    return false;
            return true;
        };
        const QUuid library = tabs.active();
        tabs.close(library, &lib); // the last tab cannot be closed
        QCOMPARE(tabs.count(), 1);
        tabs.add(&lib);
        const QUuid tab2 = tabs.active();
        // Typed while Tab 2 is active, so adding the next tab stores "two" with Tab 2. Both later
        // returns to Tab 2 look for this value.
        lib.setSearch(QStringLiteral("two"));
        tabs.add(&lib);
        const QUuid tab3 = tabs.active();

        tabs.close(tab3, &lib); // active, not first: the left neighbour
        QCOMPARE(tabs.active(), tab2);
        QCOMPARE(lib.search(), QStringLiteral("two"));
        QCOMPARE(titles(tabs), (QStringList{"Library", "Tab 2"}));
        QVERIFY(rowsMatchTabs());

        // Makes the first tab active again, since closing an inactive tab would not have to pick a
        // neighbour.
        tabs.select(library, &lib);
        tabs.close(library, &lib); // active and first: the right neighbour
        QCOMPARE(tabs.active(), tab2);
        QCOMPARE(lib.search(), QStringLiteral("two"));
        QCOMPARE(titles(tabs), QStringList{"Tab 2"});
        QVERIFY(rowsMatchTabs());

        // The new tab becomes active, leaving Tab 2 inactive in first position. "kept" exists just
        // in the library, so reloading any tab's stored state during the close would overwrite it.
        tabs.add(&lib);
        lib.setSearch(QStringLiteral("kept"));
        tabs.close(tab2, &lib); // not active: the library is untouched
        QCOMPARE(lib.search(), QStringLiteral("kept"));
        tabs.close(QUuid::createUuid(), &lib);
        QCOMPARE(tabs.count(), 1);
    }

    void savedSelectionThatLeftTheLibraryRestoresToNothing()
    {
        SoundLibrary lib(m_doc);
        WorkspaceTabs tabs;
        const QUuid first = tabs.active();
        lib.select(QStringLiteral("/S/Pads/pad.wav"));
        tabs.add(&lib);
        // Replaces the sounds while the second tab is active, so the first tab's stored selection
        // now names a missing path.
        SoundLibraryPeer::setSounds(lib, {Sound("/S/Drums/kick.wav")}); // pad.wav is gone
        tabs.select(first, &lib);
        // The id is restored as saved, without a check against the sounds. What depends on finding
        // the sound, selected() and tagText(), comes back empty.
        QCOMPARE(lib.selectedID().value_or(QStringLiteral("<none>")), QStringLiteral("/S/Pads/pad.wav"));
        QVERIFY(!lib.selected());
        QVERIFY(lib.tagText().isEmpty());
    }
};

QTEST_MAIN(TestTabs)
#include "tst_tabs.moc"
