#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QThreadPool>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "library/LibraryDocument.h"
#include "library/SoundLibrary.h"
#include "platform/FolderAccess.h"
#include "platform/Jobs.h"
#include "support/SoundLibraryPeer.h"
#include "support/TestSupport.h"

#include <unistd.h>

namespace {

using TestSupport::readFile;
using TestSupport::writeFile;

QByteArray documentWith(const QList<QByteArray> &tokens, const QList<Sound> &sounds)
{
    return *LibraryDocument::encode(tokens, sounds);
}

bool waitForSaves(SoundLibrary &lib, int count)
{
    QSignalSpy spy(&lib, &SoundLibrary::saveFinished);
    return QTest::qWaitFor([&] { return spy.count() >= count; }, 10000);
}

// Resolves tokens of the form "stale:<path>" as stale, and renews them as plain paths.
class StaleAccess : public PathFolderAccess {
public:
    bool renew = true;
    std::optional<FolderResolution> resolve(const QByteArray &token) override
    {
        if (token.startsWith("stale:")) {
            auto r = PathFolderAccess::resolve(token.mid(6));
            if (r)
                r->stale = true;
            return r;
        }
        return PathFolderAccess::resolve(token);
    }
    Result<QByteArray> createToken(const QString &path) override
    {
        if (!renew)
            return Failure(QStringLiteral("Not renewed."));
        return PathFolderAccess::createToken(path);
    }
};

} // namespace

class TestLibraryStore : public QObject {
    Q_OBJECT
    QString m_home;
    QString docPath() const { return m_home + QStringLiteral("/data/Vexabin/library.json"); }

private slots:
    void initTestCase() { m_home = TestSupport::isolateHome(); }
    void init()
    {
        QDir(m_home + QStringLiteral("/data/Vexabin")).removeRecursively();
        FolderAccessService::setInstance(nullptr);
    }

    void missingDocumentGivesEmptyLibraryAndWritesNothing()
    {
        SoundLibrary lib;
        QCOMPARE(lib.catalogue().documentPath(), docPath());
        QVERIFY(lib.sounds().isEmpty());
        QVERIFY(lib.folders().isEmpty());
        QVERIFY(lib.message().isEmpty());
        TestSupport::drainBackgroundWork();
        QTest::qWait(50);
        QVERIFY(!QFile::exists(docPath()));
    }

    void unreadableDocumentIsKeptAsideBeforeTheFirstSave_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not json") << QByteArray("{\"bookmarks\":[],\"sounds\":[{\"path\":");
        QTest::newRow("record without favorite")
            << QByteArray(R"({"bookmarks":[],"sounds":[{"path":"/a.wav","tags":["keep me"]}]})");
    }
    void unreadableDocumentIsKeptAsideBeforeTheFirstSave()
    {
        QFETCH(QByteArray, content);
        QVERIFY(writeFile(docPath(), content));
        SoundLibrary lib;
        QVERIFY(lib.sounds().isEmpty());
        QVERIFY(lib.message().isEmpty());
        QCOMPARE(readFile(docPath()), content); // nothing written while loading
        lib.save();
        lib.save();
        QVERIFY(waitForSaves(lib, 2));
        QVERIFY(LibraryDocument::decode(readFile(docPath()))); // valid again
        const QStringList aside = QDir(QFileInfo(docPath()).absolutePath())
                                      .entryList({QStringLiteral("library.unreadable-*.json")}, QDir::Files);
        QCOMPARE(aside.size(), 1); // kept once, not on every save
        QCOMPARE(readFile(QFileInfo(docPath()).absolutePath() + QLatin1Char('/') + aside.first()), content);
    }

    void documentThatCannotBeReadIsKeptAside()
    {
        if (::geteuid() == 0) {
            const auto out = TestSupport::rerunUnprivileged(QStringLiteral("documentThatCannotBeReadIsKeptAside"));
            if (!out)
                QSKIP("could not run as an unprivileged user (setpriv)");
            QVERIFY2(out->contains("PASS   : TestLibraryStore::documentThatCannotBeReadIsKeptAside()"), out->constData());
            return;
        }
        const QByteArray content = documentWith({}, {Sound(QStringLiteral("/a.wav"), {QStringLiteral("keep me")}, true, std::nullopt)});
        QVERIFY(writeFile(docPath(), content));
        QVERIFY(QFile::setPermissions(docPath(), QFileDevice::WriteOwner));
        SoundLibrary lib;
        QVERIFY(lib.sounds().isEmpty());
        QVERIFY(lib.message().isEmpty());
        lib.save();
        QVERIFY(waitForSaves(lib, 1));
        QVERIFY(LibraryDocument::decode(readFile(docPath())));
        const QString dir = QFileInfo(docPath()).absolutePath();
        const QStringList aside = QDir(dir).entryList({QStringLiteral("library.unreadable-*.json")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QVERIFY(QFile::setPermissions(dir + QLatin1Char('/') + aside.first(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(readFile(dir + QLatin1Char('/') + aside.first()), content);
    }

    void tokensThatNameNoFolderAreDroppedUnreachableOnesKept()
    {
        QTemporaryDir folderA, folderB;
        const QList<Sound> sounds{Sound(folderA.path() + QStringLiteral("/x.wav"))};
        QVERIFY(writeFile(sounds.first().path, "not inspected"));
        QVERIFY(writeFile(docPath(), documentWith({QByteArray("/no/such/folder"), folderA.path().toUtf8(),
                                                   QByteArray(), QByteArray("relative/folder"), folderB.path().toUtf8()}, sounds)));
        SoundLibrary lib;
        QCOMPARE(lib.folders(), (QStringList{QStringLiteral("/no/such/folder"), folderA.path(), folderB.path()}));
        QCOMPARE(lib.offlineFolders(), QStringList{QStringLiteral("/no/such/folder")});
        QCOMPARE(lib.catalogue().bookmarks().size(), 3);
        QCOMPARE(lib.catalogue().scopedURLs(), (QStringList{folderA.path(), folderB.path()}));
        QCOMPARE(lib.sounds().size(), 1); // records stay until the next rescan
        lib.save();
        QVERIFY(waitForSaves(lib, 1));
        const auto saved = LibraryDocument::decode(readFile(docPath()));
        QVERIFY(saved);
        QCOMPARE(saved->bookmarks, (QList<QByteArray>{"/no/such/folder", folderA.path().toUtf8(), folderB.path().toUtf8()}));
    }

    void staleTokenIsRenewed()
    {
        QTemporaryDir folder;
        StaleAccess access;
        FolderAccessService::setInstance(&access);
        const QByteArray stale = "stale:" + folder.path().toUtf8();
        QVERIFY(writeFile(docPath(), documentWith({stale}, {})));
        {
            SoundLibrary lib;
            QCOMPARE(lib.folders(), QStringList{folder.path()});
            QCOMPARE(lib.catalogue().bookmarks(), QList<QByteArray>{folder.path().toUtf8()});
        }
        access.renew = false; // a failed renewal keeps the old token
        SoundLibrary lib;
        QCOMPARE(lib.catalogue().bookmarks(), QList<QByteArray>{stale});
        FolderAccessService::setInstance(nullptr);
    }

    void indexFirstRecordWinsAndSortIsNatural()
    {
        QList<Sound> sounds{
            Sound(QStringLiteral("/s/Kick 10.wav")),
            Sound(QStringLiteral("/s/kick 2.wav"), {QStringLiteral("first")}, false, std::nullopt),
            Sound(QStringLiteral("/s/Kick 1.wav")),
            Sound(QStringLiteral("/s/kick 2.wav"), {QStringLiteral("second")}, false, SoundFeatures{1, 0, 0}),
            Sound(QStringLiteral("/t/Kick 1.aif"), {}, false, SoundFeatures{2, 0.5, 0.5}),
        };
        QVERIFY(writeFile(docPath(), documentWith({}, sounds)));
        SoundLibrary lib;
        QCOMPARE(lib.sounds().size(), 5);
        QCOMPARE(lib.catalogue().positions().size(), 4);
        QCOMPARE(lib.catalogue().record(QStringLiteral("/s/kick 2.wav")).tags, QStringList{QStringLiteral("first")});
        QStringList order;
        for (const Sound &s : lib.catalogue().sorted())
            order << s.path;
        // Stable: equal names keep their document order.
        QCOMPARE(order, (QStringList{QStringLiteral("/s/Kick 1.wav"), QStringLiteral("/t/Kick 1.aif"),
                                     QStringLiteral("/s/kick 2.wav"), QStringLiteral("/s/kick 2.wav"),
                                     QStringLiteral("/s/Kick 10.wav")}));
        QCOMPARE(lib.visible(), lib.catalogue().sorted());
        // featuresByPath: from the records, first with features wins.
        QCOMPARE(SoundLibraryPeer::featuresByPath(lib.catalogue()).size(), 2);
        QCOMPARE(SoundLibraryPeer::featuresByPath(lib.catalogue()).value(QStringLiteral("/s/kick 2.wav")).duration, 1.0);

        // The library order stays the document's: a change to a record (the first of its path)
        // is saved in place.
        QCOMPARE(lib.sounds(), sounds);
        QSignalSpy saved(&lib, &SoundLibrary::saveFinished);
        lib.select(QStringLiteral("/s/kick 2.wav"));
        lib.toggleFavorite();
        QVERIFY(lib.catalogue().record(QStringLiteral("/s/kick 2.wav")).favorite);
        QTRY_COMPARE(saved.count(), 1);
        sounds[1].favorite = true;
        QCOMPARE(lib.sounds(), sounds);
        const std::optional<SavedLibrary> doc = LibraryDocument::decode(readFile(docPath()));
        QVERIFY(doc);
        QCOMPARE(doc->sounds, sounds);
        QCOMPARE(lib.catalogue().sorted().at(2), sounds.at(1));
        QCOMPARE(lib.catalogue().sorted().at(3), sounds.at(3));
    }

    // A path's features are what was measured for it, whatever the records that replace its
    // record carry, and they outlast its record until they are removed.
    void featuresOfAPathOutliveTheRecordsThatReplaceIt()
    {
        const SoundFeatures measured{1, 0.25, 0.5};
        QVERIFY(writeFile(docPath(), documentWith({}, {Sound(QStringLiteral("/s/a.wav"), {}, false, measured),
                                                       Sound(QStringLiteral("/s/b.wav"))})));
        SoundLibrary lib;
        const SoundCatalogue &c = lib.catalogue();
        const auto featuresOf = [&c](const char *path) { return SoundLibraryPeer::featuresByPath(c).value(QString::fromLatin1(path), SoundFeatures{-1, -1, -1}); };
        const QList<QList<Sound>> steps{
            {Sound(QStringLiteral("/s/a.wav"), {}, false, SoundFeatures{5, 0, 0}), Sound(QStringLiteral("/s/b.wav"), {}, false, SoundFeatures{7, 0, 0}),
             Sound(QStringLiteral("/s/c.wav"))},
            {Sound(QStringLiteral("/s/b.wav")), Sound(QStringLiteral("/s/c.wav"))},
            {Sound(QStringLiteral("/s/c.wav")), Sound(QStringLiteral("/s/a.wav"))},
        };
        for (const QList<Sound> &records : steps) {
            SoundLibraryPeer::setSounds(lib, records);
            QCOMPARE(featuresOf("/s/a.wav"), measured);
            QCOMPARE(SoundLibraryPeer::featuresByPath(c).size(), 1);
            QVERIFY(c.features(QStringLiteral("/s/a.wav")));
            QVERIFY(!c.features(QStringLiteral("/s/b.wav")));
        }
        // Assigned, the record holds them and nothing is kept apart.
        QSignalSpy saved(&lib, &SoundLibrary::saveFinished);
        lib.ensureAudioAnalysis(); // /s/c.wav has no features: a pass runs (and finds it unreadable)
        QVERIFY(lib.analyzing());
        QTRY_VERIFY_WITH_TIMEOUT(!lib.analyzing(), 30000);
        QCOMPARE(featuresOf("/s/a.wav"), measured);
        QCOMPARE(c.record(QStringLiteral("/s/a.wav")).features, std::optional<SoundFeatures>(measured));
        QVERIFY(c.pending().isEmpty());
        // The pass's save lands before the next test writes its document.
        QTRY_VERIFY_WITH_TIMEOUT(saved.count() >= 1, 30000);
    }

    // Features set for paths stay theirs while rescans move their records to other positions,
    // drop them and bring them back; the assignment gives every record of a path its path's
    // features, and only those of paths without a record stay apart.
    void pendingFeaturesFollowTheirPathsAsRecordsMove()
    {
        SoundCatalogue c(m_home + QStringLiteral("/unsaved.json"));
        const auto records = [](const QStringList &names) {
            QList<Sound> out;
            for (const QString &n : names)
                out.append(Sound(QStringLiteral("/s/") + n, {}, false, n == QLatin1String("c.wav") ? std::optional(SoundFeatures{3, 0, 0}) : std::nullopt));
            return out;
        };
        const auto duration = [&c](const char *name) {
            const SoundFeatures *f = c.features(QStringLiteral("/s/") + QLatin1String(name));
            return f ? f->duration : -1.0;
        };
        c.setRecords(records({"d.wav", "f.wav", "b.wav"}), SoundCatalogue::Order::Any);
        c.setFeatures(QStringLiteral("/s/b.wav"), SoundFeatures{2, 0, 0});
        c.setFeatures(QStringLiteral("/s/f.wav"), SoundFeatures{6, 0, 0});
        c.setFeatures(QStringLiteral("/s/x.wav"), SoundFeatures{9, 0, 0}); // no record
        c.removeFeatures(QStringLiteral("/s/d.wav"));                     // none to remove

        struct Step {
            QStringList names;
            double a, b, c, d, f, x;
        };
        // c.wav's records carry features of their own, which the path never had.
        const QList<Step> steps{
            {{"a.wav", "b.wav", "c.wav", "d.wav", "d.wav", "x.wav"}, -1, 2, -1, -1, 6, 9},
            {{"f.wav", "c.wav", "b.wav"}, -1, 2, -1, -1, 6, 9},
            {{"x.wav", "f.wav", "a.wav", "f.wav"}, -1, 2, -1, -1, 6, 9},
        };
        for (const Step &step : steps) {
            c.setRecords(records(step.names), SoundCatalogue::Order::Any);
            QCOMPARE(QList<double>({duration("a.wav"), duration("b.wav"), duration("c.wav"), duration("d.wav"), duration("f.wav"), duration("x.wav")}),
                     QList<double>({step.a, step.b, step.c, step.d, step.f, step.x}));
        }
        c.setFeatures(QStringLiteral("/s/a.wav"), SoundFeatures{1, 0, 0});
        c.removeFeatures(QStringLiteral("/s/x.wav"));
        c.assignFeatures();
        QList<double> held;
        for (const Sound &s : c.sorted())
            held << (s.features ? s.features->duration : -1.0);
        QCOMPARE(held, (QList<double>{1, 6, 6, -1})); // a, f twice, x
        // b.wav left the records: its features wait apart for it.
        QCOMPARE(c.pending().unplaced().keys(), QStringList{QStringLiteral("/s/b.wav")});
        for (qsizetype i = 0; i < c.sorted().size(); ++i)
            QVERIFY(!c.pending().at(i));
        c.setRecords(records({"b.wav", "f.wav"}), SoundCatalogue::Order::Any);
        QCOMPARE(duration("b.wav"), 2.0);
        QCOMPARE(duration("f.wav"), 6.0);
    }

    // Loaded in the background: the store starts empty and loading, the operations that would
    // change or save the library wait and then run on the loaded state in order, and the loaded
    // state is the one a direct load gives.
    void backgroundLoadMatchesDirectLoadAndHoldsOperations()
    {
        QTemporaryDir folder;
        const QString dir = folder.path();
        for (const char *name : {"Kick 1.wav", "kick 2.wav", "Kick 10.wav"})
            QVERIFY(writeFile(dir + QLatin1Char('/') + QLatin1String(name), QByteArray("RIFF")));
        const QList<Sound> sounds{
            Sound(dir + QStringLiteral("/Kick 10.wav")),
            Sound(dir + QStringLiteral("/gone.wav"), {QStringLiteral("lost")}, true, SoundFeatures{3, 0.1, 0.2}),
            Sound(dir + QStringLiteral("/Kick 1.wav"), {QStringLiteral("kept")}, true, std::nullopt),
            Sound(dir + QStringLiteral("/kick 2.wav"), {}, false, SoundFeatures{1, 0.5, 0.25}),
            Sound(dir + QStringLiteral("/Kick 1.wav"), {QStringLiteral("second")}, false, SoundFeatures{2, 0, 0}),
        };
        QVERIFY(writeFile(docPath(), documentWith({dir.toUtf8(), QByteArray("/no/such/folder")}, sounds)));
        SoundLibrary direct(docPath());

        // Every user-initiated worker held, so the load cannot finish before the calls below.
        QThreadPool *pool = Jobs::pool(Jobs::Priority::UserInitiated);
        QSemaphore started, release;
        for (int i = 0; i < pool->maxThreadCount(); ++i)
            pool->start([&] {
                started.release();
                release.acquire();
            });
        QVERIFY(started.tryAcquire(pool->maxThreadCount(), 30000));
        SoundLibrary lib(docPath(), SoundLibrary::Load::InBackground);
        QSignalSpy saves(&lib, &SoundLibrary::saveFinished);
        QVERIFY(lib.loading());
        QCOMPARE(lib.soundCount(), 0);
        QVERIFY(lib.folders().isEmpty());
        // Run now, each would lose the library: a save of the empty store, a rescan of no folders.
        lib.select(dir + QStringLiteral("/Kick 1.wav"));
        lib.save();
        lib.rescan();
        QVERIFY(!lib.selectedID());
        QVERIFY(!lib.scanning());

        struct Loaded {
            QList<Sound> sounds, sorted, visible;
            SoundCatalogue::Positions positions;
            QHash<QString, SoundFeatures> features;
            QStringList folders;
            QList<QByteArray> bookmarks;
            std::optional<QString> selectedID;
        };
        std::optional<Loaded> loaded;
        connect(&lib, &SoundLibrary::loadingChanged, this, [&] {
            loaded = Loaded{lib.sounds(), lib.catalogue().sorted(), lib.visible(), lib.catalogue().positions(), SoundLibraryPeer::featuresByPath(lib.catalogue()),
                            lib.folders(), lib.catalogue().bookmarks(), lib.selectedID()};
        });
        release.release(pool->maxThreadCount());
        QTRY_VERIFY_WITH_TIMEOUT(!lib.loading(), 30000);
        QVERIFY(loaded);
        QCOMPARE(loaded->sounds, direct.sounds());
        QCOMPARE(loaded->sorted, direct.catalogue().sorted());
        QCOMPARE(loaded->visible, direct.visible());
        QCOMPARE(loaded->positions, direct.catalogue().positions());
        QCOMPARE(loaded->features, SoundLibraryPeer::featuresByPath(direct.catalogue()));
        QCOMPARE(loaded->folders, direct.folders());
        QCOMPARE(loaded->folders.first(), dir);
        QCOMPARE(loaded->bookmarks, direct.catalogue().bookmarks());
        QVERIFY(!loaded->selectedID); // selection came after the load, as asked

        // Then the waiting calls, in order: the selection, a save, the rescan and its save.
        QCOMPARE(lib.selectedID(), std::optional<QString>(dir + QStringLiteral("/Kick 1.wav")));
        QCOMPARE(lib.tagText(), QStringLiteral("kept"));
        QTRY_VERIFY_WITH_TIMEOUT(!lib.scanning() && saves.count() >= 2, 30000);
        const auto saved = LibraryDocument::decode(readFile(docPath()));
        QVERIFY(saved);
        QStringList paths;
        for (const Sound &s : saved->sounds)
            paths << s.path;
        QCOMPARE(paths, (QStringList{dir + QStringLiteral("/Kick 1.wav"), dir + QStringLiteral("/kick 2.wav"),
                                     dir + QStringLiteral("/Kick 10.wav")}));
        QCOMPARE(saved->sounds.first().tags, QStringList{QStringLiteral("kept")});
        QVERIFY(saved->sounds.first().favorite);
        QCOMPARE(saved->sounds.at(1).features, (std::optional<SoundFeatures>(SoundFeatures{1, 0.5, 0.25})));
    }

    void selectSetsTagTextAndIgnoresTheCurrentSelection()
    {
        const QList<Sound> sounds{Sound(QStringLiteral("/s/a.wav"), {QStringLiteral("b"), QStringLiteral("a")}, false, std::nullopt)};
        QVERIFY(writeFile(docPath(), documentWith({}, sounds)));
        SoundLibrary lib;
        QSignalSpy selSpy(&lib, &SoundLibrary::selectedIDChanged);
        lib.select(QStringLiteral("/s/a.wav"));
        QCOMPARE(lib.tagText(), QStringLiteral("b, a"));
        QVERIFY(lib.selected());
        lib.setTagText(QStringLiteral("edited"));
        lib.select(QStringLiteral("/s/a.wav"));
        QCOMPARE(lib.tagText(), QStringLiteral("edited"));
        QCOMPARE(selSpy.count(), 1);

        lib.select(QStringLiteral("/not/in/library.wav"));
        QCOMPARE(lib.selectedID().value_or(QStringLiteral("<none>")), QStringLiteral("/not/in/library.wav"));
        QVERIFY(!lib.selected());
        QCOMPARE(lib.tagText(), QString());
        QVERIFY(!lib.preview()->loading());

        lib.select(QStringLiteral("/s/a.wav"));
        lib.selectNone();
        QVERIFY(!lib.selectedID());
        QCOMPARE(lib.tagText(), QString());
    }

    void savesRunInRequestOrder()
    {
        SoundLibrary lib;
        for (int i = 0; i < 20; ++i) {
            QList<Sound> s;
            for (int k = 0; k <= i; ++k)
                s.append(Sound(QStringLiteral("/s/%1.wav").arg(k)));
            SoundLibraryPeer::setSounds(lib, s);
            lib.save();
        }
        QVERIFY(waitForSaves(lib, 20));
        const auto saved = LibraryDocument::decode(readFile(docPath()));
        QVERIFY(saved);
        QCOMPARE(saved->sounds.size(), 20); // the last snapshot
        QVERIFY(lib.message().isEmpty());
    }

    void failedSaveSetsTheMessageAndKeepsTheFile()
    {
        QTemporaryDir dir;
        // A parent that is a regular file cannot hold the document, even for root.
        const QString blocker = dir.filePath(QStringLiteral("blocker"));
        QVERIFY(writeFile(blocker, "x"));
        SoundLibrary lib(blocker + QStringLiteral("/library.json"));
        lib.save();
        QVERIFY(waitForSaves(lib, 1));
        QVERIFY2(lib.message().startsWith(QStringLiteral("Could not save the library: ")), qPrintable(lib.message()));
        QVERIFY(lib.message().size() > QStringLiteral("Could not save the library: ").size());

        // A non-finite feature fails the whole save with the same message; the old file stays.
        SoundLibrary good(dir.filePath(QStringLiteral("library.json")));
        good.save();
        QVERIFY(waitForSaves(good, 1));
        const QByteArray before = readFile(dir.filePath(QStringLiteral("library.json")));
        SoundLibraryPeer::setSounds(good, {Sound(QStringLiteral("/a.wav"), {}, false, SoundFeatures{qInf(), 0, 0})});
        good.save();
        QVERIFY(waitForSaves(good, 1));
        QVERIFY(good.message().startsWith(QStringLiteral("Could not save the library: ")));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("library.json"))), before);
    }

    void saveOfADestroyedStoreStillWritesButReportsNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("library.json"));
        {
            SoundLibrary lib(path);
            SoundLibraryPeer::setSounds(lib, {Sound(QStringLiteral("/a.wav"))});
            lib.save();
        }
        Jobs::saveQueue()->waitForDone();
        QCoreApplication::processEvents();
        const auto saved = LibraryDocument::decode(readFile(path));
        QVERIFY(saved);
        QCOMPARE(saved->sounds.size(), 1);
    }
};

QTEST_MAIN(TestLibraryStore)
#include "tst_library_store.moc"
