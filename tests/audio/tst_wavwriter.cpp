// The WAV writer, read back by independent readers: python3's wave module, ffprobe and sox.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include "audio/WavWriter.h"
#include "library/SoundLibrary.h"
#include "support/TestSupport.h"

using namespace TestSupport;

namespace {
// Header fields by python's wave module, and whether the 24-bit samples equal the 16-bit
// source's samples from frame `first` on, shifted by 8 bits.
const char *kInspect = R"PY(
import json, sys, wave
out = wave.open(sys.argv[1], 'rb')
info = {'channels': out.getnchannels(), 'rate': out.getframerate(), 'width': out.getsampwidth(),
        'frames': out.getnframes(), 'comptype': out.getcomptype()}
data = out.readframes(out.getnframes())
if len(sys.argv) > 2:
    # The source's data chunk, read by hand: wave does not read the extensible format.
    raw = open(sys.argv[2], 'rb').read()
    pos, block, s = 12, 0, b''
    while pos + 8 <= len(raw):
        cid, size = raw[pos:pos+4], int.from_bytes(raw[pos+4:pos+8], 'little')
        if cid == b'fmt ':
            block = int.from_bytes(raw[pos+20:pos+22], 'little')
        if cid == b'data':
            first = int(sys.argv[3])
            s = raw[pos + 8 + first * block: pos + 8 + size][:out.getnframes() * block]
            break
        pos += 8 + size + (size & 1)
    ok = len(s) // 2 * 3 == len(data)
    for i in range(0, min(len(s), len(data) // 3 * 2), 2):
        v16 = int.from_bytes(s[i:i+2], 'little', signed=True)
        j = i // 2 * 3
        v24 = int.from_bytes(data[j:j+3], 'little', signed=True)
        if v24 != v16 * 256:
            ok = False
            break
    info['bitExact'] = ok
print(json.dumps(info))
)PY";

QJsonObject inspect(const QString &file, const QString &source = {}, long long first = 0)
{
    QStringList args{QStringLiteral("-c"), QString::fromLatin1(kInspect), file};
    if (!source.isEmpty())
        args << source << QString::number(first);
    QString out;
    if (!run(QStringLiteral("python3"), args, &out))
        qWarning("python3: %s", qPrintable(out));
    return QJsonDocument::fromJson(out.toUtf8()).object();
}

QByteArray digest(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}
} // namespace

class TestWavWriter : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString path(const QString &n) const { return m_dir.filePath(n); }

private slots:
    void initTestCase()
    {
        isolateHome();
        QVERIFY(m_dir.isValid());
        QVERIFY(haveProgram("python3") && haveProgram("ffprobe") && haveProgram("sox"));
    }

    void rangeIsCopiedExactly_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<long long>("frames"); // of the source
        QTest::newRow("stereo 44.1k 0.5-1.5") << 44100 << 2 << 0.5 << 1.5 << 3 * 44100LL;
        QTest::newRow("stereo 48k 0.5-1.5") << 48000 << 2 << 0.5 << 1.5 << 3 * 48000LL;
        QTest::newRow("odd rate, odd range") << 22050 << 1 << 0.123 << 2.9871 << 3 * 22050LL;
        QTest::newRow("6 ch 96k") << 96000 << 6 << 0.25 << 0.75 << 96000LL;
        QTest::newRow("end past the end") << 44100 << 2 << 2.0 << 99.0 << 3 * 44100LL;
        QTest::newRow("start past the end") << 44100 << 2 << 4.0 << 5.0 << 3 * 44100LL;
        QTest::newRow("empty range") << 44100 << 2 << 1.0 << 1.0 << 3 * 44100LL;
        QTest::newRow("longer than one step") << 44100 << 2 << 0.0 << 3.0 << 3 * 44100LL;
    }

    void rangeIsCopiedExactly()
    {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(long long, frames);
        std::vector<std::vector<float>> ch;
        for (int c = 0; c < channels; ++c)
            ch.push_back(sine(110.0 * (c + 1), rate, frames, 0.9 - 0.1 * c));
        const QString src = path(QStringLiteral("src-%1-%2.wav").arg(rate).arg(channels));
        QVERIFY(writeWav(src, interleave(ch), channels, rate, "s16"));
        const QString dst = path(QStringLiteral("out-%1.wav").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
        QVERIFY2(WavWriter::writeWAV(src, dst, start, end).ok(), "the write failed");

        const long long first = std::min(frames, (long long)(start * rate));
        const long long last = std::min(frames, (long long)(end * rate));
        const long long want = std::max(0LL, last - first);
        const QJsonObject info = inspect(dst, src, first);
        QCOMPARE(info.value("channels").toInt(), channels);
        QCOMPARE(info.value("rate").toInt(), rate);
        QCOMPARE(info.value("width").toInt(), 3);
        QCOMPARE(info.value("comptype").toString(), QStringLiteral("NONE"));
        QCOMPARE((long long)info.value("frames").toDouble(), want);
        QVERIFY(info.value("bitExact").toBool());

        QString probe;
        QVERIFY(run("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels,bits_per_sample",
                                "-of", "default=nw=1", dst}, &probe));
        QVERIFY2(probe.contains("codec_name=pcm_s24le") && probe.contains(QStringLiteral("sample_rate=%1").arg(rate))
                     && probe.contains(QStringLiteral("channels=%1").arg(channels)),
                 qPrintable(probe));
        QString soxInfo;
        QVERIFY(run("sox", {"--i", "-s", dst}, &soxInfo));
        QCOMPARE(soxInfo.trimmed().toLongLong(), want);

        // The canonical 44-byte header with the sizes of the data written.
        QFile f(dst);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray b = f.readAll();
        QCOMPARE(b.size(), 44 + want * channels * 3);
        QCOMPARE(qFromLittleEndian<quint32>(b.constData() + 4), quint32(36 + want * channels * 3));
        QCOMPARE(qFromLittleEndian<quint16>(b.constData() + 32), quint16(channels * 3));
        QCOMPARE(qFromLittleEndian<quint32>(b.constData() + 40), quint32(want * channels * 3));
    }

    void lossySourceAndFullScale()
    {
        // Float samples beyond full scale are clipped, not wrapped.
        std::vector<float> x = sine(200, 44100, 44100, 1.6);
        QVERIFY(writeWav(path("loud.wav"), x, 1, 44100, "f32"));
        QVERIFY2(WavWriter::writeWAV(path("loud.wav"), path("loud-trim.wav"), 0, 1).ok(), "the write failed");
        QString stat;
        run("sox", {path("loud-trim.wav"), "-n", "stat"}, &stat);
        QVERIFY2(stat.contains(QRegularExpression("Maximum amplitude:\\s+(0\\.99|1\\.0)")), qPrintable(stat));
        QVERIFY2(stat.contains(QRegularExpression("Minimum amplitude:\\s+-1\\.0")), qPrintable(stat));

        QVERIFY(encode(path("src.mp3"), sine(440, 44100, 3 * 44100, 0.5), 1, 44100, {"-c:a", "libmp3lame"}));
        QVERIFY2(WavWriter::writeWAV(path("src.mp3"), path("mp3-trim.wav"), 0.5, 1.5).ok(), "the write failed");
        QCOMPARE((long long)inspect(path("mp3-trim.wav")).value("frames").toDouble(), 66150LL - 22050LL);
    }

    void refusesTheSourceItself_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::newRow("same path") << "same/kick.wav";
        QTest::newRow("with ..") << "same/sub/../kick.wav";
        QTest::newRow("with .") << "same/./kick.wav";
        QTest::newRow("symbolic link") << "same/link.wav";
        QTest::newRow("hard link") << "same/hard.wav";
        QTest::newRow("through a linked folder") << "linked-folder/kick.wav";
    }

    void refusesTheSourceItself()
    {
        QFETCH(QString, destination);
        QDir(m_dir.path()).mkpath("same/sub");
        const QString src = path("same/kick.wav");
        if (!QFile::exists(src)) {
            QVERIFY(writeWav(src, sine(60, 44100, 44100), 1, 44100, "s16"));
            QVERIFY(QFile::link(src, path("same/link.wav")));
            QCOMPARE(::link(QFile::encodeName(src).constData(), QFile::encodeName(path("same/hard.wav")).constData()), 0);
            QVERIFY(QFile::link(path("same"), path("linked-folder")));
        }
        const QByteArray before = digest(src);
        const QString dst = m_dir.path() + QLatin1Char('/') + destination;
        QCOMPARE(WavWriter::writeWAV(src, dst, 0.1, 0.5).error(), WavWriter::sameFileMessage());
        QCOMPARE(WavWriter::sameFileMessage(), QStringLiteral("Choose a different file from the original."));
        QCOMPARE(digest(src), before);
        QCOMPARE(QDir(path("same")).entryList(QDir::Files | QDir::Hidden).size(), 3); // no temporary left
        // The library's writer is this one.
        QCOMPARE(SoundLibrary::writeWAV(src, dst, 0.1, 0.5).error(), WavWriter::sameFileMessage());
    }

    // A write that fails partway (the file size limit here) or a cancelled one leaves no file
    // and an existing destination as it was.
    void failedWriteLeavesNothing()
    {
        QDir(m_dir.path()).mkpath("fail");
        const QString src = path("fail-src.wav");
        QVERIFY(writeWav(src, sine(300, 48000, 48000 * 10), 2, 48000, "s16"));
        const QString existing = path("fail/existing.wav");
        QVERIFY(writeWav(existing, sine(300, 8000, 800), 1, 8000, "s16"));
        const QByteArray before = digest(existing);

        struct rlimit old;
        getrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        small.rlim_cur = 256 * 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const Result<> intoNew = WavWriter::writeWAV(src, path("fail/new.wav"), 0, 10);
        const Result<> overExisting = WavWriter::writeWAV(src, existing, 0, 10);
        setrlimit(RLIMIT_FSIZE, &old);

        QVERIFY(!intoNew && !intoNew.cancelled() && !intoNew.error().isEmpty());
        QVERIFY(!overExisting && !overExisting.cancelled() && !overExisting.error().isEmpty());
        QVERIFY(!QFile::exists(path("fail/new.wav")));
        QCOMPARE(digest(existing), before);

        Jobs::CancelToken token;
        token.cancel();
        QVERIFY(WavWriter::writeWAV(src, existing, 0, 10, &token).cancelled());
        QVERIFY(WavWriter::writeWAV(src, path("fail/cancelled.wav"), 0, 10, &token).cancelled());
        QCOMPARE(digest(existing), before);
        QCOMPARE(QDir(path("fail")).entryList(QDir::Files | QDir::Hidden), QStringList{"existing.wav"});

        // Missing source, missing destination folder: errors, nothing written.
        QVERIFY(!WavWriter::writeWAV(path("nope.wav"), path("fail/x.wav"), 0, 1).error().isEmpty());
        QVERIFY(!WavWriter::writeWAV(src, path("no-such-folder/x.wav"), 0, 1).error().isEmpty());
        QCOMPARE(QDir(path("fail")).entryList(QDir::Files | QDir::Hidden), QStringList{"existing.wav"});
    }

    // A range whose 24-bit data would not fit the 32-bit RIFF sizes is refused up front.
    void refusesRangesBeyondTheRiffLimit()
    {
        // An 8-channel 8-bit AIFF of 200 million frames (1.6 GB, sparse: its audio is holes),
        // whose 24-bit copy would take 4.8 GB. A header that only claims such a length no
        // longer serves: a file is as long as the audio that decodes in it.
        const QString src = path("huge.aif");
        QVERIFY(encode(src, std::vector<float>(8 * 1000, 0.1f), 8, 48000, {"-c:a", "pcm_s8"}));
        QFile f(src);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray b = f.readAll();
        QVERIFY(b.startsWith("FORM"));
        const qsizetype comm = b.indexOf("COMM"), ssnd = b.indexOf("SSND");
        QVERIFY(comm > 0 && ssnd > comm);
        const quint32 frames = 200000000;
        const qint64 size = ssnd + 16 + qint64(frames) * 8;
        qToBigEndian<quint32>(quint32(size - 8), b.data() + 4);
        qToBigEndian<quint32>(frames, b.data() + comm + 10);
        qToBigEndian<quint32>(quint32(8 + qint64(frames) * 8), b.data() + ssnd + 4);
        f.seek(0);
        f.write(b.left(ssnd + 16));
        QVERIFY(f.resize(size));
        f.close();
        const QString err = WavWriter::writeWAV(src, path("huge-trim.wav"), 0, 1e9).error();
        QVERIFY2(err.contains(QLatin1String("4 GB")), qPrintable(err));
        QVERIFY(!QFile::exists(path("huge-trim.wav")));
        // A range that fits is written from the same file.
        QVERIFY2(WavWriter::writeWAV(src, path("huge-small.wav"), 0, 0.01).ok(), "the write failed");
        QCOMPARE((long long)inspect(path("huge-small.wav")).value("frames").toDouble(), 480LL);
    }
};

QTEST_MAIN(TestWavWriter)
#include "tst_wavwriter.moc"
