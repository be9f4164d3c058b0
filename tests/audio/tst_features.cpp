// Feature analysis and waveform extraction on real encoded files, checked against the formulas
// evaluated here on the generated samples.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <limits>
#include <optional>
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
// mallinfo2 and its counters exist only in glibc, and AddressSanitizer replaces malloc with its
// own, which would leave those counters meaningless. The macro tells the allocator test further
// down which case it was built for.
#define QUILLFEN_GLIBC_MALLOC 1
#endif

#include "audio/AudioFile.h"
#include "audio/AudioPreview.h"
#include "audio/FeatureAnalysis.h"
#include "platform/Allocator.h"
#include "support/TestSupport.h"

using namespace TestSupport;

namespace {
// Also passed as a frame count: sine(50, kRate, kRate) is one second of a single channel.
constexpr int kRate = 44100;

// Each value is a share of the signal's energy, from 0 to 1. The two are not parts of a whole:
// since v = lp + (v - lp), the total also holds the cross term 2·lp·(v - lp), so they need not add
// up to 1.
struct Expected {
    double bass, brightness;
};

// The feature formula on a signal's samples: eight windows of 2048 frames from the given starts,
// a one-pole low-pass at 180 Hz restarted in every window. Non-finite samples count as silence.
Expected formula(const std::vector<float> &x, const std::vector<long long> &starts, int rate)
{
    // The smoothing factor depends on the rate: at 44100 Hz it is 1 - exp(-0.02565), about 0.0253,
    // so the low-pass moves about a fortieth of the way to each new sample.
    const double alpha = 1.0 - std::exp(-2.0 * M_PI * 180.0 / rate);
    double total = 0, low = 0, high = 0;
    for (long long s : starts) {
        double lp = 0;
        // A window near the end is cut at the last sample, and a start past the end of x adds
        // nothing. Files shorter than 16385 frames have overlapping windows, so some samples are
        // summed more than once, in the total as well as in the two parts.
        for (long long i = s; i < std::min<long long>(s + 2048, (long long)x.size()); ++i) {
            // A single NaN or infinity let through here would stay in lp for the rest of the
            // window and in the sums for good.
            const double v = std::isfinite(x[size_t(i)]) ? double(x[size_t(i)]) : 0.0;
            // The filter steps before the sums are taken, so the current sample already counts in
            // lp. The sums below depend on this order.
            lp += (v - lp) * alpha;
            total += v * v;
            low += lp * lp;
            high += (v - lp) * (v - lp);
        }
    }
    // The floor keeps silence from dividing 0 by 0: it yields 0 / 1e-8 = 0 for both shares.
    total = std::max(total, 1e-8);
    return {std::min(low / total, 1.0), std::min(high / total, 1.0)};
}

// Start i lies at i eighths of the last frame index, truncated. The last window therefore begins
// at seven eighths and not at the end: 44100 frames give 0, 5512, 11024 and so on up to 38586.
std::vector<long long> startsFor(long long length)
{
    std::vector<long long> s;
    for (int i = 0; i < 8; ++i)
        s.push_back(std::min((long long)(i * (length - 1) * 0.125), length - 1));
    return s;
}

// Deterministic noise in [-amp, amp].
std::vector<float> noise(long long frames, double amp, unsigned seed = 12345)
{
    std::vector<float> v(static_cast<size_t>(frames));
    unsigned s = seed;
    for (auto &x : v) {
        // Unsigned arithmetic wraps by definition, so the sequence is the same on each run. The
        // low bits of such a generator repeat quickly, which is why the next line drops eight of
        // them and scales the upper 24 to the range from -1 up to 1.
        s = s * 1664525u + 1013904223u;
        x = float(amp * (double(s >> 8) / double(1u << 24) * 2.0 - 1.0));
    }
    return v;
}

// Peaks as the extraction defines them, from the generated channels.
QList<float> expectedPeaks(const std::vector<std::vector<float>> &ch)
{
    const long long length = (long long)ch[0].size();
    QList<float> out;
    for (int i = 0; i < 160; ++i) {
        // Each bucket looks at no more than 512 frames from its start, not at its whole stretch.
        // With 441000 frames the starts are 2756.25 apart and most of the sound is skipped; with
        // 100 frames they are 0.625 apart, so neighbours share starts and all of them run to the
        // end.
        const long long s = std::min((long long)(double(i) * double(length) / 160.0), length - 1);
        float peak = 0;
        // The louder channel sets the peak; channels are not averaged.
        for (const auto &c : ch)
            for (long long f = s; f < std::min(s + 512, length); ++f)
                peak = std::max(peak, std::fabs(c[size_t(f)]));
        out.append(peak);
    }
    return out;
}
} // namespace

// Qt Test runs the private slots in the order they are declared and feeds each test the rows of
// the slot with its name plus _data. All tests write into one temporary directory, so a new
// fixture needs a file name of its own, and missing.flac must never be created.
class TestFeatures : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString path(const QString &n) const { return m_dir.filePath(n); }

private slots:
    // Runs before the tests; if a check fails here, Qt Test runs none of them.
    void initTestCase()
    {
        Allocator::configure(); // as the application sets it up
        isolateHome();
        QVERIFY(m_dir.isValid());
    }

    // With the allocator set up as the application sets it up, the 535 KiB of aligned state
    // FFmpeg's AAC decoder takes for each file is mapped on its own and given back when the file
    // closes. Cut from the arenas, each such block left a hole there that no later file could
    // take, and a pass over a large library grew them by tens to hundreds of megabytes. Runs
    // first: a large free block that earlier decoding left in the arenas could serve it instead.
    void aacDecoderStateIsMappedOnItsOwn()
    {
#ifndef QUILLFEN_GLIBC_MALLOC
        QSKIP("needs glibc's own allocator");
#else
        QVERIFY(encode(path("state.m4a"), sine(440, kRate, kRate), 2, kRate, {"-c:a", "aac", "-b:a", "160k"}));
        // hblkhd is the number of bytes malloc currently holds in separately mapped blocks. It is
        // unsigned, so the conversion to double lets a difference go negative instead of wrapping
        // round.
        const double before = double(mallinfo2().hblkhd);
        std::optional<AudioFile> file = AudioFile::openWithAudio(path("state.m4a"));
        QVERIFY(file);
        const double open = double(mallinfo2().hblkhd);
        QVERIFY2(open - before >= double(Allocator::kMappedBlockBytes),
                 qPrintable(QStringLiteral("%1 KiB mapped for the open file").arg((open - before) / 1024, 0, 'f', 0)));
        // Destroys the AudioFile now, so that the next reading is taken with the file closed.
        file.reset();
        QVERIFY2(double(mallinfo2().hblkhd) < open - double(Allocator::kMappedBlockBytes), "the decoder's state stays mapped after the file closed");
#endif
    }

    void windowStarts()
    {
        // 801 frames put the last index at 800, so the starts fall exactly on multiples of 100 and
        // rounding plays no part.
        const std::vector<long long> want{0, 100, 200, 300, 400, 500, 600, 700};
        for (int i = 0; i < 8; ++i)
            QCOMPARE(FeatureAnalysis::windowStart(i, 801), want[size_t(i)]);
        for (int i = 0; i < 8; ++i)
            QCOMPARE(FeatureAnalysis::windowStart(i, 1), 0LL);
    }

    // Features of encoded files equal the formula on the samples that went in.
    void featuresMatchFormula_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("kind"); // 0: sine 50 Hz, 1: sine 5 kHz, 2: noise
        QTest::addColumn<long long>("frames");
        // The allowance follows the format: float WAV keeps the samples exactly and leaves only
        // arithmetic rounding, integer formats round each sample, and the lossy codecs change the
        // signal itself.
        QTest::addColumn<double>("tolerance");
        const QStringList f32{"-c:a", "pcm_f32le"};
        QTest::newRow("sine 50 Hz f32 wav") << "s50.wav" << f32 << 0 << 44100LL << 1e-9;
        QTest::newRow("sine 5 kHz f32 wav") << "s5k.wav" << f32 << 1 << 44100LL << 1e-9;
        // Shorter than one window, so all eight are cut at the end: the last starts at 700 and
        // holds 101 frames.
        QTest::newRow("noise 801 frames") << "n801.wav" << f32 << 2 << 801LL << 1e-9;
        // All eight windows hold the same single sample, whose size cancels out: bass is alpha
        // squared, about 0.0006, and brightness (1 - alpha) squared, about 0.95.
        QTest::newRow("noise 1 frame") << "n1.wav" << f32 << 2 << 1LL << 1e-9;
        // The starts are multiples of 124.875, so this row tells truncation from rounding: the
        // second window begins at 124, not 125.
        QTest::newRow("noise 1000 frames") << "n1000.wav" << f32 << 2 << 1000LL << 1e-9;
        QTest::newRow("noise 10 s") << "n10s.wav" << f32 << 2 << 441000LL << 1e-9;
        QTest::newRow("sine 50 Hz flac") << "s50.flac" << QStringList{"-c:a", "flac"} << 0 << 44100LL << 1e-3;
        QTest::newRow("noise 10 s aiff") << "n10s.aif" << QStringList{"-c:a", "pcm_s24be"} << 2 << 441000LL << 1e-4;
        QTest::newRow("sine 50 Hz mp3") << "s50.mp3" << QStringList{"-c:a", "libmp3lame", "-b:a", "256k"} << 0 << 44100LL << 0.01;
        QTest::newRow("sine 5 kHz m4a") << "s5k.m4a" << QStringList{"-c:a", "aac", "-b:a", "192k"} << 1 << 44100LL << 0.02;
    }

    void featuresMatchFormula()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, args);
        QFETCH(int, kind);
        QFETCH(long long, frames);
        QFETCH(double, tolerance);
        const std::vector<float> x = kind == 0 ? sine(50, kRate, frames) : kind == 1 ? sine(5000, kRate, frames) : noise(frames, 0.6);
        QVERIFY(encode(path(file), x, 1, kRate, args));
        const auto f = FeatureAnalysis::analyze(path(file));
        QVERIFY(f);
        auto af = AudioFile::open(path(file));
        QVERIFY(af);
        // The starts are taken from the length the opened file reports, not from the frames put
        // in, because lossy codecs may pad the sound and the windows move with the length.
        const long long length = af->length();
        QCOMPARE(f->duration, double(length) / kRate);
        const Expected e = formula(x, startsFor(length), kRate);
        QVERIFY2(std::fabs(f->bass - e.bass) <= tolerance, qPrintable(QStringLiteral("bass %1 vs %2").arg(f->bass).arg(e.bass)));
        QVERIFY2(std::fabs(f->brightness - e.brightness) <= tolerance,
                 qPrintable(QStringLiteral("brightness %1 vs %2").arg(f->brightness).arg(e.brightness)));
        QVERIFY(f->bass >= 0 && f->bass <= 1 && f->brightness >= 0 && f->brightness <= 1);
        // Fixed numbers for two plain tones, so that a mistake shared by the analysis and the
        // formula above would still show.
        if (file == QLatin1String("s50.wav")) {
            QCOMPARE(f->duration, 1.0); // exactly, although only 8 × 2048 frames were read
            QCOMPARE(std::round(f->bass * 100) / 100, 0.90);
            QCOMPARE(std::round(f->brightness * 100) / 100, 0.08);
        } else if (file == QLatin1String("s5k.wav")) {
            QCOMPARE(std::round(f->bass * 100) / 100, 0.00);
            QCOMPARE(std::round(f->brightness * 100) / 100, 0.97);
        }
    }

    void onlyTheFirstChannelCounts()
    {
        const std::vector<float> left = sine(50, kRate, kRate);
        // Nearly full-scale noise on the right: if it were mixed in, both shares would move far
        // from those of the 50 Hz tone.
        const std::vector<float> loud = noise(kRate, 0.95);
        QVERIFY(writeWav(path("mono.wav"), left, 1, kRate, "f32"));
        QVERIFY(writeWav(path("stereo.wav"), interleave({left, loud}), 2, kRate, "f32"));
        const auto mono = FeatureAnalysis::analyze(path("mono.wav"));
        const auto stereo = FeatureAnalysis::analyze(path("stereo.wav"));
        QVERIFY(mono && stereo);
        QCOMPARE(stereo->bass, mono->bass);
        QCOMPARE(stereo->brightness, mono->brightness);
    }

    void silence()
    {
        QVERIFY(writeWav(path("silence.wav"), std::vector<float>(size_t(kRate * 5 / 2), 0.f), 2, kRate, "s16"));
        const auto f = FeatureAnalysis::analyze(path("silence.wav"));
        QVERIFY(f);
        // QCOMPARE on doubles is relative, so against 0.0 it accepts nothing but an exact zero.
        QCOMPARE(f->bass, 0.0);
        QCOMPARE(f->brightness, 0.0);
        QCOMPARE(f->duration, 1.25); // 110250 interleaved samples of 2 channels
    }

    // NaN and infinite samples count as silence, so the features stay finite (and the library
    // holding them can still be saved).
    void nonFiniteSamplesCountAsSilence()
    {
        std::vector<float> x = noise(30000, 0.5, 777);
        for (size_t i = 0; i < x.size(); i += 97)
            x[i] = std::numeric_limits<float>::quiet_NaN();
        // The step is odd, so the index alternates between even and odd and both signs occur: 50
        // gets minus infinity, 181 plus infinity.
        for (size_t i = 50; i < x.size(); i += 131)
            x[i] = (i % 2) ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
        QVERIFY(writeWav(path("nan.wav"), x, 1, kRate, "f32"));
        {
            // The fixture really holds them.
            auto af = AudioFile::open(path("nan.wav"));
            QVERIFY(af);
            std::vector<std::vector<float>> c;
            // 200 frames reach past index 97, a NaN, and 181, an infinity. Had the WAV lost them,
            // the comparison below would prove nothing.
            QCOMPARE(af->read(200, c).valueOr(-1), 200LL);
            QVERIFY(std::isnan(c[0][97]));
            QVERIFY(std::isinf(c[0][181]));
        }
        const auto f = FeatureAnalysis::analyze(path("nan.wav"));
        QVERIFY(f);
        QVERIFY(std::isfinite(f->duration) && std::isfinite(f->bass) && std::isfinite(f->brightness));
        // x still holds the non-finite values here; the formula turns them into zeros itself.
        const Expected e = formula(x, startsFor(30000), kRate);
        QVERIFY(std::fabs(f->bass - e.bass) < 1e-9);
        QVERIFY(std::fabs(f->brightness - e.brightness) < 1e-9);
    }

    void unreadableFilesHaveNoFeatures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << "empty.wav" << QByteArray();
        QTest::newRow("text named wav") << "notes.wav" << QByteArray("kick, snare, hat\n").repeated(100);
        QTest::newRow("text named mp3") << "notes.mp3" << QByteArray("kick, snare, hat\n").repeated(100);
        QTest::newRow("text named m4a") << "notes.m4a" << QByteArray("kick, snare, hat\n").repeated(100);
        // The explicit length is needed because the literal contains zero bytes. The 16 bytes end
        // right after the name of the fmt chunk, before its size.
        QTest::newRow("wav header cut") << "cut.wav" << QByteArray("RIFF\x24\x00\x01\x00WAVEfmt ", 16);
        // A lone dash means that no file is written, unlike the first row, which creates one of
        // zero bytes.
        QTest::newRow("missing") << "missing.flac" << QByteArray("-");
    }

    void unreadableFilesHaveNoFeatures()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        if (bytes != "-") {
            // The QFile goes out of scope with this block, which flushes and closes it before the
            // file is analyzed.
            QFile out(path(file));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(bytes);
        }
        QVERIFY(!FeatureAnalysis::analyze(path(file)));
        QVERIFY(AudioPreview::makeWaveform(path(file)).isEmpty());
    }

    void waveformPeaks_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("kind");
        QTest::addColumn<long long>("frames");
        QTest::newRow("100 frames") << "w100.wav" << "f32" << 0 << 100LL;
        QTest::newRow("right channel only") << "wright.wav" << "f32" << 1 << 30000LL;
        QTest::newRow("silence") << "wsilence.wav" << "s16" << 2 << 50000LL;
        QTest::newRow("beyond full scale") << "wloud.wav" << "f32" << 3 << 80000LL;
        QTest::newRow("10 s decaying noise") << "wdecay.wav" << "f32" << 4 << 441000LL;
    }

    void waveformPeaks()
    {
        QFETCH(QString, file);
        QFETCH(QString, format);
        QFETCH(int, kind);
        QFETCH(long long, frames);
        // Both channels start silent, so a kind that fills one leaves the other at zero.
        std::vector<std::vector<float>> ch(2, std::vector<float>(size_t(frames), 0.f));
        const std::vector<float> n = noise(frames, 1.0, 99);
        for (long long i = 0; i < frames; ++i) {
            const double env = 1.0 - double(i) / double(frames); // every bucket has its own peak
            switch (kind) {
            // Both channels carry the same noise, so the left one leads while 0.9 · env exceeds
            // 0.3, that is for the first two thirds, and the right one sets the peaks after that.
            case 0: ch[0][size_t(i)] = float(0.9 * env * n[size_t(i)]); ch[1][size_t(i)] = float(0.3 * n[size_t(i)]); break;
            case 1: ch[1][size_t(i)] = float(0.8 * env * n[size_t(i)]); break;
            case 2: break;
            case 3: ch[0][size_t(i)] = float(1.7 * n[size_t(i)]); break;
            // Here the lead changes halfway, where env squared falls below 0.5 · env.
            case 4: ch[0][size_t(i)] = float(env * env * n[size_t(i)]); ch[1][size_t(i)] = float(0.5 * env * n[size_t(i)]); break;
            }
        }
        QVERIFY(writeWav(path(file), interleave(ch), 2, kRate, format));
        const QList<float> peaks = AudioPreview::makeWaveform(path(file));
        // The count does not depend on the length: even 100 frames give 160 buckets.
        QCOMPARE(peaks.size(), 160);
        const QList<float> want = expectedPeaks(ch);
        for (int i = 0; i < 160; ++i)
            QVERIFY2(std::fabs(peaks[i] - want[i]) < (format == QLatin1String("s16") ? 1e-4 : 1e-7),
                     qPrintable(QStringLiteral("bucket %1: %2 vs %3").arg(i).arg(peaks[i]).arg(want[i])));
        // Stricter than the tolerance above, which would let a tiny non-zero peak pass.
        if (kind == 2)
            QVERIFY(std::all_of(peaks.begin(), peaks.end(), [](float p) { return p == 0.f; }));
        if (kind == 3)
            QVERIFY(*std::max_element(peaks.begin(), peaks.end()) > 1.0f);
    }

    void waveformCancelledIsEmpty()
    {
        QVERIFY(writeWav(path("wcancel.wav"), sine(440, kRate, kRate), 1, kRate, "s16"));
        Jobs::CancelToken token;
        token.cancel();
        QVERIFY(AudioPreview::makeWaveform(path("wcancel.wav"), token).isEmpty());
        // The same file with a fresh token gives all its buckets, so the empty result above comes
        // from the cancelling.
        QCOMPARE(AudioPreview::makeWaveform(path("wcancel.wav"), Jobs::CancelToken()).size(), 160);
    }

    // A decoding error halfway through keeps the peaks gathered before it.
    void waveformStopsAtReadError()
    {
        const std::vector<float> x = noise(kRate * 4, 0.5, 4242);
        QVERIFY(encode(path("damaged.flac"), x, 1, kRate, {"-c:a", "flac"}));
        QFile f(path("damaged.flac"));
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        // Overwrites the bytes from 60 to 70 percent in place, so the file keeps its size and its
        // header.
        for (qsizetype i = bytes.size() * 6 / 10; i < bytes.size() * 7 / 10; ++i)
            bytes[i] = char(0xFF);
        // readAll left the position at the end; without going back, the write would append a
        // second copy and leave the first one intact.
        f.seek(0);
        f.write(bytes);
        f.close();
        const QList<float> peaks = AudioPreview::makeWaveform(path("damaged.flac"));
        QVERIFY2(peaks.size() > 0 && peaks.size() < 160, qPrintable(QString::number(peaks.size())));
        // The loop below stops at bucket 88 of 160. Noise compresses evenly, so the damage at 60
        // percent of the bytes lies near bucket 96, which leaves a margin of about eight.
        const QList<float> want = expectedPeaks({x});
        // Buckets well before the damage hold the true peaks (the frame holding its start may
        // decode into garbage before the decoder notices).
        for (int i = 0; i < peaks.size() && i < 160 * 55 / 100; ++i)
            QVERIFY2(std::fabs(peaks[i] - want[i]) < 1e-4, qPrintable(QStringLiteral("bucket %1 of %2: %3 vs %4").arg(i).arg(peaks.size()).arg(peaks[i]).arg(want[i])));
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its generated moc code has to be included
// after it.
QTEST_MAIN(TestFeatures)
#include "tst_features.moc"
