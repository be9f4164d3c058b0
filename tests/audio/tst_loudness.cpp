// EBU R128 loudness of real encoded files, checked against the mean-square formula evaluated here
// on the generated samples (at 997 Hz the K-weighting and the -0.691 offset cancel), the gated
// loudness against libebur128 over the same frames, true peaks between samples, short and silent
// sounds, and the matching gain with its true-peak ceiling.

#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

#include <QRegularExpression>

#include <ebur128.h>
#include <random>

#include "audio/AudioFile.h"
#include "audio/LoudnessMeter.h"
#include "support/TestSupport.h"

using namespace TestSupport;

namespace {
constexpr int kRate = 48000;

double db(double linear) { return 20.0 * std::log10(linear); }

// Loudness in LUFS of a 997 Hz tone from its raw samples: 10 log10 of the channels' summed mean
// squares (a mono channel counted twice, as played on two speakers).
double formula(const std::vector<float> &interleaved, int channels)
{
    const size_t frames = interleaved.size() / size_t(channels);
    double sum = 0;
    for (int c = 0; c < channels; ++c) {
        double ms = 0;
        for (size_t i = 0; i < frames; ++i) {
            const double x = interleaved[i * size_t(channels) + size_t(c)];
            ms += x * x;
        }
        sum += ms / double(frames);
    }
    return 10.0 * std::log10(channels == 1 ? 2 * sum : sum);
}

// A lossy codec changes the samples: the peer is FFmpeg's own EBU R128 meter on the same file,
// integrated loudness and true peak as it prints them (to a tenth).
std::optional<std::pair<double, double>> ffmpegMeter(const QString &path)
{
    QString out;
    if (!run(QStringLiteral("ffmpeg"), {"-hide_banner", "-nostats", "-i", path, "-af", "ebur128=peak=true", "-f", "null", "-"}, &out))
        return std::nullopt;
    const auto last = [&](const char *label) {
        double v = NAN;
        auto it = QRegularExpression(QStringLiteral("%1\\s+(-?[0-9.]+)").arg(QLatin1String(label))).globalMatch(out);
        while (it.hasNext())
            v = it.next().captured(1).toDouble();
        return v;
    };
    const double i = last("I:"), p = last("Peak:");
    if (!std::isfinite(i) || !std::isfinite(p))
        return std::nullopt;
    return std::pair{i, p};
}
} // namespace

class TestLoudness : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateHome(); }
    void measuredFiles_data();
    void measuredFiles();
    void gatedLoudnessAsLibebur128_data();
    void gatedLoudnessAsLibebur128();
    void truePeakBetweenSamples();
    void truePeakAsTheFullFilter_data();
    void truePeakAsTheFullFilter();
    void silenceAndUnreadable();
    void matchGain_data();
    void matchGain();

private:
    QTemporaryDir dir;
};

void TestLoudness::measuredFiles_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<int>("channels");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("amp");
    QTest::addColumn<double>("tolerance");
    QTest::newRow("wav stereo") << "wav" << 2 << 3.0 << 0.5 << 0.05;
    QTest::newRow("wav mono, quiet") << "wav" << 1 << 3.0 << 0.02 << 0.05;
    QTest::newRow("flac stereo") << "flac" << 2 << 2.0 << 0.25 << 0.05;
    // Shorter than one 400 ms gating block: measured over its whole length.
    QTest::newRow("wav 150 ms") << "wav" << 2 << 0.15 << 0.5 << 0.1;
    // Checked against FFmpeg's meter (the codec itself lowers a pure tone by about half a decibel).
    QTest::newRow("mp3 stereo") << "mp3" << 2 << 3.0 << 0.3 << 0.15;
}

void TestLoudness::measuredFiles()
{
    QFETCH(QString, ext);
    QFETCH(int, channels);
    QFETCH(double, seconds);
    QFETCH(double, amp);
    QFETCH(double, tolerance);
    const std::vector<float> tone = sine(997, kRate, (long long)(seconds * kRate), amp);
    std::vector<std::vector<float>> planes(size_t(channels), tone);
    const std::vector<float> interleaved = interleave(planes);
    const QString path = dir.filePath(QStringLiteral("%1-%2.%3").arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_')).arg(channels).arg(ext));
    QVERIFY(ext == QLatin1String("wav") ? writeWav(path, interleaved, channels, kRate, QStringLiteral("f32"))
                                        : encode(path, interleaved, channels, kRate));
    const std::optional<LoudnessMeter::Result> r = LoudnessMeter::measure(path);
    QVERIFY(r);
    // The true peak of a slow tone is its amplitude.
    double expected = formula(interleaved, channels), expectedPeak = db(amp);
    if (ext == QLatin1String("mp3")) {
        const auto peer = ffmpegMeter(path);
        QVERIFY(peer);
        std::tie(expected, expectedPeak) = *peer;
    }
    QVERIFY2(std::fabs(r->integrated - expected) <= tolerance,
             qPrintable(QStringLiteral("%1 LUFS, expected %2").arg(r->integrated).arg(expected)));
    QVERIFY2(std::fabs(r->truePeak - expectedPeak) <= std::max(tolerance, 0.1),
             qPrintable(QStringLiteral("%1 dBTP, expected %2").arg(r->truePeak).arg(expectedPeak)));
}

namespace {
// libebur128's integrated loudness over every frame of the file (a mono channel counted twice);
// for a sound shorter than one gating block, its loudness over the whole length.
double libebur128Loudness(const QString &path)
{
    auto file = AudioFile::open(path);
    if (!file)
        return NAN;
    const int channels = file->channelCount();
    ebur128_state *st = ebur128_init(unsigned(channels), (unsigned long)file->sampleRate(), EBUR128_MODE_I);
    if (channels == 1)
        ebur128_set_channel(st, 0, EBUR128_DUAL_MONO);
    std::vector<std::vector<float>> planes;
    std::vector<float> interleaved;
    long long frames = 0;
    for (long long got; (got = file->read(10000, planes).valueOr(-1)) > 0; frames += got) {
        interleaved.resize(size_t(got * channels));
        for (int c = 0; c < channels; ++c)
            for (long long i = 0; i < got; ++i)
                interleaved[size_t(i * channels + c)] = planes[size_t(c)][size_t(i)];
        ebur128_add_frames_float(st, interleaved.data(), size_t(got));
    }
    double lufs = NAN;
    if (double(frames) < 0.4 * file->sampleRate())
        ebur128_loudness_window(st, (unsigned long)std::lround(1000.0 * double(frames) / file->sampleRate()), &lufs);
    else
        ebur128_loudness_global(st, &lufs);
    ebur128_destroy(&st);
    return lufs;
}
} // namespace

void TestLoudness::gatedLoudnessAsLibebur128_data()
{
    // Signals where the K-weighting's two filters, the 100 ms steps and both gates each change
    // the result: against libebur128 over the same decoded frames.
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("signal");
    QTest::newRow("noise, quiet second half (relative gate)") << 48000 << 2 << 6.0 << "halves";
    QTest::newRow("bursts in silence (absolute gate)") << 44100 << 1 << 5.0 << "bursts";
    QTest::newRow("40 Hz at 96 kHz (high-pass)") << 96000 << 2 << 2.0 << "low";
    QTest::newRow("8 kHz at 22.05 kHz (shelf)") << 22050 << 1 << 2.0 << "high";
    QTest::newRow("length off the 100 ms grid") << 44100 << 2 << 1.234 << "noise";
    QTest::newRow("channels apart") << 48000 << 2 << 3.0 << "apart";
    QTest::newRow("shorter than a block") << 44100 << 2 << 0.25 << "noise";
    QTest::newRow("six channels") << 48000 << 6 << 2.0 << "apart";
}

void TestLoudness::gatedLoudnessAsLibebur128()
{
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(double, seconds);
    QFETCH(QString, signal);
    const long long frames = (long long)std::lround(seconds * rate);
    std::vector<std::vector<float>> planes(size_t(channels), std::vector<float>(size_t(frames), 0.0f));
    std::mt19937 random(11);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    for (int c = 0; c < channels; ++c) {
        std::vector<float> &x = planes[size_t(c)];
        for (long long n = 0; n < frames; ++n) {
            const double t = double(n) / rate;
            if (signal == QLatin1String("halves")) // 15 dB apart: within 20 LU, not within 10
                x[size_t(n)] = (n < frames / 2 ? 0.2f : 0.035f) * gauss(random);
            else if (signal == QLatin1String("bursts"))
                x[size_t(n)] = std::fmod(t, 1.0) < 0.2 ? 0.3f * gauss(random) : 0.0f;
            else if (signal == QLatin1String("low"))
                x[size_t(n)] = float(0.5 * std::sin(2 * M_PI * 40 * t));
            else if (signal == QLatin1String("high"))
                x[size_t(n)] = float(0.3 * std::sin(2 * M_PI * 8000 * t));
            else if (signal == QLatin1String("apart"))
                x[size_t(n)] = c == 0 ? 0.25f * gauss(random) : float(0.05 * (c + 1) * std::sin(2 * M_PI * 300 * c * t));
            else
                x[size_t(n)] = 0.2f * gauss(random);
        }
    }
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
    const QString path = dir.filePath(QStringLiteral("gated-%1.wav").arg(tag));
    QVERIFY(writeWav(path, interleave(planes), channels, rate, QStringLiteral("f32")));
    const std::optional<LoudnessMeter::Result> r = LoudnessMeter::measure(path);
    QVERIFY(r);
    const double expected = libebur128Loudness(path);
    QVERIFY(std::isfinite(expected) && expected > LoudnessMeter::kSilence);
    QVERIFY2(std::fabs(r->integrated - expected) < 0.01,
             qPrintable(QStringLiteral("%1 LUFS, libebur128 %2").arg(r->integrated, 0, 'f', 4).arg(expected, 0, 'f', 4)));
}

void TestLoudness::truePeakBetweenSamples()
{
    // A quarter of the sample rate at 45°: every sample sits at 1/√2 of the amplitude, the
    // waveform's peaks fall between samples.
    const double amp = 0.8;
    std::vector<float> x(static_cast<size_t>(kRate));
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = float(amp * std::sin(M_PI / 2 * double(n) + M_PI / 4));
    const QString path = dir.filePath(QStringLiteral("quarter.wav"));
    QVERIFY(writeWav(path, x, 1, kRate, QStringLiteral("f32")));
    const std::optional<LoudnessMeter::Result> r = LoudnessMeter::measure(path);
    QVERIFY(r);
    QVERIFY2(std::fabs(r->truePeak - db(amp)) < 0.2, qPrintable(QString::number(r->truePeak)));
    QVERIFY(r->truePeak > db(amp / std::sqrt(2.0)) + 2.5); // well above the sample peak
}

namespace {
// libebur128's true peak with its oversampling filter run over every frame of the file.
double fullFilterPeak(const QString &path)
{
    auto file = AudioFile::open(path);
    if (!file)
        return NAN;
    const int channels = file->channelCount();
    ebur128_state *st = ebur128_init(unsigned(channels), (unsigned long)file->sampleRate(), EBUR128_MODE_TRUE_PEAK);
    std::vector<std::vector<float>> planes;
    std::vector<float> interleaved;
    for (long long got; (got = file->read(10000, planes).valueOr(-1)) > 0;) {
        interleaved.resize(size_t(got * channels));
        for (int c = 0; c < channels; ++c)
            for (long long i = 0; i < got; ++i)
                interleaved[size_t(i * channels + c)] = planes[size_t(c)][size_t(i)];
        ebur128_add_frames_float(st, interleaved.data(), size_t(got));
    }
    double peak = 0;
    for (int c = 0; c < channels; ++c) {
        double p = 0;
        ebur128_true_peak(st, unsigned(c), &p);
        peak = std::max(peak, p);
    }
    ebur128_destroy(&st);
    return db(peak);
}
} // namespace

void TestLoudness::truePeakAsTheFullFilter_data()
{
    // The meter runs the oversampling filter only where a higher peak is still possible: each
    // signal puts the true peak where a careless skip, or a block edge, would lose it.
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("burstAt");   // first frame of a burst whose peaks fall between samples
    QTest::addColumn<int>("burstChannel");
    QTest::addColumn<double>("click");  // a lone sample earlier on, louder than the burst's samples
    QTest::addColumn<double>("noise");  // noise under everything
    QTest::newRow("burst after a louder click") << 48000 << 2 << 60000 << 1 << 0.7 << 0.0;
    QTest::newRow("burst across a read boundary") << 48000 << 1 << 32768 - 5 << 0 << 0.7 << 0.0;
    QTest::newRow("burst at the first frame") << 44100 << 2 << 0 << 0 << 0.0 << 0.0;
    QTest::newRow("burst in the last ten frames") << 48000 << 1 << 2 * 48000 - 5 << 0 << 0.7 << 0.0;
    QTest::newRow("burst in noise") << 44100 << 2 << 70001 << 0 << 0.0 << 0.3;
    QTest::newRow("noise alone") << 44100 << 2 << -1 << 0 << 0.0 << 0.5;
    QTest::newRow("96 kHz, twice oversampled") << 96000 << 2 << 40000 << 1 << 0.7 << 0.05;
    QTest::newRow("192 kHz, the sample peak") << 192000 << 1 << 40000 << 0 << 0.7 << 0.0;
}

void TestLoudness::truePeakAsTheFullFilter()
{
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(int, burstAt);
    QFETCH(int, burstChannel);
    QFETCH(double, click);
    QFETCH(double, noise);
    const long long frames = 2 * rate + 5; // the last block ends off the filter's groups of outputs
    std::vector<std::vector<float>> planes(size_t(channels), std::vector<float>(size_t(frames), 0.0f));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (auto &plane : planes)
        for (float &x : plane)
            x = float(noise) * uniform(random) * uniform(random);
    if (click > 0)
        planes[0][size_t(frames / 10)] = float(click);
    if (burstAt >= 0) {
        // A quarter of the sample rate at 45°, 0.8 between samples, about 0.57 on them; a short
        // decay keeps it inside a few blocks.
        for (long long n = 0; n < 600 && burstAt + n < frames; ++n)
            planes[size_t(burstChannel)][size_t(burstAt + n)] +=
                float(0.8 * std::exp(-double(n) / 300.0) * std::sin(M_PI / 2 * double(n) + M_PI / 4));
    }
    const QString path = dir.filePath(QStringLiteral("peak-%1.wav").arg(QTest::currentDataTag()).replace(' ', '_'));
    QVERIFY(writeWav(path, interleave(planes), channels, rate, QStringLiteral("f32")));
    const std::optional<LoudnessMeter::Result> r = LoudnessMeter::measure(path);
    QVERIFY(r);
    const double expected = fullFilterPeak(path);
    QVERIFY2(std::fabs(r->truePeak - expected) < 1e-3, qPrintable(QStringLiteral("%1 dBTP, the full filter %2").arg(r->truePeak).arg(expected)));
}

void TestLoudness::silenceAndUnreadable()
{
    const QString silent = dir.filePath(QStringLiteral("silent.wav"));
    QVERIFY(writeWav(silent, std::vector<float>(size_t(kRate), 0.0f), 1, kRate));
    const std::optional<LoudnessMeter::Result> r = LoudnessMeter::measure(silent);
    QVERIFY(r);
    QCOMPARE(r->integrated, LoudnessMeter::kSilence);
    QCOMPARE(r->truePeak, LoudnessMeter::kNoPeak);
    QCOMPARE(LoudnessMeter::matchGain(*r), 0.0);

    const QString junk = dir.filePath(QStringLiteral("junk.wav"));
    QVERIFY(writeFile(junk, QByteArray(4096, 'x')));
    QVERIFY(!LoudnessMeter::measure(junk));
    QVERIFY(!LoudnessMeter::measure(dir.filePath(QStringLiteral("missing.wav"))));

    Jobs::CancelToken cancelled;
    cancelled.cancel();
    QVERIFY(!LoudnessMeter::measure(silent, &cancelled));
}

void TestLoudness::matchGain_data()
{
    QTest::addColumn<double>("integrated");
    QTest::addColumn<double>("truePeak");
    QTest::addColumn<double>("gain");
    QTest::newRow("quiet, room to boost") << -30.0 << -14.0 << 12.0;
    QTest::newRow("quiet, boost held at -1 dBTP") << -30.0 << -5.0 << 4.0;
    QTest::newRow("loud is turned down") << -8.0 << -0.1 << -10.0;
    QTest::newRow("at the reference") << -18.0 << -3.0 << 0.0;
    QTest::newRow("quiet but already over the ceiling") << -20.0 << 0.5 << 0.0;
    QTest::newRow("below the absolute gate") << LoudnessMeter::kSilence << -40.0 << 0.0;
}

void TestLoudness::matchGain()
{
    QFETCH(double, integrated);
    QFETCH(double, truePeak);
    QFETCH(double, gain);
    const double g = LoudnessMeter::matchGain({integrated, truePeak});
    QCOMPARE(g, gain);
    if (g > 0)
        QVERIFY(truePeak + g <= LoudnessMeter::kCeiling + 1e-12);
}

QTEST_MAIN(TestLoudness)
#include "tst_loudness.moc"
