// The library's musical stage on real files: it measures the samples that have features, after
// the feature pass and never during it, drops results for samples that left, saves as it goes,
// and after the process is killed halfway a new process resumes where the saved progress ends.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>
#include <csignal>

#include "library/AnalysisService.h"
#include "library/SoundLibrary.h"
#include "support/MusicSignals.h"
#include "support/SoundLibraryPeer.h"
#include "support/TestSupport.h"

using namespace TestSupport;

namespace {
constexpr int kRate = 44100;
constexpr int kFiles = 120;

int measuredIn(const QString &documentPath)
{
    const std::optional<SavedLibrary> lib = readLibrary(documentPath);
    int n = 0;
    if (lib)
        for (const Sound &s : lib->sounds)
            n += s.features && s.features->music ? 1 : 0;
    return n;
}

// The helper process: loads the document and runs the stage the way the application does,
// printing each path it measured.
int runStage(const QString &documentPath)
{
    SoundLibrary lib(documentPath);
    QObject::connect(&lib, &SoundLibrary::featureRevisionChanged, [&] {
        std::printf("published %d\n", int(lib.featureRevision()));
        std::fflush(stdout);
    });
    QObject::connect(&lib, &SoundLibrary::musicAnalysisFinished, [&] {
        Jobs::saveQueue()->waitForDone();
        std::printf("finished\n");
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    int pending = 0;
    for (const Sound &s : lib.sounds())
        pending += s.features && !s.features->music ? 1 : 0;
    std::printf("pending %d\n", pending);
    std::fflush(stdout);
    lib.setMusicAnalysisAutomatic(true);
    if (!lib.analysis().isMusicRunning())
        return 0;
    return QCoreApplication::exec();
}
} // namespace

class TestMusicStage : public QObject {
    Q_OBJECT
    QString m_samples;
    QStringList m_paths;

private slots:
    void initTestCase()
    {
        const QString home = isolateHome();
        m_samples = home + QStringLiteral("/samples");
        QVERIFY(QDir().mkpath(m_samples));
        // One drum loop and one chord, copied many times over.
        const QString loop = m_samples + QStringLiteral("/loop.wav");
        const QString chord = m_samples + QStringLiteral("/chord.wav");
        QVERIFY(writeWav(loop,
                         MusicSignals::pattern(MusicSignals::drumKit(1, MusicSignals::kick(kRate), MusicSignals::snare(kRate),
                                                                     MusicSignals::hat(kRate), MusicSignals::click(kRate)),
                                               100, 2, kRate),
                         1, kRate));
        QVERIFY(writeWav(chord, MusicSignals::chordHit(21, kRate), 1, kRate));
        for (int i = 0; i < kFiles; ++i) {
            const QString p = m_samples + QStringLiteral("/s%1 %2.wav").arg(i, 3, 10, QLatin1Char('0')).arg(i % 2 ? "chord" : "loop");
            QVERIFY(QFile::copy(i % 2 ? chord : loop, p));
            m_paths << p;
        }
    }

    void measuresAfterTheFeaturePass()
    {
        const QString dir = QDir::tempPath() + QStringLiteral("/after");
        QList<Sound> sounds;
        for (int i = 0; i < 4; ++i)
            sounds << Sound(m_paths[i]);
        const QString doc = writeLibrary(dir, sounds);
        SoundLibrary lib(doc);
        lib.setMusicAnalysisAutomatic(true);
        QVERIFY(!lib.analysis().isMusicRunning()); // nothing has features yet
        QSignalSpy finished(&lib, &SoundLibrary::musicAnalysisFinished);
        bool overlapped = false;
        connect(&lib, &SoundLibrary::measuringMusicChanged, &lib, [&] { overlapped = overlapped || (lib.measuringMusic() && lib.analyzing()); });
        lib.ensureAudioAnalysis();
        QVERIFY(lib.analyzing());
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 60000);
        QVERIFY(!overlapped);
        const SoundMusic loop = *lib.catalogue().featuresByPath().value(m_paths[0]).music;
        QCOMPARE(int(loop.kind), int(SoundMusic::Kind::Loop));
        QVERIFY(loop.bpm && std::abs(*loop.bpm - 100) <= 1);
        QVERIFY(!loop.key);
        const SoundMusic chord = *lib.catalogue().featuresByPath().value(m_paths[1]).music;
        QCOMPARE(int(chord.kind), int(SoundMusic::Kind::OneShot));
        QVERIFY(!chord.bpm);
        QCOMPARE(chord.key, std::optional<int>(21));
        // Published to the records (rows read them) and saved.
        QVERIFY(lib.catalogue().record(m_paths[1]).features->music == chord);
        QTRY_COMPARE_WITH_TIMEOUT(measuredIn(doc), 4, 20000);
    }

    void resultsForRemovedSamplesAreDropped()
    {
        const QString dir = QDir::tempPath() + QStringLiteral("/removed");
        QList<Sound> sounds;
        for (int i = 0; i < 8; ++i)
            sounds << Sound(m_paths[i], {}, false, SoundFeatures{4, 0.1, 0.1, std::nullopt});
        SoundLibrary lib(writeLibrary(dir, sounds));
        QSignalSpy finished(&lib, &SoundLibrary::musicAnalysisFinished);
        lib.ensureMusicAnalysis();
        QVERIFY(lib.analysis().isMusicRunning());
        SoundLibraryPeer::setSounds(lib, sounds.mid(0, 2)); // the others leave while they are being measured
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 60000);
        QCOMPARE(lib.sounds().size(), 2);
        for (const Sound &s : lib.sounds())
            QVERIFY(s.features->music);
        // featuresByPath keeps the old entries (as the feature pass does), but none was measured.
        for (int i = 2; i < 8; ++i)
            QVERIFY(!lib.catalogue().featuresByPath().value(m_paths[i]).music);
    }

    // Killed halfway, the saved progress stays and the next process measures only the rest.
    void killedProcessResumes()
    {
        const QString dir = QDir::tempPath() + QStringLiteral("/resume");
        QList<Sound> sounds;
        for (const QString &p : std::as_const(m_paths))
            sounds << Sound(p, {}, false, SoundFeatures{4, 0.1, 0.1, std::nullopt});
        const QString doc = writeLibrary(dir, sounds);

        QProcess first;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUILLFEN_MUSIC_SAVE_MS"), QStringLiteral("200"));
        first.setProcessEnvironment(env);
        first.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--stage"), doc});
        QVERIFY(first.waitForStarted());
        // Kill it as soon as a save holds some of the results.
        QTRY_VERIFY_WITH_TIMEOUT(measuredIn(doc) > 0 || first.state() == QProcess::NotRunning, 120000);
        ::kill(pid_t(first.processId()), SIGKILL);
        first.waitForFinished();
        const QByteArray firstOut = first.readAllStandardOutput();
        const int saved = measuredIn(doc);
        QVERIFY2(!firstOut.contains("finished"), "the pass ended before it could be killed");
        QVERIFY(saved > 0 && saved < kFiles);

        QProcess second;
        second.setProcessEnvironment(env);
        second.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--stage"), doc});
        QVERIFY(second.waitForFinished(300000));
        const QByteArray out = second.readAllStandardOutput();
        QVERIFY2(out.contains(QByteArray("pending ") + QByteArray::number(kFiles - saved) + '\n'), out.constData());
        QVERIFY2(out.contains("finished"), out.constData());
        QCOMPARE(measuredIn(doc), kFiles);
    }
};

int main(int argc, char **argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--stage") {
        QCoreApplication app(argc, argv);
        return runStage(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestMusicStage t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_music_stage.moc"
