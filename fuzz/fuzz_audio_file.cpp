// AudioFile on arbitrary bytes under each accepted extension: open, then read, seek and read
// again. The first input byte picks the extension, the second the seek targets, the rest is the
// file. Beyond the sanitizers, every answer must keep the reader's own contract.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

#include "FuzzSupport.h"
#include "audio/AudioFile.h"

namespace {

const char *const kExtensions[] = {"wav", "aif", "aiff", "mp3", "m4a", "caf", "flac", "aac"};
constexpr int kExtensionCount = int(sizeof kExtensions / sizeof kExtensions[0]);

// At most this many frames are decoded per input, so one input costs milliseconds.
constexpr long long kFrameBudget = 1 << 16;

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Short real encodings of a tone in every accepted type (ffmpeg's own muxers and encoders),
// a few truncations of each, and a WAV whose header claims 4 GiB of samples.
void writeSeeds(const QString &dir)
{
    QTemporaryDir work;
    if (!work.isValid())
        FuzzSupport::fail("no temporary folder for the seeds");
    struct Encoding {
        const char *ext;
        const char *args;
    };
    const Encoding encodings[] = {
        {"wav", "-c:a pcm_s16le"}, {"wav", "-c:a pcm_f32le -ac 2"}, {"aif", "-f aiff -c:a pcm_s16be"},
        {"aiff", "-c:a pcm_s24be -ac 2"}, {"mp3", "-c:a libmp3lame -b:a 32k"}, {"m4a", "-c:a aac -b:a 32k"},
        {"caf", "-c:a pcm_s16le"}, {"caf", "-c:a alac"}, {"flac", ""}, {"aac", "-c:a aac -b:a 32k"},
    };
    int n = 0;
    for (const Encoding &e : encodings) {
        const QString out = work.filePath(QStringLiteral("seed%1.%2").arg(n).arg(QLatin1String(e.ext)));
        const QString cmd = QStringLiteral("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=330:sample_rate=22050:duration=0.25 %1 '%2'")
                                .arg(QLatin1String(e.args), out);
        if (std::system(cmd.toLocal8Bit().constData()) != 0)
            FuzzSupport::fail("ffmpeg could not write a seed");
        const QByteArray bytes = readAll(out);
        if (bytes.isEmpty())
            FuzzSupport::fail("ffmpeg wrote an empty seed");
        int ext = 0;
        while (ext < kExtensionCount && qstrcmp(kExtensions[ext], e.ext) != 0)
            ++ext;
        for (int cut : {1, 2, 3}) { // whole, half, the header only
            const QByteArray body = cut == 1 ? bytes : bytes.left(cut == 2 ? bytes.size() / 2 : 96);
            QByteArray seed;
            seed.append(char(ext)).append(char(n * 37 + cut)).append(body);
            FuzzSupport::writeSeed(dir, QStringLiteral("seed%1-%2").arg(n).arg(cut), seed);
        }
        if (qstrcmp(e.ext, "wav") == 0 && n == 0) {
            // RIFF and data sizes of 0xFFFFFFFF over a few real samples.
            QByteArray claim = bytes;
            const qsizetype data = claim.indexOf("data");
            if (data < 0)
                FuzzSupport::fail("no data chunk in the WAV seed");
            for (qsizetype at : {qsizetype(4), data + 4})
                for (int i = 0; i < 4; ++i)
                    claim[at + i] = char(0xff);
            QByteArray seed;
            seed.append(char(0)).append(char(7)).append(claim);
            FuzzSupport::writeSeed(dir, QStringLiteral("claims-4GiB"), seed);
        }
        ++n;
    }
}

QString g_dir;

long long readChecked(AudioFile &file, long long frames, long long &budget)
{
    std::vector<std::vector<float>> channels;
    const long long before = file.framePosition();
    const Result<long long> read = file.read(frames, channels);
    if (!read) {
        if (read.error().isEmpty())
            FuzzSupport::fail("a failed read gave no error text");
        return -1;
    }
    const long long got = *read;
    if (got < 0 || got > frames)
        FuzzSupport::fail("read returned more frames than asked for");
    if (qsizetype(channels.size()) != file.channelCount())
        FuzzSupport::fail("read filled another number of channels than channelCount");
    for (const auto &ch : channels)
        if (qsizetype(ch.size()) != got)
            FuzzSupport::fail("a channel holds another number of frames than read returned");
    if (file.framePosition() != before + got || file.framePosition() > file.length())
        FuzzSupport::fail("the position did not advance by the frames read, or passed the length");
    budget -= std::max(got, 1LL);
    return got;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::seedModeIfAsked(writeSeeds);
    static QTemporaryDir dir;
    if (!dir.isValid())
        FuzzSupport::fail("no temporary folder");
    g_dir = dir.path();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int ext = data[0] % kExtensionCount;
    const unsigned pattern = data[1];
    const QString path = g_dir + QStringLiteral("/input.") + QLatin1String(kExtensions[ext]);
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || f.write(reinterpret_cast<const char *>(data + 2), qint64(size - 2)) != qint64(size - 2))
            FuzzSupport::fail("cannot write the input file");
    }

    Result<AudioFile> file = AudioFile::open(path);
    if (!file) {
        if (file.error().isEmpty())
            FuzzSupport::fail("a failed open gave no error text");
        return 0;
    }
    const long long length = file->length();
    if (length < 0 || file->channelCount() <= 0 || !(file->sampleRate() > 0) || !std::isfinite(file->sampleRate()))
        FuzzSupport::fail("an opened file reports no length, channels or rate");
    if (file->framePosition() != 0)
        FuzzSupport::fail("a new file does not start at frame 0");

    long long budget = kFrameBudget;
    readChecked(*file, 4096, budget);
    // Seek targets: the start, the middle, the end, past both ends, and two taken from the input.
    const long long targets[] = {
        length / 2, 0, length, length + 1000, -1000,
        length ? (long long)((pattern * 2654435761u) % (unsigned long long)length) : 0,
        length ? (long long)((pattern * 40503u + 17) % (unsigned long long)length) : 0,
    };
    for (long long t : targets) {
        if (budget <= 0)
            break;
        file->setFramePosition(t);
        if (file->framePosition() != std::clamp(t, 0LL, length))
            FuzzSupport::fail("setFramePosition did not clamp to [0, length]");
        const long long frames = 1 + (pattern & 3) * 1500;
        readChecked(*file, frames, budget);
    }
    // Read on to the end within the budget; a read at the end gives 0.
    while (budget > 0) {
        const long long got = readChecked(*file, 8192, budget);
        if (got <= 0)
            break;
    }
    if (budget > 0 && file->framePosition() == length && readChecked(*file, 100, budget) != 0)
        FuzzSupport::fail("a read at the end gave frames");
    return 0;
}
