// The quick-search state on a real library in a private home: the opening list, the 90 ms
// debounce (counts and order, with generous waits), the coalesced 450 ms re-snapshot, the
// highlight clamp, choosing (filters cleared before the selection) and closing with work pending.

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include "appearance/VexaAppearance.h"
#include "library/SoundLibrary.h"
#include "support/SoundLibraryPeer.h"
#include "support/TestSupport.h"
#include "workspace/SpotlightSearch.h"

namespace {

QList<Sound> named(const QStringList &names, const QString &dir = QStringLiteral("/samples"))
{
    QList<Sound> out;
    for (const QString &n : names)
        out.append(Sound(dir + QLatin1Char('/') + n + QStringLiteral(".wav")));
    return out;
}

QStringList names(const QList<Sound> &sounds)
{
    QStringList out;
    for (const Sound &s : sounds)
        out << s.name();
    return out;
}

QStringList numbered(const QString &stem, int from, int to)
{
    QStringList out;
    for (int i = from; i <= to; ++i)
        out << QStringLiteral("%1 %2").arg(stem).arg(i, 2, 10, QLatin1Char('0'));
    return out;
}

// Long enough for a debounce, a ranking job and a refresh to have finished on a busy machine.
constexpr int kSettle = 1500;

} // namespace

class TestSpotlight : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TestSupport::isolateHome(); }
    void init()
    {
        library = new SoundLibrary(QDir::tempPath() + QStringLiteral("/spotlight-%1.json").arg(++round));
        appearance = new VexaAppearance;
        spotlight = new SpotlightSearch;
        // Every row change of the result list is checked for consistency as it happens.
        tester = new QAbstractItemModelTester(resultModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }
    void cleanup()
    {
        delete tester;
        delete spotlight;
        delete appearance;
        delete library;
        Jobs::waitForIdle();
    }

    void openingList();
    void typingBurstRunsOneSearch();
    void refreshesCoalesceAndKeepTheList();
    void highlightIsClamped();
    void chooseClearsFiltersThenSelects();
    void closeDropsPendingWork();
    void returnBeforeResults();

private:
    QAbstractItemModel *resultModel() const
    {
        return qobject_cast<QAbstractItemModel *>(spotlight->property("results").value<QObject *>());
    }

    int round = 0;
    QAbstractItemModelTester *tester = nullptr;
    SoundLibrary *library = nullptr;
    VexaAppearance *appearance = nullptr;
    SpotlightSearch *spotlight = nullptr;
};

void TestSpotlight::openingList()
{
    spotlight->open(library, appearance);
    QVERIFY(spotlight->isOpen());
    QVERIFY(spotlight->results().isEmpty());
    spotlight->close();

    SoundLibraryPeer::setSounds(*library, named(numbered("Loop", 1, 30)));
    spotlight->open(library, appearance);
    QCOMPARE(names(spotlight->results()), numbered("Loop", 1, 12));
    QCOMPARE(spotlight->index(), 0);
    const QList<QVariantMap> rows = TestSupport::modelRows(resultModel());
    QCOMPARE(rows.size(), 12);
    QCOMPARE(rows[0].value("name").toString(), QStringLiteral("Loop 01"));
    QCOMPARE(rows[0].value("ext").toString(), QStringLiteral("WAV"));
    QCOMPARE(rows[11].value("sound").value<Sound>(), spotlight->results().at(11));

    // Opening again while open changes nothing.
    QSignalSpy published(spotlight, &SpotlightSearch::resultsPublished);
    spotlight->setQuery("loop 2");
    QTRY_COMPARE_WITH_TIMEOUT(published.count(), 1, kSettle);
    spotlight->move(1);
    const QList<Sound> before = spotlight->results();
    QSignalSpy snapshots(spotlight, &SpotlightSearch::snapshotTaken);
    spotlight->open(library, appearance);
    QCOMPARE(spotlight->query(), QStringLiteral("loop 2"));
    QCOMPARE(spotlight->results(), before);
    QCOMPARE(spotlight->index(), 1);
    QCOMPARE(snapshots.count(), 0);
}

void TestSpotlight::typingBurstRunsOneSearch()
{
    SoundLibraryPeer::setSounds(*library, named(numbered("Kick", 1, 8) + numbered("Snare", 1, 8) + numbered("Snap", 1, 3)));
    spotlight->open(library, appearance);
    QSignalSpy published(spotlight, &SpotlightSearch::resultsPublished);
    QList<int> sizes; // the list length at every change
    connect(spotlight, &SpotlightSearch::resultsChanged, this, [&] { sizes << spotlight->count(); });

    for (const char *q : {"s", "sn", "sna", "snar"}) {
        spotlight->setQuery(QString::fromLatin1(q));
        QVERIFY(spotlight->results().isEmpty()); // cleared at once on each keystroke
    }
    QTRY_COMPARE_WITH_TIMEOUT(published.count(), 1, kSettle);
    QTest::qWait(kSettle / 3);
    TestSupport::drainBackgroundWork(); // what the timers started is over and handed back
    QCOMPARE(published.count(), 1);
    QCOMPARE(names(spotlight->results()), numbered("Snare", 1, 8));
    QCOMPARE(sizes, (QList<int>{0, 8})); // cleared once, then the last query's list

    // A pause, then another keystroke: a second search, for the new text.
    spotlight->setQuery("snap");
    QTRY_COMPARE_WITH_TIMEOUT(published.count(), 2, kSettle);
    QCOMPARE(names(spotlight->results()), numbered("Snap", 1, 3));
}

void TestSpotlight::refreshesCoalesceAndKeepTheList()
{
    SoundLibraryPeer::setSounds(*library, named(numbered("Pad", 1, 20)));
    spotlight->open(library, appearance);
    QSignalSpy snapshots(spotlight, &SpotlightSearch::snapshotTaken);
    QSignalSpy published(spotlight, &SpotlightSearch::resultsPublished);
    QList<int> sizes;
    connect(spotlight, &SpotlightSearch::resultsChanged, this, [&] { sizes << spotlight->count(); });
    QSignalSpy resets(resultModel(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(resultModel(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(resultModel(), &QAbstractItemModel::rowsRemoved);

    // New records and a new workflow arrive while open; a burst of refreshes takes one snapshot.
    SoundLibraryPeer::setSounds(*library, named(QStringList{"Aaa Pad"} + numbered("Pad", 1, 20)));
    appearance->setWorkflowName("Wide");
    appearance->addWorkflow();
    for (int i = 0; i < 5; ++i)
        spotlight->refresh(library, appearance);
    QCOMPARE(snapshots.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(published.count(), 1, kSettle * 2);
    QTest::qWait(kSettle / 2);
    TestSupport::drainBackgroundWork();
    QCOMPARE(snapshots.count(), 1);
    QCOMPARE(published.count(), 1);
    QCOMPARE(spotlight->results().first().name(), QStringLiteral("Aaa Pad"));
    QCOMPARE(spotlight->workflows().size(), 1);
    QVERIFY(!sizes.contains(0)); // the list stayed until the new one arrived
    // The rows that stayed kept their delegates: one row in at the top, the last one out.
    QCOMPARE(resets.count(), 0);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 0);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(TestSupport::modelRows(resultModel()).value(1).value("name").toString(), QStringLiteral("Pad 01"));

    // Once that refresh ran, a new one may start.
    spotlight->refresh(library, appearance);
    QTRY_COMPARE_WITH_TIMEOUT(snapshots.count(), 2, kSettle * 2);

    // Closed: no refresh.
    spotlight->close();
    spotlight->refresh(library, appearance);
    QTest::qWait(kSettle / 2);
    TestSupport::drainBackgroundWork();
    QCOMPARE(snapshots.count(), 2);
}

void TestSpotlight::highlightIsClamped()
{
    SoundLibraryPeer::setSounds(*library, named(numbered("Kick", 1, 5) + numbered("Hat", 1, 5)));
    spotlight->open(library, appearance);
    QSignalSpy published(spotlight, &SpotlightSearch::resultsPublished);
    spotlight->setQuery("kick");
    QTRY_COMPARE_WITH_TIMEOUT(published.count(), 1, kSettle);
    QCOMPARE(spotlight->count(), 5);

    spotlight->move(-1);
    QCOMPARE(spotlight->index(), 0);
    spotlight->move(+4);
    QCOMPARE(spotlight->index(), 4);
    spotlight->move(+1);
    QCOMPARE(spotlight->index(), 4);
    spotlight->setProperty("index", 9);
    QCOMPARE(spotlight->index(), 4);

    SoundLibraryPeer::setSounds(*library, named(numbered("Kick", 1, 3) + numbered("Hat", 1, 5)));
    spotlight->refresh(library, appearance);
    QTRY_COMPARE_WITH_TIMEOUT(published.count(), 2, kSettle * 2);
    QCOMPARE(spotlight->count(), 3);
    QCOMPARE(spotlight->index(), 2);

    // A query with no hits: empty list, highlight 0, and moving does nothing.
    spotlight->setQuery("zzz");
    QTRY_COMPARE_WITH_TIMEOUT(published.count(), 3, kSettle);
    QVERIFY(spotlight->results().isEmpty());
    QCOMPARE(spotlight->index(), 0);
    spotlight->move(1);
    QCOMPARE(spotlight->index(), 0);
}

void TestSpotlight::chooseClearsFiltersThenSelects()
{
    QList<Sound> sounds = named(numbered("Kick", 1, 4), "/lib/a");
    sounds[2].favorite = true;
    SoundLibraryPeer::setSounds(*library, sounds);
    library->setFolderFilter("/lib/a");
    library->setFavoritesOnly(true);
    library->setSearch("Kick 03");

    // The filters must already be clear when the selection changes.
    QStringList stateAtSelection;
    connect(library, &SoundLibrary::selectedIDChanged, this, [&] {
        stateAtSelection << library->folderFilter() << (library->favoritesOnly() ? "fav" : "all") << library->search();
    });

    spotlight->open(library, appearance);
    spotlight->move(2);
    QVERIFY(QMetaObject::invokeMethod(spotlight, "choose", Q_ARG(SoundLibrary *, library), Q_ARG(QVariant, QVariant())));
    QCOMPARE(library->selectedID().value_or(QStringLiteral("<none>")), QStringLiteral("/lib/a/Kick 03.wav"));
    QCOMPARE(stateAtSelection, (QStringList{QString(), "all", QString()}));
    QVERIFY(!spotlight->isOpen());
    QVERIFY(spotlight->results().isEmpty());

    // A sound given by the view wins over the highlight.
    spotlight->open(library, appearance);
    const QVariant given = QVariant::fromValue(spotlight->results().at(3));
    QVERIFY(QMetaObject::invokeMethod(spotlight, "choose", Q_ARG(SoundLibrary *, library), Q_ARG(QVariant, given)));
    QCOMPARE(library->selectedID().value_or(QStringLiteral("<none>")), QStringLiteral("/lib/a/Kick 04.wav"));

    // Nothing highlighted: nothing happens and the search stays open.
    SoundLibraryPeer::setSounds(*library, {});
    spotlight->open(library, appearance);
    spotlight->choose(library, std::optional<Sound>());
    QVERIFY(spotlight->isOpen());
    QCOMPARE(library->selectedID().value_or(QStringLiteral("<none>")), QStringLiteral("/lib/a/Kick 04.wav"));
}

void TestSpotlight::closeDropsPendingWork()
{
    SoundLibraryPeer::setSounds(*library, named(numbered("Kick", 1, 20)));
    spotlight->open(library, appearance);
    QSignalSpy published(spotlight, &SpotlightSearch::resultsPublished);
    QSignalSpy snapshots(spotlight, &SpotlightSearch::snapshotTaken);
    spotlight->setQuery("kick 1");
    spotlight->refresh(library, appearance);
    spotlight->close();
    QVERIFY(!spotlight->isOpen());
    QVERIFY(spotlight->results().isEmpty());
    QTest::qWait(kSettle);
    TestSupport::drainBackgroundWork();
    QCOMPARE(published.count(), 0);
    QCOMPARE(snapshots.count(), 0);
    QVERIFY(spotlight->results().isEmpty());
    QCOMPARE(spotlight->query(), QStringLiteral("kick 1")); // kept until the next open

    // Reopening starts from an empty query and the first candidates.
    spotlight->open(library, appearance);
    QVERIFY(spotlight->query().isEmpty());
    QCOMPARE(spotlight->count(), 12);
}

void TestSpotlight::returnBeforeResults()
{
    SoundLibraryPeer::setSounds(*library, named({"Airy Pad", "Deep Kick", "Deep Sub", "Snare"}));

    // Return while the ranking is pending: the top result is chosen once it arrives.
    spotlight->open(library, appearance);
    spotlight->setQuery("deep");
    spotlight->choose(library, std::optional<Sound>());
    QVERIFY(spotlight->isOpen());
    QVERIFY(!library->selectedID());
    QVERIFY(spotlight->choicePending());
    QTRY_VERIFY_WITH_TIMEOUT(!spotlight->isOpen(), kSettle * 4);
    QCOMPARE(library->selectedID().value_or(QStringLiteral("<none>")), QStringLiteral("/samples/Deep Kick.wav"));

    // Typing on after Return withdraws it: the new results only show.
    spotlight->open(library, appearance);
    QSignalSpy published(spotlight, &SpotlightSearch::resultsPublished);
    spotlight->setQuery("s");
    spotlight->choose(library, std::optional<Sound>());
    spotlight->setQuery("sn");
    QVERIFY(!spotlight->choicePending());
    QTRY_COMPARE_WITH_TIMEOUT(published.count(), 1, kSettle * 4);
    QVERIFY(spotlight->isOpen());
    QCOMPARE(names(spotlight->results()).value(0), QStringLiteral("Snare"));
    QCOMPARE(library->selectedID().value_or(QStringLiteral("<none>")), QStringLiteral("/samples/Deep Kick.wav"));

    // A query without results leaves the search open when they arrive, and closing drops a
    // pending choice.
    spotlight->setQuery("zzzz");
    spotlight->choose(library, std::optional<Sound>());
    QTRY_COMPARE_WITH_TIMEOUT(published.count(), 2, kSettle * 4);
    QVERIFY(spotlight->isOpen());
    QVERIFY(!spotlight->choicePending());
    spotlight->setQuery("snare");
    spotlight->choose(library, std::optional<Sound>());
    spotlight->close();
    QTest::qWait(kSettle);
    TestSupport::drainBackgroundWork();
    QCOMPARE(library->selectedID().value_or(QStringLiteral("<none>")), QStringLiteral("/samples/Deep Kick.wav"));
}

QTEST_MAIN(TestSpotlight)
#include "tst_spotlight.moc"
