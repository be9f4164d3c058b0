// The preview player through the real audio server (the PulseAudio null sink of
// scripts/test-env.sh): loading, the waveform cache, playback within the trim range, seeking, and
// the failure shown when there is no server. Positions are never checked against the wall clock:
// the null sink reports progress late for the first seconds.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <cmath>

#include "audio/AudioPreview.h"
#include "audio/PlaybackEngine.h"
#include "platform/Jobs.h"
#include "support/TestSupport.h"

namespace {

constexpr int kTimeout = 15000;
// Right after a start the output may count up to its buffer (0.2 s) as played already.
constexpr double kOutputAhead = 0.25;

// Records what a sink plays, through its monitor, as interleaved stereo floats. A long
// record latency keeps data on the server until the sink's rewinds (a new stream joining) have
// been applied; with a short one the monitor misses the first milliseconds of a stream.
class MonitorRecorder {
public:
    bool start(const QString &sink, int rate)
    {
        m_process.start(QStringLiteral("parec"),
                        {QStringLiteral("-d"), sink + QStringLiteral(".monitor"), QStringLiteral("--raw"),
                         QStringLiteral("--format=float32le"), QStringLiteral("--channels=2"),
                         QStringLiteral("--rate=%1").arg(rate), QStringLiteral("--latency-msec=1000")});
        if (!m_process.waitForStarted(5000))
            return false;
        // Wait until the stream delivers data: from then on nothing played is missed.
        QElapsedTimer t;
        t.start();
        while (m_data.size() < 4096 && t.elapsed() < 5000) {
            m_process.waitForReadyRead(100);
            m_data += m_process.readAll();
        }
        return m_data.size() >= 4096;
    }
    QByteArray stop()
    {
        m_data += m_process.readAll();
        m_process.terminate();
        m_process.waitForFinished(5000);
        m_data += m_process.readAll();
        return m_data;
    }
    void poll() { m_data += m_process.readAll(); }
    // Reads on until seconds more of the monitor have arrived: the monitor runs on in silence,
    // so by then everything played before this call has come through the recorder's buffer.
    bool recordFurther(double seconds, int rate)
    {
        poll();
        const qsizetype until = m_data.size() + qsizetype(seconds * rate) * 8;
        QElapsedTimer t;
        t.start();
        while (m_data.size() < until && t.elapsed() < 20000) {
            m_process.waitForReadyRead(100);
            poll();
        }
        return m_data.size() >= until;
    }

private:
    QProcess m_process;
    QByteArray m_data;
};

// Frames of the recording whose left channel is louder than threshold.
long long loudFrames(const QByteArray &raw, float threshold)
{
    const auto *f = reinterpret_cast<const float *>(raw.constData());
    const long long frames = raw.size() / 8;
    long long n = 0;
    for (long long i = 0; i < frames; ++i)
        if (std::fabs(f[2 * i]) > threshold)
            ++n;
    return n;
}

// A 3-second ramp from 0.3 to 0.9: every frame's value tells its position.
float rampValue(long long frame, int rate) { return 0.3f + 0.6f * float(frame) / float(3 * rate); }
long long rampFrame(float value, int rate) { return std::llround((double(value) - 0.3) / 0.6 * 3 * rate); }

// The first and last loud values of each loud run, in order.
QList<float> loudEdges(const QByteArray &raw, float threshold)
{
    const auto *f = reinterpret_cast<const float *>(raw.constData());
    const long long frames = raw.size() / 8;
    QList<float> edges;
    bool in = false;
    for (long long i = 0; i < frames; ++i) {
        const bool loud = std::fabs(f[2 * i]) > threshold;
        if (loud && !in)
            edges << f[2 * i];
        else if (!loud && in)
            edges << f[2 * (i - 1)];
        in = loud;
    }
    if (in)
        edges << f[2 * (frames - 1)];
    return edges;
}

// Level in dBFS (RMS of the left channel) over the part [from, to) (fractions) of the recording's
// sounding stretch, the frames between its first and last loud one.
double levelDb(const QByteArray &raw, double from = 0.25, double to = 0.75)
{
    const auto *f = reinterpret_cast<const float *>(raw.constData());
    const long long frames = raw.size() / 8;
    long long first = -1, last = -1;
    for (long long i = 0; i < frames; ++i)
        if (std::fabs(f[2 * i]) > 1e-3f) {
            if (first < 0)
                first = i;
            last = i;
        }
    if (first < 0)
        return -200;
    const long long a = first + (long long)((last - first) * from), b = first + (long long)((last - first) * to);
    double sum = 0;
    for (long long i = a; i < b; ++i)
        sum += double(f[2 * i]) * f[2 * i];
    return 10 * std::log10(std::max(sum / double(std::max(1LL, b - a)), 1e-20));
}

} // namespace

class TestPreview : public QObject {
    Q_OBJECT
    QString m_home;
    QString m_tone;     // 3 s stereo sine at 44.1 kHz
    QString m_other;    // 1 s mono sine
    int m_rate = 44100;

    void loadAndWait(AudioPreview &preview, const QString &path)
    {
        preview.load(path);
        QTRY_VERIFY_WITH_TIMEOUT(!preview.loading(), kTimeout);
        QVERIFY2(preview.hasPlayer(), qPrintable(preview.error()));
    }

private slots:
    void initTestCase()
    {
        m_home = TestSupport::isolateHome();
        m_tone = m_home + QStringLiteral("/tone.wav");
        const auto tone = TestSupport::sine(440, m_rate, 3 * m_rate);
        QVERIFY(TestSupport::writeWav(m_tone, TestSupport::interleave({tone, tone}), 2, m_rate));
        m_other = m_home + QStringLiteral("/other.wav");
        QVERIFY(TestSupport::writeWav(m_other, TestSupport::sine(220, m_rate, m_rate), 1, m_rate));
    }

    void loadPublishesTheWholeFileAsTheTrimRange()
    {
        AudioPreview preview;
        QSignalSpy loading(&preview, &AudioPreview::loadingChanged);
        preview.load(m_tone);
        QVERIFY(preview.loading());
        QCOMPARE(preview.duration(), 0.0);
        QTRY_VERIFY_WITH_TIMEOUT(!preview.loading(), kTimeout);
        QVERIFY(preview.error().isEmpty());
        QCOMPARE(preview.duration(), 3.0);
        QCOMPARE(preview.trimStart(), 0.0);
        QCOMPARE(preview.trimEnd(), 3.0);
        QCOMPARE(preview.position(), 0.0);
        QVERIFY(!preview.playing());
        QCOMPARE(loading.count(), 2);
    }

    void unreadableFileSetsError()
    {
        AudioPreview preview;
        const QString junk = m_home + QStringLiteral("/junk.wav");
        QFile f(junk);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is not audio at all, just text pretending to be a wave file");
        f.close();
        preview.load(junk);
        QTRY_VERIFY_WITH_TIMEOUT(!preview.loading(), kTimeout);
        QVERIFY(!preview.error().isEmpty());
        QVERIFY(!preview.hasPlayer());
        QCOMPARE(preview.duration(), 0.0);
        QCOMPARE(preview.trimEnd(), 0.0);
        preview.togglePlayback();
        QVERIFY(!preview.playing());
    }

    void loadNoneResetsEverything()
    {
        AudioPreview preview;
        loadAndWait(preview, m_tone);
        preview.setTrimStart(0.5);
        preview.seek(1.0);
        preview.load(QString());
        QVERIFY(!preview.loading());
        QVERIFY(!preview.hasPlayer());
        QCOMPARE(preview.duration(), 0.0);
        QCOMPARE(preview.position(), 0.0);
        QCOMPARE(preview.trimStart(), 0.0);
        QCOMPARE(preview.trimEnd(), 0.0);
        QVERIFY(preview.waveform().isEmpty());
        QVERIFY(preview.error().isEmpty());

        // A load superseded at once delivers nothing later.
        const int cached = preview.cacheSize();
        preview.load(m_other);
        preview.load(QString());
        QTest::qWait(500);
        Jobs::waitForIdle();
        QCoreApplication::processEvents();
        QVERIFY(!preview.hasPlayer());
        QCOMPARE(preview.duration(), 0.0);
        QVERIFY(preview.waveform().isEmpty());
        QCOMPARE(preview.cacheSize(), cached);
    }

    void playsFromTheTrimStartAndStopsAtTheTrimEnd()
    {
        AudioPreview preview;
        loadAndWait(preview, m_tone);
        preview.setTrimStart(1.0);
        preview.setTrimEnd(2.0);
        preview.seek(3.0);
        QCOMPARE(preview.position(), 3.0);
        QList<double> positions;
        connect(&preview, &AudioPreview::positionChanged, this, [&] { positions << preview.position(); });

        preview.togglePlayback();
        QVERIFY2(preview.playing(), qPrintable(preview.error()));
        QVERIFY(preview.error().isEmpty());
        QVERIFY(preview.player()->currentTime() >= 1.0 && preview.player()->currentTime() < kOutputAhead + 1.0);
        QTRY_VERIFY_WITH_TIMEOUT(!preview.playing(), kTimeout);
        QCOMPARE(preview.position(), 1.0);
        QCOMPARE(preview.player()->currentTime(), 1.0);
        QVERIFY(!positions.isEmpty());
        for (double p : positions)
            QVERIFY2(p >= 1.0 && p <= 2.0, qPrintable(QString::number(p)));

        // Ready to play the range again.
        preview.togglePlayback();
        QVERIFY(preview.playing());
        QVERIFY(preview.player()->currentTime() >= 1.0 && preview.player()->currentTime() < kOutputAhead + 1.0);
        preview.stop();
        QVERIFY(!preview.playing());
    }

    // What reaches the output is exactly the trim range: counted on the server's monitor.
    void theAudioStopsAtTheTrimEndSample()
    {
        const int rate = 44100;
        TestSupport::PrivateSink sink(QStringLiteral("tst_preview"), rate);
        QVERIFY(!sink.module.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(sink.listed(), kTimeout);
        const QString ramp_path = m_home + QStringLiteral("/ramp.wav");
        std::vector<float> ramp(size_t(2 * 3 * rate));
        for (size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = rampValue((long long)(i / 2), rate);
        QVERIFY(TestSupport::writeWav(ramp_path, ramp, 2, rate, QStringLiteral("f32")));
        AudioPreview preview;
        preview.setOutputFactory([id = sink.name.toUtf8()] { return AudioOutput::createForDevice(id); });
        loadAndWait(preview, ramp_path);
        const double start = 0.75, end = 1.3;
        preview.setTrimStart(start);
        preview.setTrimEnd(end);

        MonitorRecorder recorder;
        QVERIFY(recorder.start(sink.name, rate));
        preview.togglePlayback();
        QVERIFY2(preview.playing(), qPrintable(preview.error()));
        QTRY_VERIFY_WITH_TIMEOUT((recorder.poll(), !preview.playing()), kTimeout);
        QVERIFY(recorder.recordFurther(1.5, rate)); // more than the recorder's 1 s latency
        const QByteArray raw = recorder.stop();
        const long long first = (long long)(start * rate), last = (long long)(end * rate) - 1;
        // Never more than the range. The monitor may drop a few frames when the recorder falls
        // behind on a loaded machine, so the count only has a floor; the ramp below decides.
        const long long loud = loudFrames(raw, 0.25f);
        QVERIFY2(loud <= last + 1 - first && loud >= (last + 1 - first) * 9 / 10, qPrintable(QString::number(loud)));
        // The ramp tells which source frames were played: the first and last of the range.
        const QList<float> edges = loudEdges(raw, 0.25f);
        QCOMPARE(edges.size(), 2);
        QCOMPARE(rampFrame(edges[0], rate), first);
        QCOMPARE(rampFrame(edges[1], rate), last);
    }

    void pauseAndResumeInsideTheRange()
    {
        AudioPreview preview;
        loadAndWait(preview, m_tone);
        preview.setTrimStart(0.5);
        preview.setTrimEnd(2.9);
        preview.togglePlayback();
        QVERIFY(preview.playing());
        QTRY_VERIFY_WITH_TIMEOUT(preview.position() > 0.55, kTimeout);
        preview.togglePlayback();
        QVERIFY(!preview.playing());
        const double paused = preview.player()->currentTime();
        QVERIFY(paused > 0.55 && paused < 2.9);
        QTest::qWait(300);
        QCOMPARE(preview.player()->currentTime(), paused);

        // Resumed, not restarted.
        preview.togglePlayback();
        QVERIFY(preview.playing());
        const double resumed = preview.player()->currentTime();
        QVERIFY2(resumed >= paused && resumed < paused + kOutputAhead, qPrintable(QString::number(resumed)));
        preview.stop();

        // A position chosen within the range while paused is where playback resumes.
        preview.seek(1.5);
        preview.togglePlayback();
        QVERIFY(preview.playing());
        QVERIFY(preview.player()->currentTime() >= 1.5 && preview.player()->currentTime() < 1.5 + kOutputAhead);
        preview.stop();
    }

    void seekClampsToTheFile_data()
    {
        QTest::addColumn<double>("to");
        QTest::addColumn<double>("expected");
        QTest::newRow("negative") << -5.0 << 0.0;
        QTest::newRow("inside") << 1.25 << 1.25;
        QTest::newRow("beyond the end") << 99.0 << 3.0;
    }

    void seekClampsToTheFile()
    {
        QFETCH(double, to);
        QFETCH(double, expected);
        AudioPreview preview;
        loadAndWait(preview, m_tone);
        preview.seek(to);
        QCOMPARE(preview.position(), expected);
        QCOMPARE(preview.player()->currentTime(), expected);
        QVERIFY(!preview.playing());
    }

    void seekBeyondTheTrimEndWhilePlayingReturnsToTheTrimStart()
    {
        AudioPreview preview;
        loadAndWait(preview, m_tone);
        preview.setTrimStart(0.5);
        preview.setTrimEnd(2.0);
        preview.togglePlayback();
        QVERIFY(preview.playing());
        preview.seek(2.5);
        QVERIFY(preview.playing()); // the seek itself does not stop playback
        QTRY_VERIFY_WITH_TIMEOUT(!preview.playing(), kTimeout);
        QCOMPARE(preview.position(), 0.5);
    }

    void trimStartBeyondTheDurationReturnsToTheDuration()
    {
        AudioPreview preview;
        loadAndWait(preview, m_tone);
        preview.setTrimStart(5.0);
        preview.setTrimEnd(6.0);
        preview.togglePlayback();
        QTRY_VERIFY_WITH_TIMEOUT(!preview.playing(), kTimeout);
        QCOMPARE(preview.position(), 3.0);
    }

    void playWhenReadyWhileLoading()
    {
        AudioPreview preview;
        preview.load(m_tone);
        QVERIFY(preview.loading());
        preview.requestPlaybackWhenReady();
        QTRY_VERIFY_WITH_TIMEOUT(preview.playing(), kTimeout);
        QVERIFY(!preview.loading());
        QCOMPARE(preview.trimEnd(), 3.0);

        // A second request while loading withdraws the first.
        preview.load(m_other);
        QVERIFY(!preview.playing());
        preview.requestPlaybackWhenReady();
        preview.requestPlaybackWhenReady();
        QTRY_VERIFY_WITH_TIMEOUT(!preview.loading(), kTimeout);
        QTest::qWait(200);
        QVERIFY(!preview.playing());

        // Once loaded the request toggles at once.
        preview.requestPlaybackWhenReady();
        QVERIFY(preview.playing());
        preview.requestPlaybackWhenReady();
        QVERIFY(!preview.playing());
    }

    void loadingAnotherSampleStopsPlaybackAtOnce()
    {
        AudioPreview preview;
        loadAndWait(preview, m_tone);
        preview.togglePlayback();
        QVERIFY(preview.playing());
        preview.load(m_other);
        QVERIFY(!preview.playing());
        QVERIFY(!preview.hasPlayer());
        QCOMPARE(preview.trimEnd(), 0.0);
        QCOMPARE(preview.duration(), 0.0);
        QTRY_VERIFY_WITH_TIMEOUT(!preview.loading(), kTimeout);
        QCOMPARE(preview.trimEnd(), 1.0);
        QVERIFY(!preview.playing());
    }

    void waveformCacheIsEmptiedWhenFull()
    {
        AudioPreview preview;
        QStringList paths;
        for (int i = 0; i < 33; ++i) {
            const QString p = m_home + QStringLiteral("/cache-%1.wav").arg(i);
            QVERIFY(QFile::copy(m_other, p));
            paths << p;
        }
        for (int i = 0; i < 32; ++i) {
            preview.load(paths[i]);
            QTRY_COMPARE_WITH_TIMEOUT(preview.cacheSize(), i + 1, kTimeout);
        }
        QVERIFY(!preview.waveform().isEmpty());

        // A cached sample shows its waveform at once while its player still loads.
        preview.load(paths[3]);
        QVERIFY(preview.loading());
        QVERIFY(!preview.waveform().isEmpty());
        QCOMPARE(preview.cacheSize(), 32);
        QTRY_VERIFY_WITH_TIMEOUT(!preview.loading(), kTimeout);

        preview.load(paths[32]);
        QVERIFY(preview.waveform().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(preview.cacheSize(), 1, kTimeout);
        QVERIFY(!preview.waveform().isEmpty());
        preview.load(paths[0]);
        QVERIFY(preview.waveform().isEmpty()); // emptied with the rest
    }

    // With no audio server there is no device: play() fails and the preview says why.
    // What reaches the monitor of two tones 20 dB apart: a common level with matching on, the
    // files' own levels with it off.
    void matchedLoudnessAtTheMonitor()
    {
        const int rate = 48000;
        TestSupport::PrivateSink sink(QStringLiteral("tst_preview"), rate);
        QVERIFY(!sink.module.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(sink.listed(), kTimeout);
        const QString loud = m_home + QStringLiteral("/loud.wav"), quiet = m_home + QStringLiteral("/quiet.wav");
        for (const auto &[path, amp] : {std::pair{loud, 0.5}, std::pair{quiet, 0.05}}) {
            const auto tone = TestSupport::sine(997, rate, rate * 3 / 2, amp);
            QVERIFY(TestSupport::writeWav(path, TestSupport::interleave({tone, tone}), 2, rate, QStringLiteral("f32")));
        }
        AudioPreview preview;
        preview.setOutputFactory([id = sink.name.toUtf8()] { return AudioOutput::createForDevice(id); });
        const auto heard = [&](const QString &path) {
            loadAndWait(preview, path);
            preview.setLoudness(path, LoudnessMeter::measure(path));
            MonitorRecorder recorder;
            if (!recorder.start(sink.name, rate))
                return -300.0;
            preview.togglePlayback();
            if (!QTest::qWaitFor([&] { return recorder.poll(), !preview.playing(); }, kTimeout))
                return -301.0;
            recorder.recordFurther(1.5, rate);
            return levelDb(recorder.stop());
        };

        QVERIFY(preview.matchLoudness()); // on by default
        const double matchedLoud = heard(loud), matchedQuiet = heard(quiet);
        QVERIFY(preview.loudnessKnown());
        QVERIFY2(std::fabs(matchedLoud - matchedQuiet) < 1.0, qPrintable(QStringLiteral("%1 / %2 dB").arg(matchedLoud).arg(matchedQuiet)));

        preview.setMatchLoudness(false);
        const double plainLoud = heard(loud), plainQuiet = heard(quiet);
        QVERIFY2(std::fabs(plainLoud - plainQuiet - 20.0) < 1.0, qPrintable(QStringLiteral("%1 / %2 dB").arg(plainLoud).arg(plainQuiet)));
        // Unmatched, a tone plays at its own level: amplitude 0.5 is -9 dB RMS.
        QVERIFY2(std::fabs(plainLoud - (20 * std::log10(0.5 / std::sqrt(2.0)))) < 0.5, qPrintable(QString::number(plainLoud)));

        // Not measured yet: plays unchanged even with matching on.
        preview.setMatchLoudness(true);
        loadAndWait(preview, quiet);
        QVERIFY(!preview.loudnessKnown());
        QCOMPARE(preview.outputGain(), 1.0);
    }

    // A load asked to play starts the sound itself, at the matched level from its first frame;
    // stopped while it opens, nothing plays on once it has opened.
    void loadThatPlays()
    {
        const int rate = 48000;
        TestSupport::PrivateSink sink(QStringLiteral("tst_preview"), rate);
        QVERIFY(!sink.module.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(sink.listed(), kTimeout);
        const QString path = m_home + QStringLiteral("/quiet-long.wav");
        const double amp = 0.05;
        const auto tone = TestSupport::sine(997, rate, rate * 3, amp);
        QVERIFY(TestSupport::writeWav(path, TestSupport::interleave({tone, tone}), 2, rate, QStringLiteral("f32")));
        const std::optional<LoudnessMeter::Result> loudness = LoudnessMeter::measure(path);
        QVERIFY(loudness);
        const double gain = LoudnessMeter::matchGain(*loudness);
        QVERIFY(gain > 5);
        AudioPreview preview;
        preview.setOutputFactory([id = sink.name.toUtf8()] { return AudioOutput::createForDevice(id); });

        MonitorRecorder recorder;
        QVERIFY(recorder.start(sink.name, rate));
        preview.load(path, loudness, true);
        QTRY_VERIFY_WITH_TIMEOUT((recorder.poll(), preview.playing()), kTimeout);
        QVERIFY(preview.loudnessKnown());
        QTRY_VERIFY_WITH_TIMEOUT((recorder.poll(), preview.position() >= 1.0), kTimeout);
        preview.stop();
        QVERIFY(recorder.recordFurther(0.5, rate));
        const double opening = levelDb(recorder.stop(), 0.02, 0.2);
        const double expected = 20 * std::log10(amp / std::sqrt(2.0)) + gain;
        QVERIFY2(std::fabs(opening - expected) < 0.5, qPrintable(QStringLiteral("%1 dB, expected %2").arg(opening).arg(expected)));

        MonitorRecorder after;
        QVERIFY(after.start(sink.name, rate));
        preview.load(path, loudness, true);
        preview.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!preview.loading(), kTimeout);
        QVERIFY(preview.hasPlayer());
        QVERIFY(!preview.playing());
        QVERIFY(!preview.player()->isPlaying());
        QVERIFY(after.recordFurther(1.5, rate));
        // At most what left before the main thread had the player.
        const long long leaked = loudFrames(after.stop(), 1e-3f);
        QVERIFY2(leaked < rate / 2, qPrintable(QString::number(leaked)));
    }

    // The volume reaches the playing stream without re-opening the file.
    void volumeAppliesWhilePlaying()
    {
        const int rate = 48000;
        TestSupport::PrivateSink sink(QStringLiteral("tst_preview"), rate);
        QVERIFY(!sink.module.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(sink.listed(), kTimeout);
        const QString path = m_home + QStringLiteral("/steady.wav");
        const auto tone = TestSupport::sine(997, rate, rate * 3, 0.5);
        QVERIFY(TestSupport::writeWav(path, TestSupport::interleave({tone, tone}), 2, rate, QStringLiteral("f32")));
        AudioPreview preview;
        preview.setOutputFactory([id = sink.name.toUtf8()] { return AudioOutput::createForDevice(id); });
        preview.setMatchLoudness(false);
        loadAndWait(preview, path);
        PlaybackEngine *player = preview.player();
        MonitorRecorder recorder;
        QVERIFY(recorder.start(sink.name, rate));
        preview.togglePlayback();
        QTRY_VERIFY_WITH_TIMEOUT((recorder.poll(), preview.position() >= 1.2), kTimeout);
        preview.setVolume(0.5);
        QCOMPARE(preview.player(), player);
        QTRY_VERIFY_WITH_TIMEOUT((recorder.poll(), !preview.playing()), kTimeout);
        QVERIFY(recorder.recordFurther(1.5, rate));
        const QByteArray raw = recorder.stop();
        const double before = levelDb(raw, 0.05, 0.3), after = levelDb(raw, 0.8, 0.97);
        QVERIFY2(std::fabs(before - after - 6.02) < 0.5, qPrintable(QStringLiteral("%1 -> %2 dB").arg(before).arg(after)));
        preview.setMatchLoudness(true);
        preview.setVolume(1.0);
    }

    // The listening options outlive the process: a second process reads what the first set.
    void optionsPersistAcrossARestart()
    {
        {
            AudioPreview fresh;
            QCOMPARE(fresh.autoPlay(), false);
            QCOMPARE(fresh.volume(), 1.0);
            QCOMPARE(fresh.matchLoudness(), true);
            fresh.setAutoPlay(true);
            fresh.setVolume(0.35);
            fresh.setMatchLoudness(false);
            fresh.setVolume(7.0); // held at 100 %
            QCOMPARE(fresh.volume(), 1.0);
            fresh.setVolume(0.35);
        }
        const auto childSees = [&] {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QUILLFEN_PREVIEW_OPTIONS_CHILD"), QStringLiteral("1"));
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(), {});
            child.waitForFinished(60000);
            return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
        };
        QCOMPARE(childSees(), QStringLiteral("autoPlay=1 volume=0.35 matchLoudness=0"));
        // Back to the defaults, which a later process sees too.
        {
            AudioPreview again;
            again.setAutoPlay(false);
            again.setVolume(1.0);
            again.setMatchLoudness(true);
        }
        QCOMPARE(childSees(), QStringLiteral("autoPlay=0 volume=1 matchLoudness=1"));
    }

    void noServerFailureIsShownInError()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:%1/no-such-server").arg(m_home));
        env.insert(QStringLiteral("QUILLFEN_PREVIEW_CHILD"), m_tone);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        const QString out = QString::fromUtf8(child.readAll());
        QVERIFY2(child.exitCode() == 0, qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("child: loaded=1 playing=0 error=")), qPrintable(out));
        const QString error = out.section(QStringLiteral("error="), 1).section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(!error.trimmed().isEmpty(), qPrintable(out));
    }
};

// Runs in the child of noServerFailureIsShownInError, where no server is reachable.
static int noServerChild(const QString &path)
{
    AudioPreview preview;
    preview.load(path);
    QElapsedTimer t;
    t.start();
    while (preview.loading() && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    preview.togglePlayback();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    const bool playing = preview.playing();
    std::printf("child: loaded=%d playing=%d error=%s\n", int(preview.hasPlayer()), int(playing), qPrintable(preview.error()));
    std::fflush(stdout);
    return 0;
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("QUILLFEN_PREVIEW_OPTIONS_CHILD")) {
        AudioPreview preview;
        std::printf("autoPlay=%d volume=%g matchLoudness=%d\n", int(preview.autoPlay()), preview.volume(),
                    int(preview.matchLoudness()));
        return 0;
    }
    const QString childPath = qEnvironmentVariable("QUILLFEN_PREVIEW_CHILD");
    if (!childPath.isEmpty())
        return noServerChild(childPath);
    TestPreview test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_preview.moc"
