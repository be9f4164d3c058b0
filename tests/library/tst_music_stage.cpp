// The library's musical stage on real files: it measures the loudness and the musical traits of
// the samples that have features from one decode of each, after the feature pass and never
// during it, fills in the loudness of records of older documents, drops results for samples
// that left, saves as it goes, and after the process is killed halfway a new process resumes
// where the saved progress ends.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>
#include <cmath>
#include <csignal>
#include <unistd.h>

#include "audio/AudioPreview.h"
#include "audio/LoudnessMeter.h"
#include "audio/MusicAnalysis.h"
#include "library/AnalysisService.h"
#include "library/LibraryDocument.h"
#include "library/SimilarityIndex.h"
#include "library/SoundLibrary.h"
#include "support/MusicSignals.h"
#include "support/SoundLibraryPeer.h"
#include "support/TestSupport.h"

using namespace TestSupport;

namespace {
const char *const kStageMeasures = "the stage's loudness differs from the meter's own";

bool sameLoudness(const std::optional<SoundLoudness> &stored, const std::optional<LoudnessMeter::Result> &direct)
{
    return stored && direct && stored->integrated == direct->integrated && stored->truePeak == direct->truePeak;
}

constexpr int kRate = 44100;
constexpr int kFiles = 120;

int measuredIn(const QString &documentPath)
{
    const std::optional<SavedLibrary> lib = readLibrary(documentPath);
    int n = 0;
    if (lib)
        for (const Sound &s : lib->sounds)
            n += s.features && s.features->music && s.features->loudness ? 1 : 0;
    return n;
}

// The helper process: loads the document and runs the stage the way the application does.
// With hold, it stops its main thread for good once a save holds some but not all of the
// results, so that no later result is merged or saved, prints "holding", and waits to be killed.
int runStage(const QString &documentPath, bool hold)
{
    SoundLibrary lib(documentPath);
    QObject::connect(&lib, &SoundLibrary::featureRevisionChanged, [&] {
        std::printf("published %d\n", int(lib.featureRevision()));
        std::fflush(stdout);
        if (!hold)
            return;
        Jobs::saveQueue()->waitForDone(); // the save of this publication
        const int saved = measuredIn(documentPath);
        if (saved > 0 && saved < kFiles) {
            std::printf("holding %d\n", saved);
            std::fflush(stdout);
            for (;;)
                ::pause();
        }
    });
    QObject::connect(&lib, &SoundLibrary::musicAnalysisFinished, [&] {
        Jobs::saveQueue()->waitForDone();
        std::printf("finished\n");
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    int pending = 0;
    for (const Sound &s : lib.sounds())
        pending += s.features && (!s.features->music || !s.features->loudness) ? 1 : 0;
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
        // At the end of the feature pass every sample has its features and none its loudness.
        int withFeatures = -1, withLoudness = -1;
        connect(&lib, &SoundLibrary::analyzingChanged, &lib, [&] {
            if (lib.analyzing())
                return;
            withFeatures = withLoudness = 0;
            for (const Sound &s : sounds) {
                const SoundFeatures *f = lib.catalogue().features(s.path);
                withFeatures += f ? 1 : 0;
                withLoudness += f && f->loudness ? 1 : 0;
            }
        });
        lib.ensureAudioAnalysis();
        QVERIFY(lib.analyzing());
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 60000);
        QVERIFY(!overlapped);
        QCOMPARE(withFeatures, 4);
        QCOMPARE(withLoudness, 0);
        for (const Sound &s : sounds)
            QVERIFY2(sameLoudness(lib.catalogue().record(s.path).features->loudness, LoudnessMeter::measure(s.path)), kStageMeasures);
        const SoundMusic loop = *SoundLibraryPeer::featuresByPath(lib.catalogue()).value(m_paths[0]).music;
        QCOMPARE(int(loop.kind), int(SoundMusic::Kind::Loop));
        QVERIFY(loop.bpm && std::abs(*loop.bpm - 100) <= 1);
        QVERIFY(!loop.key);
        const SoundMusic chord = *SoundLibraryPeer::featuresByPath(lib.catalogue()).value(m_paths[1]).music;
        QCOMPARE(int(chord.kind), int(SoundMusic::Kind::OneShot));
        QVERIFY(!chord.bpm);
        QCOMPARE(chord.key, std::optional<int>(21));
        // Published to the records (rows read them) and saved.
        QVERIFY(lib.catalogue().record(m_paths[1]).features->music == chord);
        QTRY_COMPARE_WITH_TIMEOUT(measuredIn(doc), 4, 20000);
    }

    // On a library of thousands of records what the stage measures is listed on a worker. A
    // feature pass started while that list is made goes first; the stage then measures what the
    // pass found too, and the fingerprints are given the library once it ends.
    void largeLibraryWaitsForAPassStartedWhileListing()
    {
        const QString dir = QDir::tempPath() + QStringLiteral("/large");
        QList<Sound> sounds;
        for (int i = 0; i < 4; ++i)
            sounds << Sound(m_paths[i], {}, false, SoundFeatures{4, 0.1, 0.1, std::nullopt});
        // Records of files no longer on disk: listed and tried, never measured.
        for (int i = 0; i < 2400; ++i)
            sounds << Sound(dir + QStringLiteral("/gone/g%1.wav").arg(i), {}, false, SoundFeatures{1, 0.1, 0.1, std::nullopt});
        SoundLibrary lib(writeLibrary(dir, sounds));
        QSignalSpy finished(&lib, &SoundLibrary::musicAnalysisFinished);
        bool overlapped = false;
        connect(&lib, &SoundLibrary::measuringMusicChanged, &lib, [&] { overlapped = overlapped || (lib.measuringMusic() && lib.analyzing()); });
        lib.setMusicAnalysisAutomatic(true);
        QVERIFY(lib.analysis().isMusicRunning()); // the listing counts

        // Before the list is taken (nothing of the event loop has run): a sample without features.
        sounds << Sound(m_paths[4]);
        SoundLibraryPeer::setSounds(lib, sounds);
        lib.ensureAudioAnalysis();
        QVERIFY(lib.analyzing());
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 60000);
        QVERIFY(!overlapped);
        for (int i = 0; i < 5; ++i) {
            const SoundFeatures *f = lib.catalogue().features(m_paths[i]);
            QVERIFY2(f && f->music && f->loudness, qPrintable(m_paths[i]));
            QVERIFY(lib.catalogue().record(m_paths[i]).features->music);
        }
        QVERIFY(!lib.catalogue().features(dir + QStringLiteral("/gone/g0.wav"))->music);
        QTRY_VERIFY_WITH_TIMEOUT(lib.similarity()->contains(m_paths[4]), 60000);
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
            QVERIFY(!SoundLibraryPeer::featuresByPath(lib.catalogue()).value(m_paths[i]).music);
    }

    // Documents of older builds hold features without loudness, some with musical traits too. They
    // load as "not measured"; the feature pass leaves them be, and the stage measures what each
    // lacks: the selected sample plays unmatched until the stage publishes its loudness and
    // matched from then on, traits already stored stay as they are, and the document then
    // written keeps the older readers' form with the loudness in keys of its own.
    void olderDocumentGetsLoudness()
    {
        const QString folder = QDir::tempPath() + QStringLiteral("/older");
        QVERIFY(QDir().mkpath(folder));
        const QString quiet = folder + QStringLiteral("/Quiet.wav"), loud = folder + QStringLiteral("/Loud.wav"),
                      traits = folder + QStringLiteral("/Traits.flac");
        QVERIFY(writeWav(quiet, sine(997, kRate, kRate, 0.05), 1, kRate, "f32"));
        QVERIFY(writeWav(loud, sine(997, kRate, kRate, 0.5), 1, kRate, "f32"));
        QVERIFY(encode(traits, interleave({sine(440, kRate, 2 * kRate, 0.3), sine(660, kRate, 2 * kRate, 0.1)}), 2, kRate));
        // A musical analysis of a steady two-tone never finds this loop at 97 BPM.
        const QByteArray older = QByteArrayLiteral("{\"bookmarks\":[],\"sounds\":[")
            + "{\"path\":\"" + quiet.toUtf8() + "\",\"tags\":[],\"favorite\":false,\"features\":{\"duration\":1,\"bass\":0,\"brightness\":0.9}},"
            + "{\"path\":\"" + loud.toUtf8() + "\",\"tags\":[],\"favorite\":true,\"features\":{\"duration\":1,\"bass\":0,\"brightness\":0.9,\"tempo\":120}},"
            + "{\"path\":\"" + traits.toUtf8() + "\",\"tags\":[],\"favorite\":false,\"features\":{\"duration\":2,\"bass\":0,\"brightness\":0.8,"
            + "\"kind\":\"loop\",\"bpm\":97,\"bpmConfidence\":0.6,\"key\":\"D minor\",\"keyConfidence\":0.5}}]}";
        const QString doc = folder + QStringLiteral("/library.json");
        QVERIFY(writeFile(doc, older));

        SoundLibrary lib(doc);
        QCOMPARE(SoundLibraryPeer::featuresByPath(lib.catalogue()).size(), 3); // an unknown key is ignored
        for (const QString &p : {quiet, loud, traits})
            QVERIFY(!SoundLibraryPeer::featuresByPath(lib.catalogue()).value(p).loudness);
        const std::optional<SoundMusic> stored = SoundLibraryPeer::featuresByPath(lib.catalogue()).value(traits).music;
        QVERIFY(stored && stored->bpm == 97.0 && stored->key);
        lib.select(quiet);
        QVERIFY(!lib.preview()->loudnessKnown());
        QCOMPARE(lib.preview()->outputGain(), 1.0);
        lib.ensureAudioAnalysis();
        QVERIFY(!lib.analyzing()); // every record has its features

        // The preview as each publication leaves it.
        QList<bool> knownAtPublication;
        connect(&lib, &SoundLibrary::featureRevisionChanged, &lib, [&] { knownAtPublication.append(lib.preview()->loudnessKnown()); });
        QSignalSpy saved(&lib, &SoundLibrary::saveFinished);
        QSignalSpy finished(&lib, &SoundLibrary::musicAnalysisFinished);
        lib.ensureMusicAnalysis();
        QVERIFY(lib.analysis().isMusicRunning());
        QVERIFY(!lib.preview()->loudnessKnown());
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, 60000);
        for (const QString &p : {quiet, loud, traits}) {
            QVERIFY2(sameLoudness(SoundLibraryPeer::featuresByPath(lib.catalogue()).value(p).loudness, LoudnessMeter::measure(p)), kStageMeasures);
            QVERIFY2(sameLoudness(lib.catalogue().record(p).features->loudness, LoudnessMeter::measure(p)), kStageMeasures);
            QVERIFY(lib.catalogue().record(p).features->music);
        }
        QVERIFY(lib.catalogue().record(traits).features->music == stored);
        // The loaded sample is matched from the publication on: 20 dB quieter, so boosted until
        // its level meets the reference.
        QVERIFY(!knownAtPublication.isEmpty() && knownAtPublication.last());
        QVERIFY(lib.preview()->loudnessKnown());
        QVERIFY(lib.preview()->matchGain() > 5);
        QCOMPARE(lib.preview()->matchGain(), LoudnessMeter::matchGain(*LoudnessMeter::measure(quiet)));

        QTRY_VERIFY_WITH_TIMEOUT(saved.count() >= 1, 20000);
        const QJsonDocument written = QJsonDocument::fromJson(readFile(doc));
        const QJsonArray records = written.object().value("sounds").toArray();
        QCOMPARE(records.size(), 3);
        for (const QJsonValue &r : records) {
            // What an older reader requires is all there, with the types it expects.
            const QJsonObject o = r.toObject();
            QVERIFY(o.value("path").isString() && o.value("tags").isArray() && o.value("favorite").isBool());
            const QJsonObject f = o.value("features").toObject();
            QVERIFY(f.value("duration").isDouble() && f.value("bass").isDouble() && f.value("brightness").isDouble());
            QVERIFY(f.value("loudness").isDouble() && f.value("truePeak").isDouble());
            QVERIFY(f.value("kind").isString());
            QVERIFY(SoundJson::soundFromJson(r));
        }
        // Reloaded, nothing is pending for either stage.
        SoundLibrary again(doc);
        QVERIFY(SoundLibraryPeer::featuresByPath(again.catalogue()).value(traits).loudness);
        again.ensureAudioAnalysis();
        QVERIFY(!again.analyzing());
        again.ensureMusicAnalysis();
        QVERIFY(!again.analysis().isMusicRunning());
    }

    // One decode of the file gives the musical traits of its first 30 seconds, mixed to mono, and
    // the loudness of the meter reading every frame of the file by itself: for a file shorter than
    // a gating block, lossy and lossless files, one longer than 30 seconds, one of six channels,
    // and a FLAC file damaged midway (the loudness of what comes before the damage). Each part
    // alone is what the stage measures of a record that lacks only it.
    void oneDecodeMeasuresAsTheSeparateReads_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("channels");
        QTest::addColumn<bool>("damaged");
        QTest::newRow("short wav") << "short.wav" << 0.2 << 2 << false;
        QTest::newRow("wav") << "long.wav" << 7.0 << 2 << false;
        QTest::newRow("flac") << "long.flac" << 5.0 << 2 << false;
        QTest::newRow("mp3") << "long.mp3" << 5.0 << 2 << false;
        QTest::newRow("past 30 s") << "stem.flac" << 40.0 << 2 << false;
        QTest::newRow("5.1 flac") << "surround.flac" << 5.0 << 6 << false;
        QTest::newRow("damaged flac") << "damaged.flac" << 5.0 << 2 << true;
    }
    void oneDecodeMeasuresAsTheSeparateReads()
    {
        QFETCH(QString, file);
        QFETCH(double, seconds);
        QFETCH(int, channels);
        QFETCH(bool, damaged);
        const long long frames = (long long)(seconds * kRate);
        // A falling sweep under a slow swell (so every block differs, the last ones loudest), and
        // lower tones of their own on the other channels.
        std::vector<std::vector<float>> signal(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
        for (long long n = 0; n < frames; ++n) {
            const double t = double(n) / kRate;
            const double swell = 0.2 + 0.6 * t / seconds;
            signal[0][size_t(n)] = float(swell * std::sin(2 * M_PI * (3000 - 50 * t) * t));
            for (int c = 1; c < channels; ++c)
                signal[size_t(c)][size_t(n)] = float(swell / (c + 1) * std::sin(2 * M_PI * (90 + 110 * c) * t));
        }
        const QString dir = QDir::tempPath() + QStringLiteral("/decode");
        QVERIFY(QDir().mkpath(dir));
        const QString p = dir + QLatin1Char('/') + file;
        QVERIFY(file.endsWith(QLatin1String(".wav")) ? writeWav(p, interleave(signal), channels, kRate, "f32")
                                                     : encode(p, interleave(signal), channels, kRate));
        if (damaged) {
            QByteArray bytes = readFile(p);
            const qsizetype at = bytes.size() * 4 / 10;
            bytes[at] = char(bytes[at] ^ 0x5a);
            QVERIFY(writeFile(p, bytes));
        }
        const AnalysisService::Measured both = AnalysisService::analyzeMusic(p);
        const std::optional<LoudnessMeter::Result> loudness = LoudnessMeter::measure(p);
        QVERIFY(both.music && both.loudness && loudness);
        QVERIFY2(sameLoudness(both.loudness, loudness),
                 qPrintable(QStringLiteral("%1 LUFS %2 dBTP, alone %3 LUFS %4 dBTP").arg(both.loudness->integrated)
                                .arg(both.loudness->truePeak).arg(loudness->integrated).arg(loudness->truePeak)));
        QVERIFY(loudness->integrated > -30 && loudness->integrated < -3);

        const AnalysisService::Measured musicAlone = AnalysisService::analyzeMusic(p, true, false);
        const AnalysisService::Measured loudnessAlone = AnalysisService::analyzeMusic(p, false, true);
        QVERIFY(musicAlone.music && !musicAlone.loudness);
        QVERIFY(!loudnessAlone.music && loudnessAlone.loudness == both.loudness);
        // The same mono signal as the 30-second read gives (where a read fails, a read of
        // another size loses other frames).
        if (!damaged) {
            const std::optional<MusicAnalysis::Signal> read = MusicAnalysis::read(p);
            QVERIFY(read);
            QCOMPARE(read->whole, seconds <= MusicAnalysis::kMaxSeconds);
            QVERIFY(both.music == musicAlone.music);
        }

        Jobs::CancelToken cancelled;
        cancelled.cancel();
        const AnalysisService::Measured none = AnalysisService::analyzeMusic(p, true, true, &cancelled);
        QVERIFY(!none.music && !none.loudness);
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
        // Each job's results are published and saved as they arrive, so the first save holds
        // a job's files and not all of them.
        env.insert(QStringLiteral("QUILLFEN_MUSIC_SAVE_MS"), QStringLiteral("1"));
        first.setProcessEnvironment(env);
        first.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--stage-hold"), doc});
        QVERIFY(first.waitForStarted());
        QByteArray firstOut;
        QTRY_VERIFY_WITH_TIMEOUT((firstOut += first.readAllStandardOutput()).contains("holding")
                                     || first.state() == QProcess::NotRunning, 120000);
        ::kill(pid_t(first.processId()), SIGKILL);
        first.waitForFinished();
        firstOut += first.readAllStandardOutput();
        const int saved = measuredIn(doc);
        QVERIFY2(firstOut.contains("holding") && !firstOut.contains("finished"), firstOut.constData());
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
    if (argc == 3 && (QByteArray(argv[1]) == "--stage" || QByteArray(argv[1]) == "--stage-hold")) {
        QCoreApplication app(argc, argv);
        return runStage(QString::fromLocal8Bit(argv[2]), QByteArray(argv[1]) == "--stage-hold");
    }
    QCoreApplication app(argc, argv);
    TestMusicStage t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_music_stage.moc"
