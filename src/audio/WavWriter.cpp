#include "audio/WavWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <sys/stat.h>

#include "audio/AudioFile.h"

namespace WavWriter {

namespace {
constexpr long long kStepFrames = 8192;
constexpr int kBytesPerSample = 3;
constexpr int kHeaderBytes = 44;
constexpr quint64 kRiffLimit = 0xFFFFFFFFull; // the RIFF size fields are 32-bit

QByteArray header(int channels, quint32 rate, quint32 dataBytes)
{
    QByteArray h(kHeaderBytes, '\0');
    char *p = h.data();
    auto put32 = [&](int at, quint32 v) { qToLittleEndian<quint32>(v, p + at); };
    auto put16 = [&](int at, quint16 v) { qToLittleEndian<quint16>(v, p + at); };
    std::memcpy(p, "RIFF", 4);
    put32(4, 36 + dataBytes);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1); // PCM
    put16(22, quint16(channels));
    put32(24, rate);
    put32(28, rate * quint32(channels) * kBytesPerSample);
    put16(32, quint16(channels * kBytesPerSample));
    put16(34, 24);
    std::memcpy(p + 36, "data", 4);
    put32(40, dataBytes);
    return h;
}

// Whether destination names the file at path: the same spelling once . and .. are resolved,
// the same file through symbolic links, or another hard link to it.
bool sameFile(const QString &path, const QString &destination)
{
    const QString a = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString b = QDir::cleanPath(QFileInfo(destination).absoluteFilePath());
    if (a == b)
        return true;
    struct stat sa, sb;
    if (::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return false;
}

long long frameAt(double seconds, double rate)
{
    const double f = seconds * rate;
    if (!std::isfinite(f))
        return f > 0 ? std::numeric_limits<long long>::max() : 0;
    return std::max(0LL, (long long)std::min(f, 9.0e18));
}

inline qint32 toInt24(float x)
{
    if (!(x == x))
        return 0;
    const double v = std::nearbyint(double(x) * 8388608.0);
    return qint32(std::clamp(v, -8388608.0, 8388607.0));
}
} // namespace

QString sameFileMessage() { return QStringLiteral("Choose a different file from the original."); }

Result<> writeWAV(const QString &path, const QString &destination, double start, double end,
                  const Jobs::CancelToken *token)
{
    if (sameFile(path, destination))
        return Failure(sameFileMessage());

    Result<AudioFile> source = AudioFile::open(path);
    if (!source)
        return source.failure();
    const double rate = source->sampleRate();
    const int channels = source->channelCount();
    const long long length = source->length();
    const long long startFrame = std::min(length, frameAt(start, rate));
    const long long endFrame = std::min(length, frameAt(end, rate));
    long long remaining = std::max(0LL, endFrame - startFrame);
    if (quint64(remaining) * quint64(channels) * kBytesPerSample > kRiffLimit - 36)
        return Failure(QStringLiteral("The range is too long for a WAV file (over 4 GB of samples); choose a shorter range."));
    source->setFramePosition(startFrame);

    // Written beside the destination and renamed over it only when complete.
    QSaveFile out(destination);
    const auto writeFailure = [&] {
        return Failure(QStringLiteral("Could not write “%1”: %2").arg(QFileInfo(destination).fileName(), out.errorString()));
    };
    if (!out.open(QIODevice::WriteOnly))
        return writeFailure();
    const quint32 wholeRate = quint32(std::lround(rate));
    if (out.write(header(channels, wholeRate, 0)) != kHeaderBytes)
        return writeFailure();

    std::vector<std::vector<float>> buffer;
    QByteArray bytes;
    quint64 dataBytes = 0;
    while (remaining >= 1) {
        if (token && token->isCancelled())
            return Failure::cancelled();
        const Result<long long> read = source->read(std::min(remaining, kStepFrames), buffer);
        if (!read)
            return read.failure();
        const long long got = *read;
        if (got == 0)
            break;
        bytes.resize(qsizetype(got) * channels * kBytesPerSample);
        char *p = bytes.data();
        for (long long f = 0; f < got; ++f)
            for (int c = 0; c < channels; ++c) {
                const qint32 v = toInt24(buffer[size_t(c)][size_t(f)]);
                *p++ = char(v & 0xFF);
                *p++ = char((v >> 8) & 0xFF);
                *p++ = char((v >> 16) & 0xFF);
            }
        if (out.write(bytes) != bytes.size())
            return writeFailure();
        dataBytes += quint64(bytes.size());
        remaining -= got;
    }
    if (!out.seek(0) || out.write(header(channels, wholeRate, quint32(dataBytes))) != kHeaderBytes)
        return writeFailure();
    if (!out.commit())
        return writeFailure();
    return {};
}

} // namespace WavWriter
