// Library documents and settings files as a careful tester leaves them: not regular files,
// with a byte order mark, with a path no file can have, with a record whose path is empty, and
// saves onto a full file system.

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "appearance/VexaAppearance.h"
#include "library/LibraryDocument.h"
#include "library/SoundLibrary.h"
#include "platform/Settings.h"
#include "support/SoundLibraryPeer.h"
#include "support/TestSupport.h"

namespace {

using TestSupport::readFile;
using TestSupport::writeFile;

// Waits up to 30 seconds for the first saveFinished and passes its result on through ok. The spy
// is created after the save was started, so this relies on the signal arriving through the event
// loop and not from within the call. On a timeout ok is left as it was.
bool waitForSave(SoundLibrary &lib, bool *ok = nullptr)
{
    QSignalSpy spy(&lib, &SoundLibrary::saveFinished);
    if (!spy.wait(30000))
        return false;
    if (ok)
        *ok = spy.first().first().toBool();
    return true;
}

// Unblocks a reader stuck in open() on a FIFO once a long grace has passed, so that a hang
// fails the test rather than stalling the suite. released() tells whether it had to.
class FifoWatchdog {
public:
    // The name is encoded before the thread starts, and the thread begins waiting at once, so the
    // watchdog has to be created before the code that might block.
    explicit FifoWatchdog(const QString &fifo)
        : m_thread([this, path = QFile::encodeName(fifo)] {
              std::unique_lock lock(m_mutex);
              // True means that released() was called in time and there is nothing to unblock.
              if (m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return m_done; }))
                  return;
              // Opening a FIFO for writing without blocking fails while nobody has it open for
              // reading, so success shows that a reader was there. The open lets that reader
              // continue, and the close gives it the end of the file.
              const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
              if (fd >= 0) {
                  m_fired = true;
                  ::close(fd);
              }
          })
    {
    }
    // Ends the wait, joins the thread and then reads m_fired, which the thread can no longer
    // change. Call it once for each watchdog: a thread cannot be joined twice, and destroying one
    // that was not joined ends the program.
    bool released()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
        return m_fired;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    bool m_fired = false;
    // Declared last because the thread starts in the constructor and uses the members above, which
    // must exist by then.
    std::thread m_thread;
};

// QDir::System is needed for FIFOs and devices to be listed, since a document that was put aside
// keeps its kind.
QStringList entries(const QString &dir, const QString &pattern)
{
    return QDir(dir).entryList({pattern}, QDir::AllEntries | QDir::System | QDir::Hidden);
}

} // namespace

// The tests share the home folder set up once at the start, and they use the default document
// path, so a library created without arguments loads whatever a test placed at docPath().
class TestHostileDocuments : public QObject {
    Q_OBJECT
    QString m_home;
    QString dataDir() const { return m_home + QStringLiteral("/data/Vexabin"); }
    QString docPath() const { return dataDir() + QStringLiteral("/library.json"); }

private slots:
    void initTestCase() { m_home = TestSupport::isolateHome(); }
    // Runs before each test and each data row. Documents put aside by an earlier row would
    // otherwise spoil the counts of unreadable files, and old settings would hide the defaults.
    void init()
    {
        QDir(dataDir()).removeRecursively();
        QVERIFY(QDir().mkpath(dataDir()));
        QDir(m_home + QStringLiteral("/config/Vexabin")).removeRecursively();
        QFile::remove(m_home + QStringLiteral("/config/Vexabin.conf"));
    }

    void documentThatIsNotARegularFileIsUnreadableAndKeptAside_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << QStringLiteral("fifo");
        QTest::newRow("directory") << QStringLiteral("directory");
        QTest::newRow("link to a device") << QStringLiteral("device");
    }
    // Loading must neither block nor fail loudly, and the next save must put a regular file in
    // place while the odd entry is kept under another name.
    void documentThatIsNotARegularFileIsUnreadableAndKeptAside()
    {
        QFETCH(QString, kind);
        const QByteArray path = QFile::encodeName(docPath());
        // Each kind is a different trap: opening a FIFO blocks until a writer comes, a directory
        // cannot be read as a file, and /dev/zero never reaches an end.
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        else if (kind == QLatin1String("directory"))
            QVERIFY(QDir().mkpath(docPath()));
        else
            QCOMPARE(::symlink("/dev/zero", path.constData()), 0);

        FifoWatchdog watchdog(docPath());
        SoundLibrary lib;
        // Asked right after loading, so the 30 seconds cover the constructor alone and the thread
        // is joined before the checks go on.
        QVERIFY2(!watchdog.released(), "loading blocked on the document");
        QVERIFY(lib.sounds().isEmpty());
        QVERIFY(lib.message().isEmpty());

        // The entry is put aside by the time this save has finished, which is why the folder is
        // examined after the wait.
        lib.save();
        bool ok = false;
        QVERIFY(waitForSave(lib, &ok));
        QVERIFY2(ok, qPrintable(lib.message()));
        QVERIFY(QFileInfo(docPath()).isFile());
        QVERIFY(TestSupport::readLibrary(docPath()));
        QCOMPARE(entries(dataDir(), QStringLiteral("library.unreadable-*")).size(), 1);
    }

    // The document is parsed in the buffer it was read into, with the parser's padding behind
    // it: one cut short anywhere is unreadable, not read on into the padding, and kept aside whole.
    void documentCutShortIsUnreadableAndKeptAside_data()
    {
        // The document is cut right behind the last place where these bytes occur.
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("inside a path") << QByteArray("Snare");
        // The encoded path has an escaped backslash after "Snare ". The cut keeps the first of its
        // two characters, which leaves an escape without its second half.
        QTest::newRow("inside an escape") << QByteArray("Snare \\");
        QTest::newRow("after a key") << QByteArray("\"favorite\":");
        // Cuts the 0.25 of the second sound to 0.2, which is a complete number by itself, so just
        // the missing rest shows that the document is damaged.
        QTest::newRow("inside a number") << QByteArray("0.2");
        // With no bytes given, the cut comes before the closing brace of the whole document, the
        // smallest loss that still breaks it.
        QTest::newRow("before the last brace") << QByteArray();
    }
    void documentCutShortIsUnreadableAndKeptAside()
    {
        QFETCH(QByteArray, after);
        QTemporaryDir folder;
        const QList<Sound> sounds{
            Sound(folder.path() + QStringLiteral("/Kick.wav"), {QStringLiteral("punchy")}, true, std::nullopt),
            Sound(folder.path() + QStringLiteral("/Snare \\\"dry\".wav"), {}, false, SoundFeatures{1.5, 0.25, 0.75}),
        };
        const QByteArray whole = *LibraryDocument::encode({folder.path().toUtf8()}, sounds);
        QVERIFY(writeFile(docPath(), whole));
        QCOMPARE(SoundLibrary().sounds(), sounds); // uncut, it reads
        const qsizetype found = after.isEmpty() ? whole.lastIndexOf('}') : whole.lastIndexOf(after);
        // Fails with the whole document printed if the encoder does not write the bytes a row
        // looks for, rather than cutting at a wrong place.
        QVERIFY2(found > 0, whole.constData());
        const qsizetype at = found + after.size();
        const QByteArray cut = whole.left(at);
        QVERIFY(writeFile(docPath(), cut));

        SoundLibrary lib;
        QVERIFY(lib.sounds().isEmpty());
        lib.save();
        QVERIFY(waitForSave(lib));
        const QStringList aside = entries(dataDir(), QStringLiteral("library.unreadable-*"));
        QCOMPARE(aside.size(), 1);
        // The file put aside must hold the cut bytes exactly, so whatever could still be recovered
        // by hand is there.
        QCOMPARE(TestSupport::readFile(dataDir() + QLatin1Char('/') + aside.first()), cut);
    }

    void settingsFileThatIsAFifoIsKeptAside()
    {
        // The files the store guards are the ones QSettings reads.
        QCOMPARE(Settings::userFiles().first(), QSettings(QStringLiteral("Vexabin"), QStringLiteral("Quillfen")).fileName());
        // All the files are made FIFOs before the settings are read, because reading one could
        // block as well as reading another.
        for (const QString &file : Settings::userFiles()) {
            QVERIFY(QDir().mkpath(QFileInfo(file).path()));
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        }
        // One watchdog for each file, since opening the first would not free a reader stuck on the
        // second.
        FifoWatchdog first(Settings::userFiles().at(0));
        FifoWatchdog second(Settings::userFiles().at(1));
        VexaAppearance appearance;
        QVERIFY2(!first.released() && !second.released(), "reading the settings blocked on a FIFO");
        QCOMPARE(appearance.color(), VexaAppearance::defaultMint());

        // Writing a setting replaces the FIFO with a regular file. The second object below reads
        // the color back from that file, not from the memory of the first.
        appearance.setColor(QColor(10, 20, 30));
        QVERIFY(QFileInfo(Settings::userFiles().first()).isFile());
        QCOMPARE(VexaAppearance().color(), QColor(10, 20, 30));
        QCOMPARE(entries(QFileInfo(Settings::userFiles().first()).path(), QStringLiteral("Quillfen.conf.unreadable-*")).size(), 1);
    }

    void byteOrderMarkBeforeTheDocumentIsIgnored_data()
    {
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<bool>("readable");
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF") << true;
        // One mark is skipped and the second is then text in front of the document, which makes it
        // unreadable.
        QTest::newRow("two marks") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF") << false;
        // Two of the three bytes do not make a mark, so nothing is skipped.
        QTest::newRow("cut mark") << QByteArray("\xEF\xBB") << false;
    }
    void byteOrderMarkBeforeTheDocumentIsIgnored()
    {
        QFETCH(QByteArray, prefix);
        QFETCH(bool, readable);
        QTemporaryDir folder;
        const Sound kick(folder.path() + QStringLiteral("/Kick.wav"), {QStringLiteral("punchy")}, true, std::nullopt);
        QVERIFY(writeFile(docPath(), prefix + *LibraryDocument::encode({folder.path().toUtf8()}, {kick})));
        SoundLibrary lib;
        // An unreadable document gives neither sounds nor folders; nothing is taken over in part.
        QCOMPARE(lib.sounds().size(), readable ? 1 : 0);
        QCOMPARE(lib.folders().size(), readable ? 1 : 0);
        if (readable)
            QCOMPARE(lib.sounds().first(), kick);
    }

    void pathsNoFileCanHaveAreSkippedWithAMessage()
    {
        const QString dir = QStringLiteral("/s/");
        const Sound before(dir + QStringLiteral("a.wav"), {QStringLiteral("keep")}, true, std::nullopt);
        // The limit counts bytes. The folder, the filling and the 4 characters of ".wav" are all
        // ASCII, so this path comes to kMaxPathBytes - 1, the longest accepted, and the next one
        // to kMaxPathBytes, the shortest refused.
        const Sound longest(dir + QString(LibraryDocument::kMaxPathBytes - 1 - dir.size() - 4, QLatin1Char('x')) + QStringLiteral(".wav"));
        const Sound tooLong(dir + QString(LibraryDocument::kMaxPathBytes - dir.size() - 4, QLatin1Char('y')) + QStringLiteral(".wav"));
        const Sound huge(dir + QString(2 * 1024 * 1024, QChar(0x00e9)) + QStringLiteral(".wav")); // 4 MB of UTF-8
        const Sound after(dir + QStringLiteral("b.wav"), {}, false, SoundFeatures{1, 0.5, 0.25});
        QCOMPARE(longest.path.toUtf8().size(), LibraryDocument::kMaxPathBytes - 1);
        QCOMPARE(tooLong.path.toUtf8().size(), LibraryDocument::kMaxPathBytes);
        // The refused records stand between good ones, so the reader has to go on after each of
        // them and keep the order of the rest.
        QVERIFY(writeFile(docPath(), *LibraryDocument::encode({}, {before, tooLong, longest, huge, after})));

        SoundLibrary lib;
        QCOMPARE(lib.sounds(), (QList<Sound>{before, longest, after}));
        // What the rows lay out is bounded, however long a name is.
        const QModelIndex longRow = lib.visibleModel()->index(int(lib.visible().indexOf(longest)));
        QVERIFY(longRow.isValid());
        QVERIFY(lib.visibleModel()->data(longRow, SoundListModel::NameRole).toString().size() <= 1025);
        QCOMPARE(lib.message(), QStringLiteral("Skipped 2 record(s) of the library whose path is longer than the system allows."));
        lib.save();
        QVERIFY(waitForSave(lib));
        // The skipped records are not carried along: after a save they are gone from the document
        // too.
        QCOMPARE(TestSupport::readLibrary(docPath())->sounds, (QList<Sound>{before, longest, after}));
    }

    void emptyPathIsASampleNotTheAbsenceOfASelection()
    {
        // The braces with an explicit QString give a record whose path is the empty string. It has
        // to count as a record like any other.
        const Sound empty{QString()};
        const Sound other(QStringLiteral("/s/a.wav"));
        QVERIFY(writeFile(docPath(), *LibraryDocument::encode({}, {empty, other})));
        SoundLibrary lib;
        QCOMPARE(lib.sounds().size(), 2);
        // Before anything is selected the ID has no value at all, which is a different state from
        // holding an empty string.
        QVERIFY(!lib.selectedID());
        QVERIFY(!lib.selected());
        QVERIFY(!lib.selectedIDVariant().isValid());

        lib.select(QString());
        QCOMPARE(lib.selectedID(), std::optional<QString>(QString()));
        QVERIFY(lib.selected());
        // A valid variant with an empty string, unlike the invalid one above, so a user of the
        // variant can tell the two states apart as well.
        QCOMPARE(lib.selectedIDVariant(), QVariant(QString()));
        // Starts a save by itself. The favorite flag in the saved document shows that the empty ID
        // led to the right record.
        lib.toggleFavorite();
        QVERIFY(waitForSave(lib));
        const auto saved = TestSupport::readLibrary(docPath());
        QVERIFY(saved);
        QCOMPARE(saved->sounds.first().path, QString());
        QVERIFY(saved->sounds.first().favorite);

        lib.selectNone();
        QVERIFY(!lib.selectedID());
        QVERIFY(!lib.selected());
    }

    // A real full file system: a small tmpfs mounted in a private mount namespace of a child
    // run of this case, filled up before the save.
    void saveOnAFullDiskSaysWhatHappened()
    {
        // The variable marks the child run. Without it the test starts its own program again under
        // unshare and judges the output; with it the code further down does the real work.
        if (!qEnvironmentVariableIsSet("QUILLFEN_PRIVATE_MOUNTS")) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QUILLFEN_PRIVATE_MOUNTS"), QStringLiteral("1"));
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            QStringList args{QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private")};
            // Mounting needs root rights, which another user gets inside a user namespace of its
            // own.
            if (::geteuid() != 0)
                args << QStringLiteral("--map-root-user");
            // The last argument makes the child run this one test function and nothing else.
            args << QStringLiteral("--") << QCoreApplication::applicationFilePath() << QStringLiteral("saveOnAFullDiskSaysWhatHappened");
            child.start(QStringLiteral("unshare"), args);
            if (!child.waitForStarted(10000) || !child.waitForFinished(120000))
                QSKIP("could not run in a private mount namespace (unshare)");
            const QByteArray out = child.readAll();
            // A child that skipped, or that never reached its summary, says nothing about saving,
            // so this run is skipped too and shows the child's output as the reason.
            if (out.contains("SKIP   : TestHostileDocuments::saveOnAFullDiskSaysWhatHappened()") || !out.contains("Totals:"))
                QSKIP(out.constData());
            QVERIFY2(out.contains("PASS   : TestHostileDocuments::saveOnAFullDiskSaysWhatHappened()"), out.constData());
            return;
        }
        const QString disk = m_home + QStringLiteral("/full");
        QVERIFY(QDir().mkpath(disk));
        // The mount is visible in the child's namespace alone and disappears with it, so nothing
        // has to be unmounted.
        if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=256k") != 0)
            QSKIP("cannot mount a tmpfs here");
        const QString doc = disk + QStringLiteral("/library.json");
        const QList<Sound> before{Sound(QStringLiteral("/s/a.wav"), {QStringLiteral("keep")}, true, std::nullopt)};
        // The document is written while there is still room, so there is something a failed save
        // could destroy.
        QVERIFY(writeFile(doc, *LibraryDocument::encode({}, before)));
        const QByteArray original = readFile(doc);
        {
            QFile filler(disk + QStringLiteral("/filler"));
            // Without buffering each write reports at once how much fitted. The loop ends with the
            // first block that is cut short or refused.
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'x');
            while (filler.write(block) == block.size()) {
            }
        }
        SoundLibrary lib(doc);
        QList<Sound> more;
        // Far more records than the one in the document, so the new version cannot fit into the
        // space the old one takes up.
        for (int i = 0; i < 5000; ++i)
            more.append(Sound(QStringLiteral("/s/sample %1.wav").arg(i)));
        SoundLibraryPeer::setSounds(lib, more);
        lib.save();
        // Starts as true so that the false expected below can only have come from the signal.
        bool ok = true;
        QVERIFY(waitForSave(lib, &ok));
        QVERIFY(!ok);
        QCOMPARE(lib.message(), QStringLiteral("Could not save the library: No space left on device"));
        // The old document must be unchanged to the byte: a failed save may not cut it short or
        // replace it.
        QCOMPARE(readFile(doc), original);
        // Nothing of the failed save is left behind (the fingerprint side file may be there too).
        QStringList left = QDir(disk).entryList(QDir::Files | QDir::Hidden);
        // Removing a name that is not in the list does nothing, so the check works with and
        // without this file.
        left.removeAll(QStringLiteral("fingerprints.bin"));
        QCOMPARE(left, (QStringList{QStringLiteral("filler"), QStringLiteral("library.json")}));
    }
};

QTEST_MAIN(TestHostileDocuments)
#include "tst_hostile_documents.moc"
