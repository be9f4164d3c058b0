// AudioFile against the ffmpeg command-line decoder: formats, true lengths, and positions that
// match a straight decode for every accepted type.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <sys/resource.h>

#include "audio/AudioFile.h"
#include "audio/AudioPreview.h"
#include "library/AnalysisService.h"
#include "library/SoundLibrary.h"
#include "support/TestSupport.h"

using namespace TestSupport;

namespace {
// The test signal is computed at this rate. Tests that encode at another rate hand over the same
// samples, so the frame count stays kFrames and only the duration changes.
constexpr int kRate = 44100;
constexpr long long kFrames = 132301; // 3 s and one frame: no codec frame size divides it

// Which count a row expects from AudioFile::length(). It travels through the QTest data table as a
// plain int and is cast back in the test, so the enum needs no metatype registration.
enum class LengthRule {
    Exact,     // the generated frame count
    Decodable, // what a straight decode gives (the file records no priming or padding)
    OneFrame,  // within one codec frame (1024) of the generated count
};

// Stereo test signal: a chord with a slow sweep on the left, a different chord on the right.
std::vector<float> signal()
{
    std::vector<std::vector<float>> ch(2, std::vector<float>(size_t(kFrames)));
    for (long long i = 0; i < kFrames; ++i) {
        const double t = double(i) / kRate;
        // The phase (220 + 200t)t has the derivative 220 + 400t, so the sweep climbs from 220 Hz
        // to about 1420 Hz over the three seconds. A read from a wrong position therefore differs
        // from the right one. The amplitudes add up to 0.6 here and 0.55 on the right, so integer
        // formats don't clip.
        ch[0][size_t(i)] = float(0.4 * std::sin(2 * M_PI * (220 + 200 * t) * t) + 0.2 * std::sin(2 * M_PI * 1375 * t));
        ch[1][size_t(i)] = float(0.3 * std::sin(2 * M_PI * 330 * t) - 0.25 * std::sin(2 * M_PI * 2900 * t));
    }
    return interleave(ch);
}

// Straight decode by the ffmpeg program: interleaved float frames.
std::vector<float> referenceDecode(const QString &path, int channels)
{
    const QString raw = path + QStringLiteral(".ref.f32");
    QString out;
    // A failed run only warns. What the caller gets is whatever the raw file holds, or an empty
    // vector if it cannot be opened, so callers check the size or let maxDiff report the gap.
    if (!run(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                        QStringLiteral("-y"), QStringLiteral("-i"), path, QStringLiteral("-f"),
                                        QStringLiteral("f32le"), QStringLiteral("-ac"), QString::number(channels), raw},
             &out))
        qWarning("reference decode failed: %s", qPrintable(out));
    QFile f(raw);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    // The integer division drops a trailing partial float. The bytes are then copied rather than
    // cast in place, which keeps alignment out of the question; the f32le output matches memory
    // order on a little-endian host.
    std::vector<float> v(size_t(bytes.size()) / sizeof(float));
    std::memcpy(v.data(), bytes.constData(), v.size() * sizeof(float));
    return v;
}

// Largest difference between frames [from, from + n) read from file and the reference.
double maxDiff(const std::vector<std::vector<float>> &got, const std::vector<float> &ref, long long from, int channels)
{
    // An empty got yields 0, which looks like a perfect match, so the number of frames read has to
    // be checked separately.
    double worst = 0;
    for (size_t c = 0; c < got.size(); ++c)
        for (size_t i = 0; i < got[c].size(); ++i) {
            // got is one vector per channel while ref is interleaved: with from 1000, i 5, two
            // channels and c 1, the value compared is ref[(1000 + 5) * 2 + 1] = ref[2011].
            const size_t r = (size_t(from) + i) * size_t(channels) + c;
            // A frame past the end of the reference counts as 1e9, which no tolerance admits, so
            // delivering more audio than ffmpeg decodes fails as surely as delivering wrong audio.
            const double d = r < ref.size() ? std::fabs(double(got[c][i]) - ref[r]) : 1e9;
            worst = std::max(worst, d);
        }
    return worst;
}
} // namespace

// Most tests follow one path: encode a known signal into the temporary directory, decode the file
// with the ffmpeg program, open it with AudioFile, then compare length and samples at chosen
// positions through maxDiff. The slots ending in _data fill the table that Qt Test feeds, row by
// row, to the slot of the same name, where QFETCH picks the columns up by name and type. The
// directory lasts for the whole run, so a new row needs a file name no other test uses.
class TestAudioFile : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Interleaved stereo, 2 * 132301 = 264602 values. It is filled once in initTestCase and only
    // read afterwards, so the tests don't depend on each other's order.
    std::vector<float> m_signal;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    // Qt Test runs this once before the first test, and a failure here keeps the others from
    // running, so they can rely on the directory and the signal.
    void initTestCase()
    {
        isolateHome();
        QVERIFY(m_dir.isValid());
        m_signal = signal();
    }

    void positionsMatchStraightDecode_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("rule");
        // The largest sample difference allowed against the reference: zero for lossless formats,
        // a little for MP3 and AAC, where two decodes may round differently.
        QTest::addColumn<double>("tolerance");
        const int exact = int(LengthRule::Exact);
        // Splits at every space, so no argument written this way may contain one; that is why the
        // metadata values below are single words.
        auto s = [](const char *a) { return QString::fromLatin1(a).split(QLatin1Char(' '), Qt::SkipEmptyParts); };
        QTest::newRow("wav u8") << "u8.wav" << s("-c:a pcm_u8") << exact << 0.0;
        QTest::newRow("wav s16") << "s16.wav" << s("-c:a pcm_s16le") << exact << 0.0;
        // The two values are three and four characters long, so with or without a terminating zero
        // one of them has an odd size. RIFF pads odd chunks to an even offset, and a reader that
        // forgets the pad byte loses its place before reaching the samples.
        QTest::newRow("wav s16 with a LIST chunk") << "list.wav" << s("-c:a pcm_s16le -metadata title=odd -metadata artist=abcd")
                                                 << exact << 0.0;
        QTest::newRow("wav s24") << "s24.wav" << s("-c:a pcm_s24le") << exact << 0.0;
        QTest::newRow("wav s32") << "s32.wav" << s("-c:a pcm_s32le") << exact << 0.0;
        QTest::newRow("wav f32") << "f32.wav" << s("-c:a pcm_f32le") << exact << 0.0;
        QTest::newRow("wav f64") << "f64.wav" << s("-c:a pcm_f64le") << exact << 0.0;
        QTest::newRow("aif s16") << "s16.aif" << s("-c:a pcm_s16be") << exact << 0.0;
        QTest::newRow("aiff-c float") << "f32.aiff" << s("-c:a pcm_f32be") << exact << 0.0;
        QTest::newRow("caf pcm") << "pcm.caf" << s("-c:a pcm_s24le") << exact << 0.0;
        QTest::newRow("caf alac") << "alac.caf" << s("-c:a alac") << exact << 0.0;
        QTest::newRow("flac") << "x.flac" << s("-c:a flac") << exact << 0.0;
        QTest::newRow("m4a alac") << "alac.m4a" << s("-c:a alac") << exact << 0.0;
        QTest::newRow("mp3 cbr tagged") << "cbr.mp3" << s("-c:a libmp3lame -b:a 192k") << exact << 1e-4;
        QTest::newRow("mp3 vbr tagged") << "vbr.mp3" << s("-c:a libmp3lame -q:a 4") << exact << 1e-4;
        // Without the info header nothing in the file tells the encoder's delay and padding from
        // real audio, so the expected length is the full decode, not kFrames.
        QTest::newRow("mp3 vbr untagged") << "vbr-notag.mp3" << s("-c:a libmp3lame -q:a 4 -write_xing 0")
                                          << int(LengthRule::Decodable) << 1e-4;
        // AAC codes 1024 frames at a time, hence the slack of one codec frame in the length. The
        // raw ADTS stream in the next row has no place to record padding at all.
        QTest::newRow("m4a aac") << "aac.m4a" << s("-c:a aac -b:a 128k") << int(LengthRule::OneFrame) << 1e-3;
        QTest::newRow("aac adts") << "adts.aac" << s("-c:a aac -b:a 128k") << int(LengthRule::Decodable) << 1e-3;
    }

    void positionsMatchStraightDecode()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, args);
        QFETCH(int, rule);
        QFETCH(double, tolerance);
        const QString p = path(file);
        QVERIFY(encode(p, m_signal, 2, kRate, args));
        const std::vector<float> ref = referenceDecode(p, 2);
        // This compares interleaved values with a frame count: a full stereo decode gives about
        // 264602 values, so the check demands more than half of the signal and rules out a failed
        // reference run.
        QVERIFY(ref.size() > size_t(kFrames));

        auto f = AudioFile::open(p);
        QVERIFY2(f, qPrintable(f.error()));
        QCOMPARE(f->sampleRate(), double(kRate));
        QCOMPARE(f->channelCount(), 2);
        const long long refFrames = (long long)(ref.size() / 2);
        switch (LengthRule(rule)) {
        case LengthRule::Exact: QCOMPARE(f->length(), kFrames); break;
        case LengthRule::Decodable: QCOMPARE(f->length(), refFrames); break;
        case LengthRule::OneFrame:
            QVERIFY2(std::llabs(f->length() - kFrames) <= 1024, qPrintable(QString::number(f->length())));
            break;
        }
        // Everything below is bounded by the file's own length rather than kFrames, because the
        // two may differ under the Decodable and OneFrame rules.
        const long long length = f->length();

        // Straight read from the start, in odd-sized steps.
        std::vector<std::vector<float>> chunk;
        long long at = 0;
        while (at < length) {
            // 3001 is no multiple of a codec frame size, so the read boundaries drift through the
            // codec frames. For 132301 frames it takes 44 full reads and a last one of 257.
            const Result<long long> read = f->read(3001, chunk);
            // A result of zero must fail here too: at would stop advancing and the loop would
            // never end.
            QVERIFY2(read && *read > 0, qPrintable(QStringLiteral("read at %1: %2").arg(at).arg(read.error())));
            const long long n = *read;
            const double d = maxDiff(chunk, ref, at, 2);
            // The extra 1e-7 leaves room for about one rounding step of a float near full scale,
            // so rows with zero tolerance don't fail on conversion alone.
            QVERIFY2(d <= tolerance + 1e-7, qPrintable(QStringLiteral("straight read at %1 differs by %2").arg(at).arg(d)));
            at += n;
        }
        QCOMPARE(at, length);
        // At the end a read succeeds with 0 frames. valueOr(-1) keeps that apart from an error,
        // which would show as -1.
        QCOMPARE(f->read(100, chunk).valueOr(-1), 0LL);

        // Positions set anywhere, forwards and backwards, read what the straight decode holds.
        const QList<long long> starts{length / 2, 0, 1, 1000, 100001, 4095, 8191, 8193, 9000, 50000,
                                      length - 300, 1025, length - 1, 20000, 2};
        for (long long s : starts) {
            f->setFramePosition(s);
            QCOMPARE(f->framePosition(), s);
            const long long n = f->read(2048, chunk).valueOr(-1);
            QCOMPARE(n, std::min(2048LL, length - s));
            // The position advances by the frames delivered, not by the 2048 asked for; the two
            // differ near the end.
            QCOMPARE(f->framePosition(), s + n);
            const double d = maxDiff(chunk, ref, s, 2);
            QVERIFY2(d <= tolerance + 1e-7, qPrintable(QStringLiteral("read at %1 differs by %2").arg(s).arg(d)));
        }

        // The lossless decodes hold the generated signal itself, within quantisation.
        if (LengthRule(rule) == LengthRule::Exact && tolerance == 0 && !file.startsWith(QLatin1String("u8"))) {
            f->setFramePosition(77777);
            QCOMPARE(f->read(500, chunk).valueOr(-1), 500LL);
            // Looks at the right channel, the odd values of the interleaved signal, so swapped
            // channels fail here.
            for (int i = 0; i < 500; ++i)
                QVERIFY(std::fabs(chunk[1][size_t(i)] - m_signal[size_t((77777 + i) * 2 + 1)]) < 1e-4);
        }
    }

    // An mp3's length comes from its info header (frame count, LAME delay and padding) for the
    // frame layouts of every MPEG version, except when the file is shorter than the header says.
    // Seeking straight after opening (before anything was read) is exact as well.
    void mp3InfoHeader_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::addColumn<QStringList>("args");
        // The share of the file's bytes left after encoding; 1.0 leaves it whole.
        QTest::addColumn<double>("keep");
        QTest::newRow("mono 22.05 kHz (MPEG-2)") << "m22.mp3" << 1 << 22050 << QStringList{"-c:a", "libmp3lame", "-q:a", "4"} << 1.0;
        QTest::newRow("stereo 48 kHz cbr") << "s48.mp3" << 2 << 48000 << QStringList{"-c:a", "libmp3lame", "-b:a", "128k"} << 1.0;
        QTest::newRow("mono 8 kHz (MPEG-2.5)") << "m8.mp3" << 1 << 8000 << QStringList{"-c:a", "libmp3lame", "-b:a", "24k"} << 1.0;
        // An ID3v1 tag takes the last 128 bytes of the file. It is not audio, so it must not add
        // to the length or upset reads near the end.
        QTest::newRow("ID3v1 tag at the end") << "v1.mp3" << 2 << kRate
                                              << QStringList{"-c:a", "libmp3lame", "-q:a", "2", "-write_id3v1", "1", "-metadata", "title=t"}
                                              << 1.0;
        QTest::newRow("stereo cut short") << "cut.mp3" << 2 << kRate << QStringList{"-c:a", "libmp3lame", "-q:a", "4"} << 0.6;
    }

    void mp3InfoHeader()
    {
        QFETCH(QString, file);
        QFETCH(int, channels);
        QFETCH(int, rate);
        QFETCH(QStringList, args);
        QFETCH(double, keep);
        const QString p = path(file);
        std::vector<float> samples = m_signal;
        // For mono the left channel is gathered into the front half, samples[5] taking
        // m_signal[10], and the resize below drops the rest. For stereo that resize changes
        // nothing.
        if (channels == 1)
            for (size_t i = 0; i < samples.size() / 2; ++i)
                samples[i] = m_signal[i * 2];
        samples.resize(size_t(kFrames) * size_t(channels));
        // The samples are not resampled for the other rates: at 8000 Hz the same 132301 frames
        // simply last about 16.5 seconds, so kFrames is the right length for each uncut row.
        QVERIFY(encode(p, samples, channels, rate, args));
        // Cuts the file in place. The block closes the QFile before ffmpeg and AudioFile open the
        // same path.
        if (keep < 1) {
            QFile f(p);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.resize(qint64(double(f.size()) * keep)));
        }
        const std::vector<float> ref = referenceDecode(p, channels);
        QVERIFY(!ref.empty());
        auto f = AudioFile::open(p);
        QVERIFY2(f, qPrintable(f.error()));
        QCOMPARE(f->sampleRate(), double(rate));
        QCOMPARE(f->length(), (long long)(ref.size() / size_t(channels)));
        // For a whole file the length must also equal the generated count, which shows that the
        // encoder's delay and padding were taken off and not merely that both decoders agree.
        if (keep == 1)
            QCOMPARE(f->length(), kFrames);
        const long long length = f->length();
        std::vector<std::vector<float>> chunk;
        // The first pass seeks to the middle before any read has taken place. The start at length
        // - 700 checks a read cut off by the end.
        for (long long s : {length / 2, 3LL, length - 700, 20000LL, 0LL}) {
            f->setFramePosition(s);
            QCOMPARE(f->read(2048, chunk).valueOr(-1), std::min(2048LL, length - s));
            const double d = maxDiff(chunk, ref, s, channels);
            QVERIFY2(d <= 1e-4, qPrintable(QStringLiteral("read at %1 differs by %2").arg(s).arg(d)));
        }
    }

    // FLAC frames are found by their headers: other encoders, sample sizes, rates coded in the
    // frame header, and a tag before the stream.
    void flacVariants_data()
    {
        QTest::addColumn<QString>("file");
        // Either a keyword, sox or id3, that selects a special way of making the file, or extra
        // ffmpeg arguments separated by spaces.
        QTest::addColumn<QString>("maker");
        QTest::addColumn<int>("rate");
        QTest::newRow("libFLAC by sox") << "sox.flac" << "sox" << 44100;
        QTest::newRow("24-bit 96 kHz") << "hi.flac" << "-sample_fmt s32 -ar 96000" << 96000;
        // 37800 Hz is not among the rates FLAC has a fixed code for, so the frame header has to
        // carry the number itself.
        QTest::newRow("rate coded in the header") << "odd.flac" << "-ar 37800" << 37800;
        QTest::newRow("ID3v2 before the stream") << "id3.flac" << "id3" << 44100;
    }

    void flacVariants()
    {
        QFETCH(QString, file);
        QFETCH(QString, maker);
        QFETCH(int, rate);
        const QString p = path(file);
        if (maker == QLatin1String("sox")) {
            QVERIFY(encode(path("sox-src.wav"), m_signal, 2, kRate, {"-c:a", "pcm_s16le"}));
            QString out;
            QVERIFY2(run("sox", {path("sox-src.wav"), p}, &out), qPrintable(out));
        } else if (maker == QLatin1String("id3")) {
            QVERIFY(encode(path("plain.flac"), m_signal, 2, kRate, {"-c:a", "flac"}));
            QFile in(path("plain.flac"));
            QVERIFY(in.open(QIODevice::ReadOnly));
            // The length is passed explicitly because the literal contains zero bytes. ID3v2
            // stores its size in four bytes of seven bits each, so 00 00 01 00 means 1 * 128, and
            // the FLAC stream starts at byte 10 + 128 = 138.
            QByteArray tag("ID3\x04\x00\x00\x00\x00\x01\x00", 10); // 128 bytes of tag body
            tag.append(QByteArray(128, '\0'));
            QFile out(p);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(tag + in.readAll());
        } else {
            QStringList args{"-c:a", "flac"};
            args << maker.split(QLatin1Char(' '));
            QVERIFY(encode(p, m_signal, 2, kRate, args));
        }
        const std::vector<float> ref = referenceDecode(p, 2);
        auto f = AudioFile::open(p);
        QVERIFY(f);
        QCOMPARE(f->sampleRate(), double(rate));
        // Compared with the reference and not with kFrames, since the rows that change the rate
        // with -ar are resampled and have another frame count.
        QCOMPARE(f->length(), (long long)(ref.size() / 2));
        const long long length = f->length();
        std::vector<std::vector<float>> chunk;
        // 4607 and 4608 lie on either side of a block boundary when blocks hold 4608 frames, one
        // of the sizes FLAC has a code for. An off-by-one in finding the frame shows there.
        for (long long s : {length / 3, 0LL, length - 1, 4607LL, 4608LL, length / 2 + 17, 1LL, length - 5000}) {
            f->setFramePosition(s);
            QCOMPARE(f->read(2048, chunk).valueOr(-1), std::min(2048LL, length - s));
            // FLAC is lossless and both sides end up as floats, so the match has to be exact,
            // without the small allowance used for the other formats.
            QVERIFY2(maxDiff(chunk, ref, s, 2) == 0, qPrintable(QStringLiteral("read at %1").arg(s)));
        }
    }

    void shortFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("frames");
        QTest::newRow("wav 1 frame") << "one.wav" << QStringList{"-c:a", "pcm_s16le"} << 1;
        QTest::newRow("flac 1 frame") << "one.flac" << QStringList{"-c:a", "flac"} << 1;
        QTest::newRow("wav 100 frames") << "hundred.wav" << QStringList{"-c:a", "pcm_f32le"} << 100;
        QTest::newRow("caf alac 100 frames") << "hundred.caf" << QStringList{"-c:a", "alac"} << 100;
    }

    void shortFiles()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, args);
        QFETCH(int, frames);
        // Takes the first values of the interleaved signal as they come, left and right
        // alternating, and treats them as mono. Only known values are needed here, not a clean
        // tone.
        std::vector<float> mono(m_signal.begin(), m_signal.begin() + frames);
        // The signal starts at sin(0) = 0, so a one-frame file would be silent and a reader
        // returning zeros would pass. 0.75 is also exact in 16 bits.
        mono[0] = 0.75f;
        QVERIFY(encode(path(file), mono, 1, kRate, args));
        auto f = AudioFile::open(path(file));
        QVERIFY(f);
        QCOMPARE(f->length(), (long long)frames);
        std::vector<std::vector<float>> chunk;
        // Last, first and middle frame: 99, 0 and 50 for 100 frames, and 0 three times for a
        // single one. The request for 512 is longer than any of these files, so each read must
        // stop at the end with frames - s.
        for (long long s : {frames - 1LL, 0LL, frames / 2LL}) {
            f->setFramePosition(s);
            QCOMPARE(f->read(512, chunk).valueOr(-1), frames - s);
            QVERIFY(std::fabs(chunk[0][0] - mono[size_t(s)]) < 1e-4);
        }
        // A position past the end is pulled back to the length, and reading from there is an
        // ordinary end of file, not an error.
        f->setFramePosition(frames + 10);
        QCOMPARE(f->framePosition(), (long long)frames);
        QCOMPARE(f->read(512, chunk).valueOr(-1), 0LL);
    }

    void unreadableFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("bytes");
        // The noise comes from a formula, not a random source, so each run sees the same bytes:
        // 13, then 151, and so on, repeating every 251.
        QByteArray noise(5000, '\0');
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 7919 + 13) % 251);
        QTest::newRow("empty") << "empty.wav" << QByteArray();
        QTest::newRow("text as wav") << "text.wav" << QByteArray("This is not audio at all.\n").repeated(40);
        QTest::newRow("noise as mp3") << "noise.mp3" << noise;
        QTest::newRow("noise as m4a") << "noise.m4a" << noise;
        QTest::newRow("noise as flac") << "noise.flac" << noise;
        // A lone dash tells the test not to create the file, which keeps a missing file apart from
        // the empty one in the first row.
        QTest::newRow("missing") << "does-not-exist.wav" << QByteArray("-");
    }

    void unreadableFiles()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        if (bytes != "-") {
            QFile out(path(file));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(bytes);
        }
        auto f = AudioFile::open(path(file));
        if (f) { // a decoder may accept noise; reading it must still be safe
            std::vector<std::vector<float>> chunk;
            f->setFramePosition(f->length() / 2);
            (void)f->read(4096, chunk);
        } else {
            // A refusal has to come with a message, for the missing file as well as for unusable
            // content.
            QVERIFY(!f.error().isEmpty());
        }
    }

    // A header that claims gigabytes of metadata costs no more than a sane file: a WAV of an
    // unknown extensible format (read through FFmpeg) whose INFO list holds one 1.6 GB subchunk.
    void hugeMetadataClaimStaysSmall()
    {
        const QByteArray bytes = QByteArray::fromHex(
            "52494646b2ac000057415645"                              // RIFF, WAVE
            "666d742028000000fe ff 0200 22560000 10b10200 0800 2000" // fmt: extensible, 2 ch
            "1600 2000 03000000 0300ffff03731000800000aa00389b71"   // its unknown subformat
            "666163740400000089150000"                              // fact
            "4c495354b8b1bbbe494e464f"                              // LIST of 3.2 GB, INFO
            "495346540e004c61")                                     // ISFT of 1.6 GB
            + QByteArray(140, char(0xff)) + "f";
        QFile out(path("huge info.wav"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        // The QFile is still in scope when AudioFile opens the path, so it is closed here to get
        // the buffered bytes onto disk first.
        out.close();
        // ru_maxrss is the highest resident size the process has reached, in KiB on Linux. It
        // never falls, so memory taken and released again inside open() still shows, as long as it
        // exceeds the earlier peak.
        auto peakKiB = [] { rusage u{}; getrusage(RUSAGE_SELF, &u); return u.ru_maxrss; };
        const long before = peakKiB();
        auto f = AudioFile::open(path("huge info.wav"));
        QVERIFY(!f);
        QVERIFY(!f.error().isEmpty());
        // The limit is 256 MiB, far below the 1.6 GB the subchunk claims, yet roomy enough for
        // ordinary growth such as library loading.
        QVERIFY2(peakKiB() - before < 256 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(peakKiB() - before)));
    }

    // Files cut short: opening and reading anywhere neither crashes nor reads garbage lengths.
    void truncatedFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<double>("keep");
        for (const char *ext : {"wav", "flac", "mp3", "m4a", "aac", "caf", "aif"})
            for (double keep : {0.02, 0.5}) {
                // The share goes into the name as a percentage, cut2.wav and cut50.wav for
                // example, so the two cuts of a format don't overwrite each other.
                const QString name = QStringLiteral("cut%1.%2").arg(int(keep * 100)).arg(QLatin1String(ext));
                QTest::newRow(qPrintable(name)) << name << QStringList() << keep;
            }
    }

    void truncatedFiles()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, args);
        QFETCH(double, keep);
        const QString full = path(QStringLiteral("full-") + file);
        QVERIFY(encode(full, m_signal, 2, kRate, args));
        QFile in(full);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        QFile out(path(file));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes.left(qsizetype(bytes.size() * keep)));
        out.close();
        auto f = AudioFile::open(path(file));
        // Refusing the file is a valid outcome, since a cut at 2% may leave no usable header. The
        // checks below apply only if it opens.
        if (!f)
            return;
        QVERIFY(f->length() >= 0);
        std::vector<std::vector<float>> chunk;
        for (int i = 0; i < 8; ++i) {
            // Multiplying before dividing keeps the positions evenly spread: a length of 66150
            // gives 24806 for i = 3. i stops at 7, so the end itself is not tried, and a length of
            // 0 gives position 0 throughout.
            f->setFramePosition(f->length() * i / 8);
            const long long n = f->read(2048, chunk).valueOr(-1);
            // -1 stands for a read error, which is acceptable in a damaged file; a count above the
            // 2048 requested is not.
            QVERIFY(n >= -1 && n <= 2048);
        }
    }

    // A file cut to a third of its bytes is as long as the audio still in it, whatever its
    // header counts: analysis windows and waveform buckets all land on audio that decodes, and
    // analysis, waveform and player (all through AudioFile) agree on that length.
    void cutFileIsAsLongAsItsAudio_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("args");
        for (const char *name : {"third.flac", "third.aif", "third.caf", "third.wav", "third.mp3"})
            QTest::newRow(name) << QString::fromLatin1(name) << QStringList();
        // The sample table ahead of the audio, as most m4a writers put it (a cut file without
        // it cannot be read at all).
        QTest::newRow("third.m4a") << QStringLiteral("third.m4a") << QStringList{QStringLiteral("-movflags"), QStringLiteral("+faststart")};
    }
    void cutFileIsAsLongAsItsAudio()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, args);
        const QString full = path(QStringLiteral("full-") + file);
        QVERIFY(encode(full, m_signal, 2, kRate, args));
        const QByteArray bytes = readFile(full);
        QVERIFY(writeFile(path(file), bytes.left(bytes.size() / 3)));
        const long long present = (long long)(referenceDecode(path(file), 2).size() / 2);
        // Checks the test's own setup: a third of the bytes should hold roughly 44100 frames, and
        // anything outside 26460 to 66150 means the cut did not do what the rest relies on. It
        // also leaves ample room for the 1000-frame read below.
        QVERIFY(present > kFrames / 5 && present < kFrames / 2);

        auto f = AudioFile::open(path(file));
        QVERIFY(f);
        // Within one packet of what the ffmpeg program decodes (it may keep a partial last one).
        QVERIFY2(std::llabs(f->length() - present) <= 4096,
                 qPrintable(QStringLiteral("length %1, decodable %2").arg(f->length()).arg(present)));
        std::vector<std::vector<float>> chunk;
        // Reading the very last frames shows that the reported length is backed by audio; a length
        // taken from the header alone would fail here.
        f->setFramePosition(f->length() - 1000);
        QCOMPARE(f->read(1000, chunk).valueOr(-1), 1000LL);

        const std::optional<SoundFeatures> features = AnalysisService::analyze(path(file));
        QVERIFY(features);
        // The length is turned into seconds at kRate, so analysis must have used the shortened
        // length too and not the one the header states.
        QCOMPARE(features->duration, double(f->length()) / kRate);
        QCOMPARE(AudioPreview::makeWaveform(path(file)).size(), qsizetype(160));
    }

    // One changed byte in a FLAC frame's audio makes reading through it fail, rather than
    // deliver noise; the frames before it read as they were encoded.
    void damagedFlacFrameIsAnError()
    {
        const QString file = path(QStringLiteral("damaged.flac"));
        QVERIFY(encode(file, m_signal, 2, kRate, {}));
        const std::vector<float> ref = referenceDecode(file, 2);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        // Sixty percent into the file is well past the metadata, with intact frames before it. XOR
        // with a nonzero value is certain to change the byte.
        const qsizetype at = bytes.size() * 6 / 10;
        bytes[at] = char(bytes[at] ^ 0x5a);
        // readAll left the position at the end, so without this seek the altered copy would be
        // appended and the original audio would stay intact.
        QVERIFY(f.seek(0));
        QCOMPARE(f.write(bytes), bytes.size());
        f.close();
        auto a = AudioFile::open(file);
        QVERIFY(a);
        std::vector<std::vector<float>> chunk;
        long long got = 0;
        long long r = 0;
        double worst = 0;
        // Ends on 0 at a normal end and on -1 at an error. The check after the loop tells them
        // apart, so a reader that quietly stops at the damage fails too.
        while ((r = a->read(4096, chunk).valueOr(-1)) > 0) {
            worst = std::max(worst, maxDiff(chunk, ref, got, 2));
            got += r;
        }
        QCOMPARE(r, -1LL);
        // Some audio must arrive before the error, but less than the length, which still counts
        // the frames beyond the damage.
        QVERIFY(got > 0 && got < a->length());
        QCOMPARE(worst, 0.0);
    }

    // Channels come out in the order the file stores them, whatever layout it names: none is
    // mixed into another (converting to the default layout of four would fold a quad file's
    // back channels into a back centre).
    void channelsKeepTheirOrder_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("args");
        // The map sends each channel to its own index and only changes the layout name, so the
        // samples stay in order while the file declares quad.
        const QStringList quad{"-af", "channelmap=map=0|1|2|3:channel_layout=quad"};
        QTest::newRow("wav quad") << "quad.wav" << QStringList{"-c:a", "pcm_s16le"} + quad;
        QTest::newRow("wav quad float") << "quad-f.wav" << QStringList{"-c:a", "pcm_f32le"} + quad;
        QTest::newRow("flac quad") << "quad.flac" << QStringList{"-c:a", "flac"} + quad;
        QTest::newRow("aiff quad") << "quad.aiff" << QStringList{"-c:a", "pcm_s16be"} + quad;
        QTest::newRow("flac 4.0 (layout in a comment)")
            << "four.flac" << QStringList{"-c:a", "flac", "-af", "channelmap=map=0|1|2|3:channel_layout=4.0"};
        QTest::newRow("wav 5.1 back") << "back.wav" << QStringList{"-c:a", "pcm_s24le", "-af",
                                                                   "channelmap=map=0|1|2|3|4|5:channel_layout=5.1"};
    }

    void channelsKeepTheirOrder()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, args);
        // The channel count follows from the file name: a new six-channel row must start with
        // "back", and any other name is encoded with four.
        const int channels = file.startsWith(QLatin1String("back")) ? 6 : 4;
        const long long frames = 20000;
        std::vector<std::vector<float>> ch;
        // Each channel gets its own pair of values, 150 and 0.2 for channel 0 up to 1000 and 0.7
        // for channel 5, so a swapped or mixed channel exceeds the 1e-4 allowed below.
        for (int c = 0; c < channels; ++c)
            ch.push_back(sine(150.0 + 170.0 * c, kRate, frames, 0.2 + 0.1 * c));
        QVERIFY(encode(path(file), interleave(ch), channels, kRate, args));
        auto f = AudioFile::open(path(file));
        QVERIFY(f);
        QCOMPARE(f->channelCount(), channels);
        QCOMPARE(f->length(), frames);
        std::vector<std::vector<float>> got;
        // Seeking first means the channel order is checked after a jump as well, so row i of the
        // result belongs to source frame 5000 + i.
        f->setFramePosition(5000);
        QCOMPARE(f->read(3000, got).valueOr(-1), 3000LL);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 3000; ++i)
                QVERIFY2(std::fabs(got[size_t(c)][size_t(i)] - ch[size_t(c)][size_t(5000 + i)]) < 1e-4,
                         qPrintable(QStringLiteral("channel %1 frame %2").arg(c).arg(5000 + i)));
    }

    // A 16-bit WAV carrying AC-3 as S/PDIF bursts is decoded as the AC-3 it holds, the way
    // ffmpeg reads it, not as PCM noise.
    void wavCarryingCompressedAudio()
    {
        const QString ac3 = path("burst.ac3"), spdif = path("burst.spdif"), wav = path("burst.wav");
        QString out;
        const QStringList quiet{"-hide_banner", "-loglevel", "error", "-y"};
        QVERIFY(encode(ac3, m_signal, 2, 48000, {"-c:a", "ac3"}));
        // The AC-3 packets are copied, not encoded again, and wrapped in S/PDIF bursts.
        QVERIFY2(run("ffmpeg", quiet + QStringList{"-i", ac3, "-c", "copy", "-f", "spdif", spdif}, &out), qPrintable(out));
        // Declares the burst bytes to be 16-bit stereo PCM at 48 kHz and stores them as such.
        // Input and output sample formats are the same, so the bursts reach the WAV bit for bit; a
        // change of rate or format here would destroy them.
        QVERIFY2(run("ffmpeg", quiet + QStringList{"-f", "s16le", "-ar", "48000", "-ac", "2", "-i", spdif, "-c:a", "pcm_s16le", wav}, &out),
                 qPrintable(out));
        const std::vector<float> ref = referenceDecode(wav, 2);
        // The read below takes 20000 stereo frames, which need 40000 reference values.
        QVERIFY(ref.size() > 40000);
        auto f = AudioFile::open(wav);
        QVERIFY(f);
        QCOMPARE(f->length(), (long long)(ref.size() / 2));
        std::vector<std::vector<float>> chunk;
        QCOMPARE(f->read(20000, chunk).valueOr(-1), 20000LL);
        QVERIFY2(maxDiff(chunk, ref, 0, 2) <= 1e-4, qPrintable(QString::number(maxDiff(chunk, ref, 0, 2))));
    }

    void wrongExtensionStillOpens()
    {
        // A FLAC file named .wav is still read as what it is.
        QVERIFY(encode(path("flac-named.flac"), m_signal, 2, kRate, {"-c:a", "flac"}));
        // QFile::rename does not replace an existing file, so the target name must not be in use
        // already.
        QVERIFY(QFile::rename(path("flac-named.flac"), path("flac-named.wav")));
        auto f = AudioFile::open(path("flac-named.wav"));
        QVERIFY(f);
        QCOMPARE(f->length(), kFrames);
        std::vector<std::vector<float>> chunk;
        f->setFramePosition(60000);
        QCOMPARE(f->read(10, chunk).valueOr(-1), 10LL);
        // Item 3 of a read that began at frame 60000 is frame 60003, whose left sample is at index
        // 120006 of the interleaved signal.
        QVERIFY(std::fabs(chunk[0][3] - m_signal[size_t(60003 * 2)]) < 1e-4);
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output
// has to be included after it; without that its meta-object code would be missing at link time.
QTEST_MAIN(TestAudioFile)
#include "tst_audiofile.moc"
