/*
 * Checks that a search text, a folder and a favorites switch pick the right sounds, first through
 * the plain filter function, then through the library that applies it to its own prepared texts,
 * and last through the list model that shows the result. The plain function serves as the
 * reference: the library and the prepared texts have to give the same records. The library tests
 * write a document into a temporary folder, load it, change a filter and then read the visible
 * list, at once where the pass is synchronous and by polling where it is debounced or runs in the
 * background. The model tests count row signals to tell small row operations from a full reset.
 */
#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include "library/LibraryDocument.h"
#include "library/SoundFilter.h"
#include "library/SoundLibrary.h"
#include "library/SoundListModel.h"
#include "support/SoundLibraryPeer.h"
#include "support/TestSupport.h"

namespace {

// Five records chosen so that near misses are present: Drums2 shares its beginning with Drums,
// snare has "Kick" only as a tag, and two records carry "dark" in different tags. Three are
// favorites: snare, hat and airy. The expected lists below depend on these details and on the
// names being unique.
QList<Sound> corpus()
{
    return {
        Sound(QStringLiteral("/Samples/Drums/Kicks/kick_01.wav")),
        Sound(QStringLiteral("/Samples/Drums/snare.wav"), {QStringLiteral("Kick")}, true, std::nullopt),
        Sound(QStringLiteral("/Samples/Drums2/hat.wav"), {}, true, std::nullopt),
        Sound(QStringLiteral("/Samples/Pads/Ünder.wav"), {QStringLiteral("dark pad")}, false, std::nullopt),
        Sound(QStringLiteral("/Samples/Pads/airy.wav"), {QStringLiteral("Dark")}, true, std::nullopt),
    };
}

// Reduces records to their names in the same order, so that a comparison covers order as well as
// content and a failure prints readable text.
QStringList names(const QList<Sound> &list)
{
    QStringList out;
    for (const Sound &s : list)
        out << s.name();
    return out;
}

} // namespace

class TestFilter : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TestSupport::isolateHome(); }

    // One row for each run of matching(). The expected names stand in corpus order, which is the
    // order the plain filter keeps.
    void matching_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("favorites");
        QTest::addColumn<QStringList>("expected");
        const QStringList all = names(corpus());
        QTest::newRow("empty") << "" << "" << false << all;
        // kick_01 matches through its path and snare through its tag "Kick".
        QTest::newRow("case-insensitive path and tag") << "KICK" << "" << false << QStringList{"kick_01", "snare"};
        QTest::newRow("folder name in path") << "Pads" << "" << false << QStringList{"Ünder", "airy"};
        // airy has the tag "Dark" but nowhere the whole text "dark pad", so it stays out.
        QTest::newRow("inner space literal") << "dark pad" << "" << false << QStringList{"Ünder"};
        // Ünder holds both words, but not in this order, so a filter that matched word by word
        // would wrongly find it here.
        QTest::newRow("not split into words") << "pad dark" << "" << false << QStringList{};
        // Case folding turns Ü into ü, not into u, so the unaccented query finds nothing.
        QTest::newRow("accents count") << "under" << "" << false << QStringList{};
        QTest::newRow("accented case folds") << "ÜNDER" << "" << false << QStringList{"Ünder"};
        // /Samples/Drums2/hat.wav starts with the same characters, yet it is not inside the
        // folder. A bare prefix comparison would let it in.
        QTest::newRow("folder prefix with separator") << "" << "/Samples/Drums" << false << QStringList{"kick_01", "snare"};
        QTest::newRow("favorites") << "" << "" << true << QStringList{"snare", "hat", "airy"};
        // "dark" alone finds Ünder and airy; of these two only airy is a favorite.
        QTest::newRow("favorites and search") << "dark" << "" << true << QStringList{"airy"};
        // Both kick_01 and snare pass the query and the folder, and the favorites switch then
        // removes kick_01.
        QTest::newRow("all three") << "kick" << "/Samples/Drums" << true << QStringList{"snare"};
    }
    void matching()
    {
        QFETCH(QString, query);
        QFETCH(QString, folder);
        QFETCH(bool, favorites);
        QFETCH(QStringList, expected);
        // The plain function takes its records as an argument and answers directly, so no library
        // or event loop is needed for this half.
        QCOMPARE(names(SoundFilter::filter(corpus(), query, folder, favorites)), expected);
        // The store's own pass (over prepared text) agrees with the pure function.
        QTemporaryDir dir;
        SoundLibrary lib(TestSupport::writeLibrary(dir.path(), corpus()));
        lib.setFolderFilter(folder);
        lib.setFavoritesOnly(favorites);
        // The blanks and the line break around the query must not change the result, while the
        // space inside "dark pad" still counts.
        lib.setSearch(QStringLiteral("  ") + query + QStringLiteral("\n"));
        // The search is applied after a pause, hence the polling. The expected names are put into
        // the catalogue's sorted order first, because the visible list follows that and not the
        // corpus order.
        QTRY_COMPARE(names(lib.visible()), [&] {
            // visible is in display order
            QStringList ordered;
            for (const Sound &s : lib.catalogue().sorted())
                if (expected.contains(s.name()))
                    ordered << s.name();
            return ordered;
        }());
    }

    // Each replacement of the records (the folded texts and positions reused where records stay)
    // leaves every record's prepared text and position as if made anew, and the filter with them.
    void replacedRecordsKeepTheirTextsAndPositions()
    {
        QTemporaryDir dir;
        SoundLibrary lib(TestSupport::writeLibrary(dir.path(), corpus()));
        QList<Sound> changed = corpus();
        // The path stays while the tags change, so a folded text reused on the strength of the
        // path alone would still contain "kick" and fail the comparison below.
        changed[1].tags = {QStringLiteral("Crash")};                       // same path, other tags
        changed.removeAt(2);                                               // a record gone
        changed.prepend(Sound(QStringLiteral("/Samples/Drums/clap.wav"), {QStringLiteral("kick")}, false, std::nullopt));
        QList<Sound> reversed = changed;
        std::reverse(reversed.begin(), reversed.end());
        // Two records now share a path. The position map can hold one index for it, which makes
        // this the duplicate case.
        reversed.append(reversed.first()); // a second record of one path
        // Ends on the list it began with, so the texts are also checked after going back from the
        // reversed list with its duplicate.
        const QList<QList<Sound>> steps{corpus(), changed, reversed, corpus()};
        for (const QList<Sound> &records : steps) {
            SoundLibraryPeer::setSounds(lib, records);
            const SoundCatalogue &c = lib.catalogue();
            QCOMPARE(c.sortedFolded().size(), c.sorted().size());
            // The expected map from path to index in sorted order. For a repeated path the first
            // index is kept and later ones are ignored.
            QHash<QString, qsizetype> first;
            for (qsizetype i = 0; i < c.sorted().size(); ++i) {
                // Text i has to belong to sorted record i. If the two lists slipped against each
                // other, the filter would return the wrong records without any other sign.
                QCOMPARE(c.sortedFolded().text(i), SoundFilter::filterText(c.sorted().at(i)));
                if (!first.contains(c.sorted().at(i).path))
                    first.insert(c.sorted().at(i).path, i);
            }
            QCOMPARE(c.positions(), first);
            lib.setSearch(QStringLiteral("kick"));
            // The reference runs over the sorted list, so both sides have the same order and whole
            // records can be compared, not just names.
            QTRY_COMPARE(lib.visible(), SoundFilter::filter(c.sorted(), QStringLiteral("kick"), QString(), false));
        }
    }

    // Prepared texts are held a byte a character where they are Latin-1 and as UTF-16 otherwise:
    // the filter over them finds what the plain filter finds, whichever way text and query are
    // held, across blocks, when taken over from an earlier list and when one is replaced.
    void preparedTextsOfAnyScript()
    {
        // A mix of stems inside and outside Latin-1. The micro sign is a special case: it is a
        // Latin-1 character, but its case folding is the Greek mu, which is not.
        const QStringList stems{QStringLiteral("Kick Ünder"), QStringLiteral("Голос kick"), QStringLiteral("µ-loop"),
                                QStringLiteral("日本 Pad"),    QStringLiteral("straße"),     QStringLiteral("Ǆ snare")};
        QList<Sound> sounds;
        // The stem repeats every 6 records and the tags come with every 4th, so some Latin-1 paths
        // get Cyrillic tags. Record 4, for example, has the stem "straße" and the tag "ГРОМКО".
        // The number in the path keeps the names unique.
        for (int i = 0; i < 9000; ++i) // three blocks
            sounds << Sound(QStringLiteral("/S/%1 %2.wav").arg(stems.at(i % stems.size())).arg(i),
                            i % 4 ? QStringList{} : QStringList{QStringLiteral("ГРОМКО"), QStringLiteral("Dark")}, false, std::nullopt);
        // The queries differ in script and case from the stems and tags they aim at. "8999.wav"
        // finds the very last record, and "none" stands for a query without a match.
        const QStringList queries{QStringLiteral("kick"),  QStringLiteral("KICK Ü"), QStringLiteral("голос"), QStringLiteral("µ"),
                                  QStringLiteral("Μ-LOOP"), QStringLiteral("日本"),  QStringLiteral("громко"), QStringLiteral("STRASSE"),
                                  QStringLiteral("ǆ"),      QStringLiteral("dark"),  QStringLiteral("8999.wav"), QStringLiteral("none")};
        // Runs each query through both forms of the filter and compares names in order. It returns
        // a bool because a QCOMPARE in a lambda would leave only the lambda, not the test; the
        // warning tells which query failed.
        const auto agrees = [&queries](const QList<Sound> &records, const FoldedTexts &texts) {
            for (const QString &q : queries) {
                const QList<Sound> plain = SoundFilter::filter(records, q, QString(), false);
                if (names(SoundFilter::filter(records, texts, q, QString(), false)) != names(plain)) {
                    qWarning() << "query" << q << "found" << plain.size() << "records by the plain filter";
                    return false;
                }
            }
            return true;
        };
        const FoldedTexts texts = SoundFilter::foldedTexts(sounds);
        QCOMPARE(texts.size(), sounds.size());
        // 997 leaves a remainder of 1 when divided by 6, so the ten records looked at pass through
        // all six stems.
        for (qsizetype i = 0; i < sounds.size(); i += 997)
            QCOMPARE(texts.text(i), SoundFilter::filterText(sounds.at(i)));
        QVERIFY(agrees(sounds, texts));

        // Taken over from the list before, reversed, where the tags are the same.
        QList<Sound> next(sounds.rbegin(), sounds.rend());
        // Record 5 of the reversed list was record 8994 before and had no tags, so its old text no
        // longer fits.
        next[5].tags = {QStringLiteral("Голос")};
        // The second function names the earlier text to take over, or -1 to have the first
        // function make a new one. Record i takes text 8999 - i, except record 5, whose tags
        // differ.
        const FoldedTexts reused(
            next.size(), [&next](qsizetype i) { return SoundFilter::filterText(next.at(i)); }, &texts,
            [&](qsizetype i) { return next.at(i).tags == sounds.at(sounds.size() - 1 - i).tags ? sounds.size() - 1 - i : -1; });
        for (qsizetype i = 0; i < next.size(); ++i)
            QCOMPARE(reused.text(i), SoundFilter::filterText(next.at(i)));
        QVERIFY(agrees(next, reused));

        // A text replaced in a copy leaves the texts it was copied from as they were.
        FoldedTexts edited = texts;
        QList<Sound> editedSounds = sounds;
        // One edit far into the list and one near its start. Each text has to be set again along
        // with its record, since the texts do not follow the list by themselves.
        editedSounds[4100].tags = {QStringLiteral("Голос"), QStringLiteral("KICK")};
        edited.set(4100, SoundFilter::filterText(editedSounds.at(4100)));
        editedSounds[1].tags = {QStringLiteral("Kick")};
        edited.set(1, SoundFilter::filterText(editedSounds.at(1)));
        // The copy may share storage with the original until it is changed, so the edits must not
        // show through in the original.
        QCOMPARE(texts.text(4100), SoundFilter::filterText(sounds.at(4100)));
        QCOMPARE(texts.text(1), SoundFilter::filterText(sounds.at(1)));
        QVERIFY(agrees(editedSounds, edited));
        QVERIFY(agrees(sounds, texts));
    }

    void switchesRefilterAtOnceSearchIsDebounced()
    {
        QTemporaryDir dir;
        SoundLibrary lib(TestSupport::writeLibrary(dir.path(), corpus()));
        QSignalSpy spy(&lib, &SoundLibrary::visibleChanged);
        // The count is read without running the event loop, so the signal must come from within
        // the setter. The three visible records are the favorites of the corpus.
        lib.setFavoritesOnly(true);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(lib.visible().size(), 3);
        lib.setFolderFilter(QStringLiteral("/Samples/Drums"));
        QCOMPARE(spy.count(), 2);
        // Of the three favorites only snare lies inside the folder.
        QCOMPARE(lib.visible().size(), 1);

        lib.setFolderFilter(QString());
        lib.setFavoritesOnly(false);
        // Resetting the switches sent signals of its own, which must not count towards the burst
        // below.
        spy.clear();
        // Keystrokes 50 ms apart, within the 120 ms pause. A loaded machine can stretch a gap
        // past the pause; the "not yet" checks hold only for the gaps that really were shorter.
        constexpr qint64 kPauseMs = 120;
        QElapsedTimer gap;
        bool burst = true;
        lib.setSearch(QStringLiteral("k"));
        gap.start();
        QTest::qWait(50);
        lib.setSearch(QStringLiteral("ki"));
        // restart() returns the time since the previous keystroke and begins the next gap. One gap
        // that was too long switches off the strict checks for the rest of the test.
        burst = burst && gap.restart() < kPauseMs;
        QTest::qWait(50);
        lib.setSearch(QStringLiteral("kic"));
        burst = burst && gap.restart() < kPauseMs;
        if (burst)
            QCOMPARE(spy.count(), 0); // not before the pause
        QTest::qWait(60);
        // About 160 ms have passed since the first keystroke but only 60 ms since the last, so a
        // pause counted from the first would have ended already.
        if (burst && gap.elapsed() < kPauseMs)
            QCOMPARE(spy.count(), 0); // 60 ms after the third: still waiting
        QTRY_VERIFY(spy.count() >= 1);
        if (burst)
            QCOMPARE(spy.count(), 1);
        // Longer than the pause, so that a second pass left over from an earlier keystroke would
        // show up in the count.
        QTest::qWait(300);
        if (burst)
            QCOMPARE(spy.count(), 1); // exactly one pass for the burst
        // The result belongs to the last query, "kic", which kick_01 and the tag of snare both
        // contain.
        QCOMPARE(names(lib.visible()), QStringList({"kick_01", "snare"}));
    }

    void filtersDirectlyBelow2000Records()
    {
        QList<Sound> many;
        for (int i = 0; i < 1999; ++i)
            many.append(Sound(QStringLiteral("/lib/sample %1.wav").arg(i), {}, i % 3 == 0, std::nullopt));
        QTemporaryDir dir;
        SoundLibrary lib(TestSupport::writeLibrary(dir.path(), many));
        // Read directly after construction and again after the switch, without waiting: this size
        // is filtered synchronously. Multiples of 3 from 0 to 1998 make 667 favorites.
        QCOMPARE(lib.visible().size(), 1999);
        lib.setFavoritesOnly(true);
        QCOMPARE(lib.visible().size(), 667);
    }

    void largeLibraryFiltersInTheBackgroundAndTheLatestWins()
    {
        QList<Sound> many;
        // Exactly the size at which filtering moves to the background, one record more than in the
        // test before.
        for (int i = 0; i < 2000; ++i)
            many.append(Sound(QStringLiteral("/lib/%1/sample %2.wav").arg(i % 7).arg(i), {}, i % 3 == 0, std::nullopt));
        QTemporaryDir dir;
        SoundLibrary lib(TestSupport::writeLibrary(dir.path(), many));
        QTRY_COMPARE(lib.visible().size(), 2000);
        QSignalSpy spy(&lib, &SoundLibrary::visibleChanged);
        // The switch goes on and off again without the event loop running in between, so the first
        // pass is out of date before its result can be delivered.
        lib.setFavoritesOnly(true);
        QCOMPARE(spy.count(), 0); // not applied synchronously from 2000 records on
        lib.setFavoritesOnly(false);
        QTRY_VERIFY(spy.count() >= 1);
        QTest::qWait(200);
        TestSupport::drainBackgroundWork(); // both passes are over and handed back
        // One signal is expected even though the final list equals the one at the start. Two would
        // mean that the 667 favorites had been shown in passing.
        QCOMPARE(spy.count(), 1); // the superseded pass was dropped
        QCOMPARE(lib.visible().size(), 2000);
    }

    void listModelFollowsVisibleWithRowOperations()
    {
        SoundListModel model;
        // Checks the model's signals and indexes on every change and reports a violation as a
        // failure of this test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QList<Sound> base;
        for (int i = 0; i < 400; ++i)
            base.append(Sound(QStringLiteral("/x/%1.wav").arg(i, 4, 10, QLatin1Char('0')), {}, i % 5 == 0, std::nullopt));
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
        // A fixed seed, so a failing round can be repeated.
        QRandomGenerator rng(42);
        for (int round = 0; round < 60; ++round) {
            QList<Sound> next;
            // Drops about a third of the records at random, which scatters short runs of removals
            // and insertions over the list.
            for (const Sound &s : base)
                if (rng.bounded(3) != 0)
                    next.append(s);
            // Rounds 0, 10, 20 and so on empty the model, and the round after each restores all
            // 400 rows, so both extremes are passed through.
            if (round % 10 == 0)
                next.clear();
            if (round % 10 == 1)
                next = base;
            // next is a separate value, so base keeps its flag and a later round changes it back,
            // again in place.
            if (round % 7 == 0 && !next.isEmpty())
                next[0].favorite = !next[0].favorite; // a changed value in place
            model.update(next);
            QCOMPARE(model.rows(), next);
            QCOMPARE(model.rowCount(), next.size());
            for (int r = 0; r < next.size(); r += 37)
                QCOMPARE(model.data(model.index(r), SoundListModel::PathRole).toString(), next.at(r).path);
        }
        // Not even emptying or refilling the model may be done by a reset, which would lose a
        // view's selection and scroll position.
        QCOMPARE(resets.count(), 0);
        QVERIFY(removes.count() > 0);
    }

    void listModelKeepsRowsThatStay()
    {
        SoundListModel model;
        QList<Sound> all;
        for (int i = 0; i < 10; ++i)
            all.append(Sound(QStringLiteral("/x/%1.wav").arg(i)));
        model.update(all);
        // A persistent index is moved by the model's row signals, so it shows whether the record
        // at row 5 was kept or was removed and inserted anew.
        QPersistentModelIndex kept(model.index(5));
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
        model.update({all[1], all[5], all[9]});
        QVERIFY(kept.isValid());
        // Of the rows before it only record 1 is left, so record 5 moves from row 5 to row 1.
        QCOMPARE(kept.row(), 1);
        QCOMPARE(inserts.count(), 0);
        QCOMPARE(removes.count(), 3); // runs: 0, 2–4, 6–8
        model.update(all);
        QCOMPARE(kept.row(), 5);
        // The three runs that were removed come back as three insertions around the rows that
        // stayed.
        QCOMPARE(inserts.count(), 3);

        // The same rows with some values changed: changed runs reported, nothing moved.
        QList<Sound> changed = all;
        for (int i : {2, 3, 7})
            changed[i].favorite = true;
        QSignalSpy dataChanged(&model, &QAbstractItemModel::dataChanged);
        model.update(changed);
        QCOMPARE(inserts.count(), 3);
        QCOMPARE(removes.count(), 3);
        QCOMPARE(kept.row(), 5);
        // Rows 2 and 3 touch and share one signal, while row 7 gets its own. The two arguments
        // checked below are the first and the last index of each run.
        QCOMPARE(dataChanged.count(), 2);
        QCOMPARE(dataChanged.at(0).at(0).toModelIndex().row(), 2);
        QCOMPARE(dataChanged.at(0).at(1).toModelIndex().row(), 3);
        QCOMPARE(dataChanged.at(1).at(0).toModelIndex().row(), 7);
        QCOMPARE(dataChanged.at(1).at(1).toModelIndex().row(), 7);
        QCOMPARE(model.rows(), changed);
        QVERIFY(model.rows().isSharedWith(changed)); // held, not copied beside the new list
        QVERIFY(model.data(model.index(3), SoundListModel::FavoriteRole).toBool());
        // The same through a plan made beforehand, as the filter makes it for a large library.
        QList<Sound> gained = changed;
        gained[5].favorite = true;
        // The plan is made from the rows the model shows now, so it can be applied as it is and
        // changes just row 5.
        model.update(SoundListModel::plan(model.rows(), gained));
        QCOMPARE(inserts.count(), 3);
        QCOMPARE(removes.count(), 3);
        QCOMPARE(kept.row(), 5);
        QCOMPARE(dataChanged.count(), 3);
        QCOMPARE(dataChanged.at(2).at(0).toModelIndex().row(), 5);
        QCOMPARE(dataChanged.at(2).at(1).toModelIndex().row(), 5);
        QVERIFY(model.rows().isSharedWith(gained));
    }

    // Thousands of scattered runs arrive as one reset; the rows are still right.
    void listModelResetsForScatteredChanges()
    {
        SoundListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QList<Sound> all;
        for (int i = 0; i < 6000; ++i)
            all.append(Sound(QStringLiteral("/x/%1.wav").arg(i)));
        model.update(all);
        QList<Sound> everyOther;
        // Leaves out each odd row, so going from all to everyOther would take 3000 removals of a
        // single row.
        for (int i = 0; i < all.size(); i += 2)
            everyOther.append(all.at(i));
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        model.update(everyOther);
        QCOMPARE(resets.count(), 1);
        QCOMPARE(removes.count(), 0);
        QCOMPARE(model.rows(), everyOther);
        QCOMPARE(model.rowCount(), everyOther.size());
        QCOMPARE(model.data(model.index(1), SoundListModel::PathRole).toString(), all.at(2).path);
        // The way back is just as scattered, with 3000 separate insertions, and resets once more.
        model.update(all);
        QCOMPARE(resets.count(), 2);
        QCOMPARE(inserts.count(), 0);
        QCOMPARE(model.rows(), all);
        // A few hundred runs stay row operations.
        model.update(all.mid(0, 200) + everyOther.mid(100, 300) + all.mid(800));
        // Rows 200 to 798 keep their even numbers only, so the odd rows 201 to 799 go as 300
        // single removals, and the reset count stays where it was.
        QCOMPARE(resets.count(), 2);
        QVERIFY(removes.count() > 0);
    }

    // Plans worked out on another thread: applied while the model still shows the rows they
    // were made from, made again when it has moved on meanwhile.
    void listModelAppliesPlansMadeElsewhere()
    {
        SoundListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QList<Sound> all;
        for (int i = 0; i < 6000; ++i)
            all.append(Sound(QStringLiteral("/x/%1.wav").arg(i)));
        QList<Sound> everyOther;
        for (int i = 0; i < all.size(); i += 2)
            everyOther.append(all.at(i));
        // Rows 100 to 449 of everyOther are missing, 350 in one piece, so the plan for this step
        // needs no reset.
        const QList<Sound> fewRuns = everyOther.mid(0, 100) + everyOther.mid(450); // one run removed
        model.update(all);
        // Both lists are captured by value, so the worker has its own copies. result() waits for
        // it, which keeps the steps of the test in order.
        const auto elsewhere = [](const QList<Sound> &from, const QList<Sound> &next) {
            return QtConcurrent::run([from, next] { return SoundListModel::plan(from, next); }).result();
        };
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);

        SoundListModel::Plan scattered = elsewhere(model.rows(), everyOther);
        QVERIFY(scattered.reset);
        model.update(std::move(scattered));
        QCOMPARE(resets.count(), 1);
        QCOMPARE(model.rows(), everyOther);

        SoundListModel::Plan back = elsewhere(model.rows(), fewRuns);
        QVERIFY(!back.reset);
        model.update(std::move(back));
        QCOMPARE(resets.count(), 1);
        QCOMPARE(model.rows(), fewRuns);
        QCOMPARE(model.rowCount(), fewRuns.size());

        // Stale plans: the rows changed after each was made.
        SoundListModel::Plan stale = elsewhere(model.rows(), all);
        // The model now shows 50 rows, while the plan was made from 2650. Its row numbers no
        // longer fit, and yet the update has to end at the plan's target.
        model.update(everyOther.mid(0, 50));
        model.update(std::move(stale));
        QCOMPARE(model.rows(), all);
        QCOMPARE(model.data(model.index(5999), SoundListModel::PathRole).toString(), all.last().path);
        SoundListModel::Plan staleReset = elsewhere(model.rows(), everyOther);
        QList<Sound> edited = all;
        // The row count and the paths stay the same here, so a plan is out of date even when just
        // a value has changed.
        edited[3].favorite = true; // the same rows, one changed in place
        model.update(edited);
        QCOMPARE(model.rows(), edited);
        model.update(std::move(staleReset));
        QCOMPARE(model.rows(), everyOther);
        QCOMPARE(model.rowCount(), everyOther.size());
    }
};

// Q_OBJECT is used in a source file, so the moc output has to be included below for the class to
// link.
QTEST_MAIN(TestFilter)
#include "tst_filter.moc"
