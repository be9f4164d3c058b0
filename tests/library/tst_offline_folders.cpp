// Folders whose root cannot be reached (a drive that is not connected) keep their token and
// their records with tags, stars and features across saves, rescans and restarts, until their
// root is back or the user removes them.

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

#include "library/LibraryDocument.h"
#include "library/SoundLibrary.h"
#include "support/SoundLibraryPeer.h"
#include "support/TestSupport.h"

namespace {

bool waitForSave(SoundLibrary &lib)
{
    QSignalSpy spy(&lib, &SoundLibrary::saveFinished);
    return spy.wait(30000) && spy.first().first().toBool();
}

bool rescanned(SoundLibrary &lib)
{
    QSignalSpy saved(&lib, &SoundLibrary::saveFinished);
    lib.rescan();
    return QTest::qWaitFor([&] { return !lib.scanning() && saved.count() > 0; }, 30000);
}

QStringList paths(const QList<Sound> &sounds)
{
    QStringList out;
    for (const Sound &s : sounds)
        out << s.path;
    return out;
}

} // namespace

class TestOfflineFolders : public QObject {
    Q_OBJECT
    QString m_home;
    QString docPath() const { return m_home + QStringLiteral("/data/Vexabin/library.json"); }
    std::optional<SavedLibrary> saved() const { return TestSupport::readLibrary(docPath()); }

    // A folder with two real samples, remembered in the document with a tag, a star and features
    // on the kick, and a second folder that stays connected.
    QString m_drive, m_local;
    Sound m_kick, m_snare, m_pad;

    void writeLibrary()
    {
        QVERIFY(QDir().mkpath(m_drive) && QDir().mkpath(m_local));
        QVERIFY(TestSupport::writeWav(m_kick.path, TestSupport::sine(60, 44100, 4410), 1, 44100));
        QVERIFY(TestSupport::writeWav(m_snare.path, TestSupport::sine(900, 44100, 4410), 1, 44100));
        QVERIFY(TestSupport::writeWav(m_pad.path, TestSupport::sine(300, 44100, 4410), 1, 44100));
        QVERIFY(TestSupport::writeFile(docPath(), *LibraryDocument::encode({m_drive.toUtf8(), m_local.toUtf8()},
                                                                           {m_kick, m_snare, m_pad})));
    }

private slots:
    void initTestCase() { m_home = TestSupport::isolateHome(); }
    void init()
    {
        QDir(m_home + QStringLiteral("/data/Vexabin")).removeRecursively();
        QDir(m_home + QStringLiteral("/drives")).removeRecursively();
        m_drive = m_home + QStringLiteral("/drives/Sample Drive");
        m_local = m_home + QStringLiteral("/drives/Local");
        m_kick = Sound(m_drive + QStringLiteral("/Kick.wav"), {QStringLiteral("punchy")}, true, SoundFeatures{0.1, 0.9, 0.05});
        m_snare = Sound(m_drive + QStringLiteral("/Snare.wav"));
        m_pad = Sound(m_local + QStringLiteral("/Pad.wav"));
        writeLibrary();
    }

    void folderRenamedAwayAndBackAcrossARestart()
    {
        const QString away = m_home + QStringLiteral("/drives/elsewhere");
        QVERIFY(QDir().rename(m_drive, away));
        {
            SoundLibrary lib;
            QCOMPARE(lib.folders(), (QStringList{m_drive, m_local}));
            QCOMPARE(lib.offlineFolders(), QStringList{m_drive});
            QVERIFY(lib.isOffline(m_kick.path));
            QVERIFY(!lib.isOffline(m_pad.path));

            // Playing a sample of the drive says why nothing plays.
            lib.select(m_snare.path);
            QCOMPARE(lib.preview()->error(), QStringLiteral("“Snare.wav” is on a drive that is not connected."));
            QVERIFY(!lib.preview()->loading());

            // Any save, a star included, keeps the token and the records.
            lib.toggleFavorite();
            QVERIFY(waitForSave(lib));
            QCOMPARE(saved()->bookmarks, (QList<QByteArray>{m_drive.toUtf8(), m_local.toUtf8()}));

            // A rescan keeps the drive's records as they are; they stay searchable.
            QVERIFY(rescanned(lib));
            QCOMPARE(lib.offlineFolders(), QStringList{m_drive});
            Sound starredSnare = m_snare;
            starredSnare.favorite = true;
            QCOMPARE(lib.catalogue().record(m_kick.path), m_kick);
            QCOMPARE(lib.catalogue().record(m_snare.path), starredSnare);
            QCOMPARE(lib.sounds().size(), 3);
            QCOMPARE(saved()->bookmarks.size(), 2);
            QCOMPARE(saved()->sounds.size(), 3);
            lib.setSearch(QStringLiteral("punchy"));
            QTRY_COMPARE(paths(lib.visible()), QStringList{m_kick.path});
            QCOMPARE(SoundLibraryPeer::featuresByPath(lib.catalogue()).value(m_kick.path), *m_kick.features);
        }
        {
            SoundLibrary lib; // still away at the next start
            QCOMPARE(lib.offlineFolders(), QStringList{m_drive});
            QCOMPARE(lib.sounds().size(), 3);
        }

        // Back, with one file added and one deleted meanwhile: the next rescan merges.
        QVERIFY(QFile::remove(away + QStringLiteral("/Snare.wav")));
        QVERIFY(TestSupport::writeWav(away + QStringLiteral("/Hat.wav"), TestSupport::sine(8000, 44100, 441), 1, 44100));
        QVERIFY(QDir().rename(away, m_drive));
        SoundLibrary lib;
        QVERIFY(lib.offlineFolders().isEmpty());
        QVERIFY(rescanned(lib));
        QVERIFY(lib.offlineFolders().isEmpty());
        QCOMPARE(paths(lib.sounds()), (QStringList{m_drive + QStringLiteral("/Hat.wav"), m_kick.path, m_pad.path}));
        QCOMPARE(lib.catalogue().record(m_kick.path), m_kick);
        QCOMPARE(saved()->bookmarks.size(), 2);
    }

    // An unmounted drive usually leaves its mount point behind as an empty directory.
    void emptyRootWithRecordsBelowIsOffline()
    {
        const QString away = m_home + QStringLiteral("/drives/unmounted");
        QVERIFY(QDir().rename(m_drive, away));
        QVERIFY(QDir().mkpath(m_drive));
        SoundLibrary lib;
        QCOMPARE(lib.offlineFolders(), QStringList{m_drive});
        QVERIFY(rescanned(lib));
        QCOMPARE(lib.offlineFolders(), QStringList{m_drive});
        QCOMPARE(lib.catalogue().record(m_kick.path), m_kick);
        QCOMPARE(lib.sounds().size(), 3);

        // Mounted again while the application runs.
        QVERIFY(QDir(m_drive).removeRecursively());
        QVERIFY(QDir().rename(away, m_drive));
        QVERIFY(rescanned(lib));
        QVERIFY(lib.offlineFolders().isEmpty());
        QCOMPARE(lib.sounds().size(), 3);

        // An empty folder with no records below it is simply empty.
        const QString fresh = m_home + QStringLiteral("/drives/Fresh");
        QVERIFY(QDir().mkpath(fresh));
        QVERIFY(TestSupport::writeFile(docPath(), *LibraryDocument::encode({fresh.toUtf8()}, {})));
        SoundLibrary other;
        QVERIFY(other.offlineFolders().isEmpty());
        QVERIFY(rescanned(other));
        QVERIFY(other.offlineFolders().isEmpty());
    }

    void driveUnpluggedWhileRunningTurnsOfflineWhenASampleFailsToLoad()
    {
        SoundLibrary lib;
        QVERIFY(lib.offlineFolders().isEmpty());
        QVERIFY(QDir(m_drive).removeRecursively());
        lib.select(m_kick.path);
        QTRY_COMPARE(lib.preview()->error(), QStringLiteral("“Kick.wav” is on a drive that is not connected."));
        QCOMPARE(lib.offlineFolders(), QStringList{m_drive});
        QVERIFY(rescanned(lib));
        QCOMPARE(lib.catalogue().record(m_kick.path), m_kick);

        // A file deleted in a folder that is there disappears as before, with its record.
        QVERIFY(QFile::remove(m_pad.path));
        TestSupport::writeWav(m_local + QStringLiteral("/Keys.wav"), TestSupport::sine(300, 44100, 441), 1, 44100);
        lib.select(m_pad.path);
        QTRY_VERIFY(!lib.preview()->error().isEmpty());
        QCOMPARE(lib.offlineFolders(), QStringList{m_drive});
        QVERIFY(rescanned(lib));
        QVERIFY(!lib.catalogue().contains(m_pad.path));
    }

    void removeFromLibraryForgetsAnOfflineFolder()
    {
        QVERIFY(QDir().rename(m_drive, m_home + QStringLiteral("/drives/gone")));
        SoundLibrary lib;
        QCOMPARE(lib.offlineFolders(), QStringList{m_drive});
        QSignalSpy saves(&lib, &SoundLibrary::saveFinished);
        lib.removeFolder(m_drive);
        QVERIFY(lib.offlineFolders().isEmpty());
        QTRY_VERIFY(!lib.scanning() && saves.count() > 0);
        QCOMPARE(lib.folders(), QStringList{m_local});
        QCOMPARE(paths(lib.sounds()), QStringList{m_pad.path});
        QCOMPARE(saved()->bookmarks, QList<QByteArray>{m_local.toUtf8()});
        QCOMPARE(paths(saved()->sounds), QStringList{m_pad.path});
    }
};

QTEST_MAIN(TestOfflineFolders)
#include "tst_offline_folders.moc"
