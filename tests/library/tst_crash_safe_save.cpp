// The library document survives the process being killed at any moment of a save.
//
// The test program runs itself a second time as a helper ("--save-loop"): the helper loads the
// document with a real SoundLibrary and saves a large library in a loop, one generation after
// another, reporting each generation it queued and each save that finished. The test kills it
// with SIGKILL after a random delay, many times over, and after each kill checks that
// library.json is exactly the document of one generation between the last finished save and the
// last queued one — complete, never torn, truncated or empty — and that a new store loads it.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <sys/types.h>

#include "library/LibraryDocument.h"
#include "library/SoundLibrary.h"
#include "support/SoundLibraryPeer.h"
#include "support/TestSupport.h"

namespace {

constexpr int kRecords = 20000; // about 3 MB of JSON: a save takes long enough to be hit
constexpr int kKills = 50;
// Kills go on past kKills until half of kKills landed during a save, up to this many: where a
// kill lands is chance, and the test proves something only for those inside a save.
constexpr int kMostKills = 4 * kKills;

// The records of one generation: every record changes from one generation to the next, so a
// document mixing two generations, or cut short, cannot pass for either.
QList<Sound> generation(qint64 gen)
{
    QList<Sound> out;
    out.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        QStringList tags{QStringLiteral("gen:%1").arg(gen), QStringLiteral("t%1").arg((i + gen) % 97)};
        std::optional<SoundFeatures> f;
        if ((i + gen) % 2 == 0)
            f = SoundFeatures{double(gen) + i * 1e-3, (i % 100) / 100.0, ((i + gen) % 100) / 100.0};
        out.append(Sound(QStringLiteral("/samples/Folder %1/Sample ünï %2.wav").arg(i % 50).arg(i), tags,
                         (i + gen) % 3 == 0, f));
    }
    return out;
}

std::optional<qint64> generationOf(const QList<Sound> &sounds)
{
    if (sounds.isEmpty() || sounds.first().tags.isEmpty() || !sounds.first().tags.first().startsWith(QStringLiteral("gen:")))
        return std::nullopt;
    bool ok = false;
    const qint64 gen = sounds.first().tags.first().mid(4).toLongLong(&ok);
    return ok ? std::optional<qint64>(gen) : std::nullopt;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The helper: loads the document, then saves generation after generation until killed.
int saveLoop(const QString &documentPath)
{
    SoundLibrary lib(documentPath);
    qint64 gen = generationOf(lib.sounds()).value_or(0);
    std::printf("loaded %lld\n", gen);
    std::fflush(stdout);
    for (;;) {
        ++gen;
        SoundLibraryPeer::setSounds(lib, generation(gen));
        QSignalSpy finished(&lib, &SoundLibrary::saveFinished);
        QElapsedTimer took;
        took.start();
        lib.save();
        std::printf("queued %lld\n", gen);
        std::fflush(stdout);
        if (!finished.wait(60000) || !finished.first().first().toBool()) {
            std::printf("save failed: %s\n", qPrintable(lib.message()));
            std::fflush(stdout);
            return 1;
        }
        std::printf("saved %lld %lld\n", gen, took.elapsed());
        std::fflush(stdout);
    }
}

} // namespace

class TestCrashSafeSave : public QObject {
    Q_OBJECT
    QString m_home;

private slots:
    void initTestCase() { m_home = TestSupport::isolateHome(); }

    void killedWhileSavingLeavesACompleteDocument()
    {
        const QString dir = m_home + QStringLiteral("/data/Vexabin");
        QVERIFY(QDir().mkpath(dir));
        const QString doc = dir + QStringLiteral("/library.json");
        const QList<QByteArray> tokens{dir.toUtf8()}; // a folder that resolves, so loading keeps it
        QVERIFY(LibraryDocument::writeAtomically(doc, *LibraryDocument::encode(tokens, generation(0))).ok());

        quint32 seed = QRandomGenerator::global()->generate();
        if (qEnvironmentVariableIsSet("QUILLFEN_KILL_SEED"))
            seed = quint32(qEnvironmentVariableIntValue("QUILLFEN_KILL_SEED"));
        QRandomGenerator random(seed);
        qInfo("random seed %u (QUILLFEN_KILL_SEED reproduces a run)", seed);

        qint64 onDisk = 0;
        qint64 saveMs = 50; // the latest save time the helper reported
        int duringSave = 0, newDocument = 0, previousDocument = 0, totalSaves = 0;
        QElapsedTimer clock;
        clock.start();
        int kills = 0;
        for (int kill = 0; kill < kMostKills && (kill < kKills || duringSave < kKills / 2); ++kill) {
            ++kills;
            QProcess helper;
            helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            helper.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--save-loop"), doc});
            QVERIFY2(helper.waitForStarted(10000), qPrintable(helper.errorString()));
            QByteArray out;
            QVERIFY(QTest::qWaitFor([&] {
                helper.waitForReadyRead(50);
                out += helper.readAll();
                return out.contains("loaded") || helper.state() == QProcess::NotRunning;
            }, 120000));
            QVERIFY2(out.contains("loaded " + QByteArray::number(onDisk)), out.constData());

            // Three kills in four aim at the save itself: a random moment within the typical
            // time of one save after the helper queued one. The others fall anywhere in the
            // next second (building records, sorting, between saves).
            QElapsedTimer wait;
            wait.start();
            int delayMs = int(random.bounded(1000));
            if (random.bounded(4) != 0) {
                const int queuedBefore = int(out.count("queued "));
                const int cycles = 1 + int(random.bounded(2));
                while (int(out.count("queued ")) < queuedBefore + cycles && helper.state() == QProcess::Running
                       && wait.elapsed() < 60000) {
                    helper.waitForReadyRead(2);
                    out += helper.readAll();
                }
                wait.restart();
                delayMs = int(random.bounded(quint32(qMax<qint64>(2, saveMs * 5 / 4))));
            }
            while (wait.elapsed() < delayMs && helper.state() == QProcess::Running) {
                helper.waitForReadyRead(1);
                out += helper.readAll();
            }
            QCOMPARE(helper.state(), QProcess::Running);
            ::kill(pid_t(helper.processId()), SIGKILL);
            QVERIFY(helper.waitForFinished(30000));
            out += helper.readAll();
            QVERIFY2(!out.contains("save failed"), out.constData());

            qint64 lastQueued = onDisk, lastSaved = onDisk;
            for (const QByteArray &line : out.split('\n')) {
                const QList<QByteArray> words = line.split(' ');
                if (words.first() == "queued" && words.size() >= 2)
                    lastQueued = words.at(1).toLongLong();
                else if (words.first() == "saved" && words.size() >= 3) {
                    lastSaved = words.at(1).toLongLong();
                    saveMs = words.at(2).toLongLong();
                }
            }
            totalSaves += int(lastSaved - onDisk);

            const QByteArray bytes = readFile(doc);
            QVERIFY2(!bytes.isEmpty(), qPrintable(QStringLiteral("empty document after kill %1").arg(kill)));
            const std::optional<SavedLibrary> saved = LibraryDocument::decode(bytes);
            QVERIFY2(saved, qPrintable(QStringLiteral("unreadable document (%1 bytes) after kill %2").arg(bytes.size()).arg(kill)));
            const std::optional<qint64> gen = generationOf(saved->sounds);
            QVERIFY(gen);
            QVERIFY2(*gen >= lastSaved && *gen <= lastQueued,
                     qPrintable(QStringLiteral("generation %1 on disk, saved %2, queued %3").arg(*gen).arg(lastSaved).arg(lastQueued)));
            QCOMPARE(saved->bookmarks, tokens);
            QVERIFY2(saved->sounds == generation(*gen), "the document is not exactly one generation");
            // Byte for byte what the writer produces: nothing appended, nothing cut.
            QCOMPARE(bytes, *LibraryDocument::encode(tokens, generation(*gen)));

            SoundLibrary loaded(doc);
            QCOMPARE(loaded.sounds().size(), qsizetype(kRecords));
            QCOMPARE(loaded.folders(), QStringList{dir});
            QCOMPARE(generationOf(loaded.sounds()), gen);

            if (lastQueued > lastSaved)
                ++duringSave;
            if (*gen > lastSaved)
                ++newDocument;
            else if (lastQueued > lastSaved)
                ++previousDocument;
            onDisk = *gen;
        }
        const QStringList leftovers = QDir(dir).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("library.json."));
        qInfo("%d kills in %.1f s: %d saves completed, %d kills while a save was queued or running "
              "(%d left the previous document, %d the new one), %lld generations written; "
              "%lld temporary files left by interrupted saves",
              kills, clock.elapsed() / 1000.0, totalSaves, duringSave, previousDocument, newDocument, (long long)onDisk,
              (long long)leftovers.size());
        // Kills must have landed inside saves, or the test proved nothing.
        QVERIFY2(duringSave >= kKills / 2, "too few kills landed during a save");
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--save-loop") == 0) {
        QApplication app(argc, argv);
        return saveLoop(QString::fromLocal8Bit(argv[2]));
    }
    QApplication app(argc, argv);
    TestCrashSafeSave test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crash_safe_save.moc"
