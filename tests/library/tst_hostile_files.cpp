// Hostile and odd files in a scanned folder: each is listed or skipped as the scan rules say,
// none crashes, hangs or freezes the main thread through scan, analysis, waveform and export,
// and the good samples beside them keep their tags, favourites and features.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "audio/AudioFile.h"
#include "library/LibraryDocument.h"
#include "library/AnalysisService.h"
#include "library/LibraryScanner.h"
#include "library/SoundLibrary.h"
#include "platform/Dialogs.h"
#include "support/SoundLibraryPeer.h"
#include "support/TestSupport.h"

namespace {

constexpr int kRate = 22050;

class InjectedChooser : public FolderChooser {
public:
    QStringList folders;
    std::optional<QStringList> chooseFolders() override { return folders; }
};

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeTone(const QString &path, double seconds, double amp = 0.5)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const std::vector<float> s = TestSupport::sine(440, kRate, (long long)(seconds * kRate), amp);
    return QFileInfo(path).suffix() == QLatin1String("wav") ? TestSupport::writeWav(path, s, 1, kRate)
                                                            : TestSupport::encode(path, s, 1, kRate);
}

// A second name for the same regular file (a symbolic link would not count as a file).
bool hardLink(const QString &from, const QString &to)
{
    return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Counts how long the main thread went without running a 10 ms timer: a blocked main thread
// (a window that froze) shows as one long gap.
class FreezeProbe : public QObject {
public:
    FreezeProbe()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_longest = std::max(m_longest, m_since.restart());
        });
        m_since.start();
        m_timer.start();
    }
    qint64 longestGapMs() const { return std::max(m_longest, m_since.elapsed()); }
private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

// Generous: only a main thread stuck on one file (a FIFO, a 4 GiB read) gets near it.
constexpr qint64 kFreezeMs = 5000;

} // namespace

class TestHostileFiles : public QObject {
    Q_OBJECT
    QString m_home;
    InjectedChooser m_chooser;

    // Adds folder to a new store that loads the document at doc, and waits for the scan.
    void addAndScan(SoundLibrary &lib, const QString &folder)
    {
        m_chooser.folders = {folder};
        lib.addFolder();
        QTRY_VERIFY_WITH_TIMEOUT(!lib.scanning(), 120000);
    }

    static bool waitForAnalysis(SoundLibrary &lib)
    {
        return QTest::qWaitFor([&] { return !lib.analyzing() && !lib.analysis().isRunning(); }, 300000);
    }

private slots:
    void initTestCase()
    {
        m_home = TestSupport::isolateHome();
        FolderChooser::setInstance(&m_chooser);
    }
    void init() { QDir(m_home + QStringLiteral("/data/Vexabin")).removeRecursively(); }

    void hostileFilesBesideGoodOnes()
    {
        QTemporaryDir tmp;
        const QString r = tmp.path() + QStringLiteral("/Hostile");
        // Good samples, already in the library with tags and favourites.
        const QString goodA = r + QStringLiteral("/Good A.wav"), goodB = r + QStringLiteral("/Sub/Good B.flac");
        QVERIFY(writeTone(goodA, 0.5));
        QVERIFY(writeTone(goodB, 1.0));
        // Odd names: the longest a file system allows, the name an invalid one would decode to.
        const QString longName = r + QLatin1Char('/') + QString(251, QLatin1Char('n')) + QStringLiteral(".wav");
        QVERIFY(writeTone(longName, 0.25));
        const QString lookalike = r + QStringLiteral("/bad\uFFFD name.wav");
        QVERIFY(writeTone(lookalike, 0.75));
        const QByteArray invalidName = QFile::encodeName(r) + "/bad\xff name.wav";
        {
            const QByteArray bytes = readBytes(goodA);
            const int fd = ::open(invalidName.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
            ::close(fd);
        }

        // Broken and impostor content under audio extensions.
        const QByteArray wav = readBytes(goodA);
        QVERIFY(wav.size() > 1000);
        QByteArray claims4GiB = wav;
        const qsizetype data = claims4GiB.indexOf("data");
        QVERIFY(data > 0);
        for (qsizetype at : {qsizetype(4), data + 4})
            for (int i = 0; i < 4; ++i)
                claims4GiB[at + i] = char(0xff);
        QImage picture(16, 16, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(r + QStringLiteral("/picture.png")));
        QVERIFY(QFile::rename(r + QStringLiteral("/picture.png"), r + QStringLiteral("/picture.wav")));
        const QStringList broken{r + QStringLiteral("/empty.wav"), r + QStringLiteral("/empty.mp3"),
                                 r + QStringLiteral("/truncated header.wav"), r + QStringLiteral("/truncated.flac"),
                                 r + QStringLiteral("/claims 4 GiB.wav"), r + QStringLiteral("/picture.wav"),
                                 r + QStringLiteral("/notes.aiff")};
        QVERIFY(writeBytes(broken[0], {}));
        QVERIFY(writeBytes(broken[1], {}));
        QVERIFY(writeBytes(broken[2], wav.left(30)));
        QVERIFY(writeTone(r + QStringLiteral("/whole.flac"), 0.5));
        QVERIFY(writeBytes(broken[3], readBytes(r + QStringLiteral("/whole.flac")).left(60)));
        QVERIFY(QFile::remove(r + QStringLiteral("/whole.flac")));
        QVERIFY(writeBytes(broken[4], claims4GiB));
        QVERIFY(writeBytes(broken[6], "These are my notes, not audio.\n"));

        // Not regular files: neither may be listed, and opening the FIFO would block forever.
        QCOMPARE(::mkfifo(QFile::encodeName(r + QStringLiteral("/pipe.wav")).constData(), 0644), 0);
        const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(sock >= 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray sockPath = QFile::encodeName(r + QStringLiteral("/socket.flac"));
        QVERIFY(size_t(sockPath.size()) < sizeof addr.sun_path);
        std::memcpy(addr.sun_path, sockPath.constData(), size_t(sockPath.size()));
        QCOMPARE(::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);

        // A file the user may not read (root reads everything, so there it is merely listed).
        const QString unreadable = r + QStringLiteral("/unreadable.wav");
        QVERIFY(writeTone(unreadable, 0.5));
        QVERIFY(QFile::setPermissions(unreadable, QFileDevice::Permissions()));
        const bool runningAsRoot = ::geteuid() == 0;

        // Files that change between the scan and the analysis, and a folder that goes away.
        const QString deleted = r + QStringLiteral("/deleted later.wav"), rewritten = r + QStringLiteral("/rewritten later.wav");
        QVERIFY(writeTone(deleted, 0.5));
        QVERIFY(writeTone(rewritten, 0.5));
        QStringList gone;
        for (int i = 0; i < 64; ++i) {
            gone << r + QStringLiteral("/Gone/g%1.wav").arg(i);
            QVERIFY(i == 0 ? writeTone(gone.last(), 0.5) : hardLink(gone.first(), gone.last()));
        }

        const QString doc = m_home + QStringLiteral("/data/Vexabin/library.json");
        QVERIFY(QDir().mkpath(QFileInfo(doc).absolutePath()));
        QVERIFY(LibraryDocument::writeAtomically(doc, *LibraryDocument::encode({}, {
            Sound(goodA, {QStringLiteral("kick"), QStringLiteral("mine")}, true, std::nullopt),
            Sound(goodB, {QStringLiteral("pad")}, false, std::nullopt)})).ok());

        SoundLibrary lib;
        QCOMPARE(lib.sounds().size(), 2);
        FreezeProbe probe;
        addAndScan(lib, r);
        ::close(sock);

        QStringList expected{goodA, goodB, longName, lookalike, deleted, rewritten, unreadable};
        expected << broken << gone;
        QStringList listed;
        for (const Sound &s : lib.sounds())
            listed << s.path;
        QCOMPARE(QSet<QString>(listed.begin(), listed.end()), QSet<QString>(expected.begin(), expected.end()));
        QCOMPARE(listed.size(), expected.size());
        // The invalid name is skipped with its reason, not listed under the look-alike's path.
        QVERIFY2(lib.message().contains(QStringLiteral("not valid UTF-8")), qPrintable(lib.message()));
        QCOMPARE(lib.catalogue().record(goodA).tags, (QStringList{QStringLiteral("kick"), QStringLiteral("mine")}));
        QVERIFY(lib.catalogue().record(goodA).favorite);

        QVERIFY(QFile::remove(deleted));
        QVERIFY(writeTone(rewritten, 2.0));
        QSignalSpy saved(&lib, &SoundLibrary::saveFinished);
        lib.ensureAudioAnalysis();
        QVERIFY(QDir(r + QStringLiteral("/Gone")).removeRecursively());
        QVERIFY(waitForAnalysis(lib));
        QVERIFY(lib.sounds().size() == expected.size());

        auto features = [&](const QString &path) { return SoundLibraryPeer::featuresByPath(lib.catalogue()).value(path, SoundFeatures{-1, -1, -1}); };
        QVERIFY(qAbs(features(goodA).duration - 0.5) < 0.01);
        QVERIFY(qAbs(features(goodB).duration - 1.0) < 0.01);
        QVERIFY(qAbs(features(longName).duration - 0.25) < 0.01);
        QVERIFY(qAbs(features(lookalike).duration - 0.75) < 0.01);
        QVERIFY2(qAbs(features(rewritten).duration - 2.0) < 0.01, "the rewritten file was analysed as it is now");
        QVERIFY(!SoundLibraryPeer::featuresByPath(lib.catalogue()).contains(deleted));
        // The demuxer bounds the claimed data by the file: the real half second is analysed.
        QVERIFY(qAbs(features(broken[4]).duration - 0.5) < 0.01);
        if (!runningAsRoot)
            QVERIFY(!SoundLibraryPeer::featuresByPath(lib.catalogue()).contains(unreadable));
        for (const QString &path : broken.mid(0, 4) + QStringList{broken[5], broken[6]})
            QVERIFY2(!SoundLibraryPeer::featuresByPath(lib.catalogue()).contains(path), qPrintable(path));
        QCOMPARE(lib.catalogue().record(goodA).tags, (QStringList{QStringLiteral("kick"), QStringLiteral("mine")}));
        QVERIFY(lib.catalogue().record(goodA).favorite);
        QCOMPARE(lib.catalogue().record(goodB).tags, QStringList{QStringLiteral("pad")});

        // The document written at the end of the analysis holds all of it.
        QTRY_VERIFY_WITH_TIMEOUT(!saved.isEmpty(), 30000);
        TestSupport::drainBackgroundWork(); // and every save queued after it
        const std::optional<SavedLibrary> back = LibraryDocument::decode(readBytes(doc));
        QVERIFY(back);
        QCOMPARE(back->sounds.size(), expected.size());
        for (const Sound &s : back->sounds)
            if (s.path == goodA)
                QVERIFY(s.favorite && s.tags.size() == 2 && s.features);

        // Waveforms and exports of every listed file: results or errors, never a crash or hang.
        for (const QString &path : expected) {
            const QList<float> peaks = AudioPreview::makeWaveform(path);
            QVERIFY(peaks.isEmpty() || peaks.size() == 160);
            const QString out = tmp.path() + QStringLiteral("/export.wav");
            QFile::remove(out);
            const Result<> written = SoundLibrary::writeWAV(path, out, 0, 0.2);
            // The WAV that claims 4 GiB holds real samples ahead of its end, so its start exports.
            const bool good = path == goodA || path == goodB || path == longName || path == lookalike
                || path == rewritten || path == broken[4] || (path == unreadable && runningAsRoot);
            QVERIFY2(written.ok() == good, qPrintable(path + QStringLiteral(": ") + written.error()));
            if (good) {
                QCOMPARE(peaks.size(), 160);
                Result<AudioFile> exported = AudioFile::open(out);
                QVERIFY(exported);
                QCOMPARE(exported->length(), (long long)(0.2 * kRate));
            }
        }
        // The longest name opens in the preview like any other.
        lib.select(longName);
        QTRY_VERIFY_WITH_TIMEOUT(!lib.preview()->loading() && lib.preview()->duration() > 0, 30000);
        QVERIFY2(lib.preview()->error().isEmpty(), qPrintable(lib.preview()->error()));
        QVERIFY(qAbs(lib.preview()->duration() - 0.25) < 0.01);

        QVERIFY2(probe.longestGapMs() < kFreezeMs, qPrintable(QString::number(probe.longestGapMs())));
        // QDir cannot remove the file whose name is not valid UTF-8.
        QVERIFY(TestSupport::run(QStringLiteral("rm"), {QStringLiteral("-rf"), r}));
    }

    // Crowded and deep trees: 10 000 files in one folder, a tree 200 folders deep, and one so
    // deep that its paths exceed PATH_MAX (skipped, since no path can name its files).
    void crowdedAndDeepTrees()
    {
        QTemporaryDir tmp;
        const QString r = tmp.path() + QStringLiteral("/Tree");
        const QString many = r + QStringLiteral("/Many");
        QVERIFY(writeTone(many + QStringLiteral("/many 0.wav"), 0.1));
        for (int i = 1; i < 10000; ++i)
            QVERIFY(hardLink(many + QStringLiteral("/many 0.wav"), many + QStringLiteral("/many %1.wav").arg(i)));
        QString deep = r + QStringLiteral("/Deep");
        for (int i = 0; i < 200; ++i)
            deep += QStringLiteral("/d%1").arg(i);
        const QString bottom = deep + QStringLiteral("/bottom.wav");
        QVERIFY(writeTone(bottom, 0.3));
        // Relative creation keeps going past PATH_MAX, where absolute paths fail.
        const QByteArray tooDeep = QFile::encodeName(r + QStringLiteral("/TooDeep"));
        QCOMPARE(::mkdir(tooDeep.constData(), 0755), 0);
        const int top = ::open(tooDeep.constData(), O_DIRECTORY);
        QVERIFY(top >= 0);
        int fd = ::dup(top);
        const QByteArray level(200, 'x');
        for (int i = 0; i < 30; ++i) { // 30 × 201 bytes > 4096
            QCOMPARE(::mkdirat(fd, level.constData(), 0755), 0);
            const int next = ::openat(fd, level.constData(), O_DIRECTORY);
            ::close(fd);
            fd = next;
            QVERIFY(fd >= 0);
        }
        const int file = ::openat(fd, "unreachable.wav", O_CREAT | O_WRONLY, 0644);
        QVERIFY(file >= 0);
        ::close(file);
        ::close(fd);
        ::close(top);

        FreezeProbe probe;
        QElapsedTimer t;
        t.start();
        const QStringList found = LibraryScanner::scanPaths({r});
        const qint64 scanMs = t.restart();
        QCOMPARE(found.size(), 10001);
        QCOMPARE(found.first(), bottom);
        QCOMPARE(found.at(1), many + QStringLiteral("/many 0.wav"));
        QCOMPARE(found.at(3), many + QStringLiteral("/many 2.wav")); // natural order: 0, 1, 2, …, 10
        QCOMPARE(found.last(), many + QStringLiteral("/many 9999.wav"));

        SoundLibrary lib;
        addAndScan(lib, r);
        QCOMPARE(lib.sounds().size(), 10001);
        lib.ensureAudioAnalysis();
        QVERIFY(waitForAnalysis(lib));
        const qint64 analysisMs = t.restart();
        QCOMPARE(SoundLibraryPeer::featuresByPath(lib.catalogue()).size(), 10001);
        QVERIFY(qAbs(SoundLibraryPeer::featuresByPath(lib.catalogue()).value(bottom).duration - 0.3) < 0.01);
        QVERIFY2(probe.longestGapMs() < kFreezeMs, qPrintable(QString::number(probe.longestGapMs())));
        QVERIFY(TestSupport::run(QStringLiteral("rm"), {QStringLiteral("-rf"), QFile::decodeName(tooDeep)}));
        qInfo("10 001 files: scanPaths %lld ms, store scan and analysis %lld ms", scanMs, analysisMs);
    }
};

QTEST_MAIN(TestHostileFiles)
#include "tst_hostile_files.moc"
