#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <unistd.h>

#include "library/LibraryDocument.h"
#include "library/SimilarityIndex.h"
#include "library/LibraryScanner.h"
#include "library/SoundLibrary.h"
#include "platform/Dialogs.h"
#include "platform/FolderAccess.h"
#include "support/SoundLibraryPeer.h"
#include "support/TestSupport.h"

namespace {

// Makes a one-byte file along with its missing parent folders, which is enough for tests that look
// at names and paths and not at sound. The QVERIFY returns from this helper only, so the calling
// test carries on after a failure here.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
}

// Keeps the order of the paths, so comparing its result checks the sorting as well as the set of
// files.
QStringList fileNames(const QStringList &paths)
{
    QStringList out;
    for (const QString &p : paths)
        out << QFileInfo(p).fileName();
    return out;
}

class InjectedChooser : public FolderChooser {
public:
    // An empty optional stands for a cancelled dialog. The value stays set after a call, so a test
    // that wants a cancel later has to reset it.
    std::optional<QStringList> next;
    int shown = 0;
    std::optional<QStringList> chooseFolders() override
    {
        ++shown;
        return next;
    }
};

// Makes one path fail at the start of access and another at the creation of its token. The match
// is on the exact path, and other paths get the base class's behaviour.
class RefusingAccess : public PathFolderAccess {
public:
    QString refuseStart;
    QString failToken;
    bool startAccess(const QString &path) override
    {
        return path != refuseStart && PathFolderAccess::startAccess(path);
    }
    Result<QByteArray> createToken(const QString &path) override
    {
        if (path == failToken)
            return Failure(QStringLiteral("The bookmark could not be created."));
        return PathFolderAccess::createToken(path);
    }
};

// Waits for the scan and for the saves it queued to report back.
bool waitForScan(SoundLibrary &lib)
{
    const bool done = QTest::qWaitFor([&] { return !lib.scanning(); }, 20000);
    // The scan must be over first, since it is what queues the saves. Once the queue is empty,
    // their results may still be waiting as posted events, and sending those lets the library see
    // them before the caller checks anything.
    Jobs::saveQueue()->waitForDone();
    QCoreApplication::sendPostedEvents();
    return done;
}

QStringList visiblePaths(const SoundLibrary &lib)
{
    QStringList out;
    for (const Sound &s : lib.visible())
        out << s.path;
    return out;
}

} // namespace

class TestScan : public QObject {
    Q_OBJECT
    QString m_home;
    // A member, so that the pointer registered in initTestCase stays good for all the tests.
    InjectedChooser m_chooser;

private slots:
    void initTestCase()
    {
        m_home = TestSupport::isolateHome();
        FolderChooser::setInstance(&m_chooser);
    }
    void init()
    {
        // The libraries here are mostly built on the default document, so folders and records
        // saved by one test would otherwise be loaded by the next.
        QDir(m_home + QStringLiteral("/data/Vexabin")).removeRecursively();
        // A failed check leaves a test early, which can leave the service pointing at an access
        // object that lived on that test's stack. Clearing it here keeps the next test off that
        // pointer.
        FolderAccessService::setInstance(nullptr);
        m_chooser.next.reset();
        m_chooser.shown = 0;
    }

    void scanPathsFindsAudioFilesOnly()
    {
        QTemporaryDir dir;
        const QString r = dir.path();
        touch(r + "/Kick.WAV");
        touch(r + "/notes.txt");
        touch(r + "/.hidden.wav");
        touch(r + "/.hiddenDir/inside.wav");
        touch(r + "/Sub/Snare.aiff");
        touch(r + "/Sub/Deeper/Ünïcode 😀 hat.FlAc");
        touch(r + "/Sub/Deeper/with space.mp3");
        touch(r + "/all/a.aif");
        touch(r + "/all/b.m4a");
        touch(r + "/all/c.caf");
        touch(r + "/all/d.aac");
        touch(r + "/all/e.ogg");
        touch(r + "/all/noext");
        touch(r + "/all/wav"); // a name, not an extension
        QDir().mkpath(r + "/folder.wav"); // a folder with an audio extension
        touch(r + "/folder.wav/inner.wav");
        QVERIFY(QFile::link(r + "/Kick.WAV", r + "/link to kick.wav")); // a link is not a regular file
        QVERIFY(QFile::link(r, r + "/Sub/loop"));                       // a link loop is not followed
        const QStringList found = LibraryScanner::scanPaths({r});
        // The order is by file name without regard to case, not by path: inner.wav comes before
        // Kick.WAV although its folder sorts later. It also shows that folder.wav is walked like
        // any folder but not listed itself.
        QCOMPARE(fileNames(found), (QStringList{"a.aif", "b.m4a", "c.caf", "d.aac", "inner.wav", "Kick.WAV",
                                                "Snare.aiff", "Ünïcode 😀 hat.FlAc", "with space.mp3"}));
        QVERIFY(found.contains(r + "/Sub/Deeper/with space.mp3"));
    }

    void scanPathsDeduplicatesOverlappingRootsAndSortsNaturally()
    {
        QTemporaryDir dir;
        const QString r = dir.path();
        touch(r + "/Drums/Kick 10.wav");
        touch(r + "/Drums/Kicks/kick 2.wav");
        touch(r + "/Drums/Kicks/Kick 1.wav");
        touch(r + "/Other/Kick 1.wav");
        // Kicks lies inside Drums and is given with a trailing slash, so its two files are reached
        // from two roots and must still be listed once. The root that does not exist adds nothing
        // and does not stop the others.
        const QStringList found = LibraryScanner::scanPaths({r + "/Drums", r + "/Drums/Kicks/", r + "/Other", r + "/missing"});
        QCOMPARE(found.size(), 4);
        // Numbers compare by value, so 2 comes before 10. The two files named Kick 1.wav are in
        // different folders, so both stay.
        QCOMPARE(fileNames(found), (QStringList{"Kick 1.wav", "Kick 1.wav", "kick 2.wav", "Kick 10.wav"}));
    }

    // A scan that knows the records gives each path found again as the record's own string, so
    // that a rescan of a large library makes no string per file; what is new, differently
    // spelt or gone is found as without them.
    void walkSharesTheStringsOfKnownRecords()
    {
        QTemporaryDir dir;
        const QString r = dir.path();
        // Both names look the same on screen, but one has é as a single code point and the other
        // as e plus a combining accent. As strings they differ, so the walk must match only the
        // spelling that is on disk.
        const QString composed = QStringLiteral("/Vox/Caf\u00e9 hit.wav"), decomposed = QStringLiteral("/Vox/Cafe\u0301 hit.wav");
        for (const QString &name : {QStringLiteral("/Drums/kick.wav"), QStringLiteral("/Drums/snare.wav"), composed,
                                    QStringLiteral("/new.wav")})
            touch(r + name);
        // The byte 0xff cannot occur in UTF-8, so no QString encodes to this name and the file has
        // to be made with the plain system call.
        const QByteArray invalid = QFile::encodeName(r) + "/bad\xff name.wav";
        const int fd = ::open(invalid.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        // Declared after the temporary folder, so it runs before that folder's destructor, which
        // could not remove the folder with this file still in it.
        const auto unlinkInvalid = qScopeGuard([&] { ::unlink(invalid.constData()); }); // QDir cannot name it
        // Known: kick and the composed spelling (on disk), the decomposed spelling and a file that is gone.
        const QList<Sound> known{Sound(r + "/Drums/kick.wav"), Sound(r + composed), Sound(r + decomposed),
                                 Sound(r + "/Drums/gone.wav")};
        const LibraryScanner::Scan scan = LibraryScanner::walk({r}, {}, known);
        QCOMPARE(fileNames(scan.paths), (QStringList{QStringLiteral("Caf\u00e9 hit.wav"), "kick.wav", "new.wav", "snare.wav"}));
        QCOMPARE(scan.skipped.size(), 1);
        const auto at = [&](const QString &name) { return scan.paths.at(scan.paths.indexOf(r + name)); };
        // Equal text would not be enough here: isSharedWith is true only when both strings use the
        // same buffer.
        QVERIFY(at("/Drums/kick.wav").isSharedWith(known.at(0).path));
        QVERIFY(at(composed).isSharedWith(known.at(1).path));
        for (const QString &fresh : {QStringLiteral("/Drums/snare.wav"), QStringLiteral("/new.wav")})
            for (const Sound &k : known)
                QVERIFY(!at(fresh).isSharedWith(k.path));
    }

    void unreadableSubfolderIsSkipped()
    {
        // Root reads folders whatever their permissions, so the test would prove nothing. It runs
        // itself again as an ordinary user and looks for the pass line in that run's output.
        if (::geteuid() == 0) {
            const auto out = TestSupport::rerunUnprivileged(QStringLiteral("unreadableSubfolderIsSkipped"));
            if (!out)
                QSKIP("could not run as an unprivileged user (setpriv)");
            QVERIFY2(out->contains("PASS   : TestScan::unreadableSubfolderIsSkipped()"), out->constData());
            return;
        }
        QTemporaryDir dir;
        touch(dir.path() + "/ok.wav");
        touch(dir.path() + "/locked/hidden.wav");
        QFile::setPermissions(dir.path() + "/locked", QFileDevice::Permissions());
        const QStringList found = LibraryScanner::scanPaths({dir.path()});
        // Permissions come back before the comparison, because a failing QCOMPARE returns at once
        // and the temporary folder could then not be cleared.
        QFile::setPermissions(dir.path() + "/locked", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(fileNames(found), QStringList{"ok.wav"});
    }

    void addFolderAddsNewOnesSavesOnceAndRescansOnce()
    {
        QTemporaryDir dir;
        const QString a = dir.path() + "/A", b = dir.path() + "/B", c = dir.path() + "/C";
        touch(a + "/1.wav");
        touch(b + "/2.wav");
        touch(c + "/3.wav");
        SoundLibrary lib;
        m_chooser.next = QStringList{a};
        lib.addFolder();
        QVERIFY(waitForScan(lib));
        // The spies start after the first folder has settled, so they count only what the second
        // call causes.
        QSignalSpy saves(&lib, &SoundLibrary::saveFinished);
        QSignalSpy scanning(&lib, &SoundLibrary::scanningChanged);
        // A is already in the library and sits between two new folders. It must not be added
        // twice, and the new ones go after it in the order chosen.
        m_chooser.next = QStringList{b, a, c};
        lib.addFolder();
        QCOMPARE(lib.folders(), (QStringList{a, b, c}));
        QCOMPARE(lib.catalogue().bookmarks().size(), 3);
        QVERIFY(waitForScan(lib));
        QTRY_COMPARE(saves.count(), 2); // after the folder change, and after the rescan
        TestSupport::drainBackgroundWork();
        // The count has already reached two by now. The extra wait gives a surplus save time to
        // arrive and fail the next check.
        QTest::qWait(100);
        QCOMPARE(saves.count(), 2);
        QCOMPARE(scanning.count(), 2); // one scan: on and off
        QCOMPARE(lib.sounds().size(), 3);
        QVERIFY(lib.message().isEmpty());

        const auto saved = LibraryDocument::decode([&] {
            QFile f(lib.catalogue().documentPath());
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }());
        QVERIFY(saved);
        QCOMPARE(saved->bookmarks.size(), 3);
        QCOMPARE(saved->sounds.size(), 3);
    }

    void addFolderFailuresSetMessages()
    {
        QTemporaryDir dir;
        const QString a = dir.path() + "/Refused", b = dir.path() + "/NoToken", c = dir.path() + "/Fine";
        touch(a + "/1.wav");
        touch(b + "/2.wav");
        touch(c + "/3.wav");
        RefusingAccess access;
        access.refuseStart = a;
        access.failToken = b;
        FolderAccessService::setInstance(&access);
        SoundLibrary lib;
        // NoToken fails first and Refused second, so the message names Refused. Fine comes after
        // both and must still be added.
        m_chooser.next = QStringList{b, a, c};
        lib.addFolder();
        QCOMPARE(lib.folders(), QStringList{c});
        QCOMPARE(lib.message(), QStringLiteral("Could not access Refused.")); // the last failure
        QVERIFY(waitForScan(lib));

        m_chooser.next.reset(); // cancelled: nothing changes, nothing saved
        QSignalSpy saves(&lib, &SoundLibrary::saveFinished);
        lib.addFolder();
        TestSupport::drainBackgroundWork();
        QTest::qWait(100);
        QCOMPARE(saves.count(), 0);
        QVERIFY(!lib.scanning());
        FolderAccessService::setInstance(nullptr);
    }

    void rescanKeepsKnownRecordsAndDropsMissingOnes()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + "/S";
        touch(root + "/kick.wav");
        touch(root + "/snare.wav");
        SoundLibrary lib;
        m_chooser.next = QStringList{root};
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        lib.addFolder();
        QVERIFY(waitForScan(lib));
        // New records carry the time they were added.
        const std::optional<qint64> kickAdded = lib.catalogue().record(root + "/kick.wav").added;
        QVERIFY(kickAdded && *kickAdded >= before && *kickAdded <= QDateTime::currentSecsSinceEpoch());
        // The added time counts whole seconds, so a file found within the same second would get an
        // equal value. Waiting for the clock to move on makes the strict comparison for snare2
        // further down meaningful.
        QTRY_VERIFY(QDateTime::currentSecsSinceEpoch() > *kickAdded); // the next scan's records are younger
        lib.select(root + "/kick.wav");
        lib.setTagText(QStringLiteral("punchy"));
        lib.saveTags();
        lib.toggleFavorite();
        // Snare stays selected from here on, so the rescan has a selection to drop when its path
        // disappears.
        lib.select(root + "/snare.wav");
        lib.setTagText(QStringLiteral("crack"));
        lib.saveTags();

        // snare renamed on disk: listed under its new name without tags; the selection goes.
        QVERIFY(QFile::rename(root + "/snare.wav", root + "/snare2.wav"));
        lib.rescan();
        QVERIFY(waitForScan(lib));
        QCOMPARE(lib.sounds().size(), 2);
        const Sound kick = lib.catalogue().record(root + "/kick.wav");
        QCOMPARE(kick.tags, QStringList{"punchy"});
        QVERIFY(kick.favorite);
        QCOMPARE(kick.added, kickAdded);
        const Sound snare2 = lib.catalogue().record(root + "/snare2.wav");
        QVERIFY(snare2.tags.isEmpty());
        QVERIFY(snare2.added && *snare2.added > *kickAdded);
        QVERIFY(!lib.catalogue().contains(root + "/snare.wav"));
        QVERIFY(!lib.selectedID());
        QVERIFY(lib.tagText().isEmpty());
        QCOMPARE(visiblePaths(lib), (QStringList{root + "/kick.wav", root + "/snare2.wav"}));
    }

    // A file that left the library and comes back at its path as another sound is analysed
    // anew: the features of the one that went are not kept for the path.
    void soundBackAtItsPathIsAnalysedAnew()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + "/S";
        const QString path = root + "/hit.wav";
        QVERIFY(QDir().mkpath(root));
        QVERIFY(TestSupport::writeWav(path, TestSupport::sine(50, 44100, 44100), 1, 44100));
        touch(root + "/other.wav"); // the folder never empties (an empty folder reads as offline)
        SoundLibrary lib;
        m_chooser.next = QStringList{root};
        lib.addFolder();
        QVERIFY(waitForScan(lib));
        // Gives false when the analysis does not finish in time and also when it ends without
        // features for the path, so a caller can read them right after a true result.
        const auto analysed = [&] {
            lib.ensureAudioAnalysis();
            return QTest::qWaitFor([&] { return !lib.analyzing(); }, 60000) && SoundLibraryPeer::featuresByPath(lib.catalogue()).contains(path);
        };
        QVERIFY(analysed());
        QVERIFY(SoundLibraryPeer::featuresByPath(lib.catalogue()).value(path).bass > 0.85);

        QVERIFY(QFile::remove(path));
        // This rescan has to come between the removal and the new file. Without it the library
        // would not see the path go away, and the test would not cover a sound that left and came
        // back.
        lib.rescan();
        QVERIFY(waitForScan(lib));
        QVERIFY(!lib.catalogue().contains(path));
        QVERIFY(!SoundLibraryPeer::featuresByPath(lib.catalogue()).contains(path));

        // The first sound was a 50 Hz tone with nearly all its energy in the bass. This one is at
        // 5000 Hz and half as long, so features left over from the first would fail the brightness
        // check.
        QVERIFY(TestSupport::writeWav(path, TestSupport::sine(5000, 44100, 22050), 1, 44100));
        lib.rescan();
        QVERIFY(waitForScan(lib));
        QVERIFY(analysed());
        QVERIFY(SoundLibraryPeer::featuresByPath(lib.catalogue()).value(path).brightness > 0.9);
        QVERIFY(lib.catalogue().record(path).features && lib.catalogue().record(path).features->brightness > 0.9);
        // The saves of the passes after the analysis land before the next test clears the document.
        QVERIFY(QTest::qWaitFor([&] { return !lib.analyzing() && !lib.similarity()->fingerprinting(); }, 60000));
        QVERIFY(waitForScan(lib));
    }

    void removeFolderClearsItsFilterAndItsRecords()
    {
        QTemporaryDir dir;
        const QString drums = dir.path() + "/Drums", kicks = dir.path() + "/Drums/Kicks", pads = dir.path() + "/Pads";
        touch(kicks + "/k.wav");
        touch(drums + "/s.wav");
        touch(pads + "/p.wav");
        SoundLibrary lib;
        // Kicks is both a root of its own and a folder below Drums, which the removals further
        // down rely on.
        m_chooser.next = QStringList{drums, kicks, pads};
        lib.addFolder();
        QVERIFY(waitForScan(lib));
        QCOMPARE(lib.sounds().size(), 3); // overlapping roots: k.wav once

        // The filter is set to the folder about to be removed. Left in place, it would point at a
        // folder the library no longer has.
        lib.setFolderFilter(pads);
        QCOMPARE(lib.visible().size(), 1);
        lib.removeFolder(pads);
        QVERIFY(lib.folderFilter().isEmpty());
        QCOMPARE(lib.folders(), (QStringList{drums, kicks}));
        QVERIFY(!lib.catalogue().scopedURLs().contains(pads));
        QVERIFY(waitForScan(lib));
        QCOMPARE(lib.sounds().size(), 2);

        lib.removeFolder(kicks); // its files stay: they lie below Drums too
        QVERIFY(waitForScan(lib));
        QCOMPARE(lib.sounds().size(), 2);

        lib.rescan();
        // Scanning is already on when rescan returns, so the removal on the next line is sure to
        // fall within the scan.
        QVERIFY(lib.scanning());
        lib.removeFolder(drums); // ignored while scanning
        QCOMPARE(lib.folders(), QStringList{drums});
        lib.removeFolder(dir.path() + "/never added");
        QVERIFY(waitForScan(lib));
        QCOMPARE(lib.folders(), QStringList{drums});
    }
};

QTEST_MAIN(TestScan)
#include "tst_scan.moc"
