#include "audio/readers/Mp3InfoTag.h"

#include <QFile>
#include <QtEndian>
#include <cstring>

namespace AudioReaders {

std::optional<Mp3InfoTag> readMp3InfoTag(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = f.size();
    qint64 base = 0;
    for (;;) { // FFmpeg reads consecutive ID3v2 tags
        unsigned char id3[10];
        if (!f.seek(base) || f.read(reinterpret_cast<char *>(id3), 10) != 10 || std::memcmp(id3, "ID3", 3) != 0
            || id3[3] == 0xFF || id3[4] == 0xFF || ((id3[6] | id3[7] | id3[8] | id3[9]) & 0x80))
            break;
        base += 10 + ((id3[6] << 21) | (id3[7] << 14) | (id3[8] << 7) | id3[9]) + ((id3[5] & 0x10) ? 10 : 0);
    }
    unsigned char p[192];
    if (!f.seek(base) || f.read(reinterpret_cast<char *>(p), sizeof p) != qint64(sizeof p))
        return std::nullopt;
    const quint32 h = qFromBigEndian<quint32>(p);
    const int version = (h >> 19) & 3; // 0: MPEG 2.5, 2: MPEG 2, 3: MPEG 1
    const int rateIndex = (h >> 10) & 3;
    if ((h & 0xFFE00000u) != 0xFFE00000u || version == 1 || ((h >> 17) & 3) != 1 /* layer III */
        || ((h >> 12) & 15) == 15 || rateIndex == 3)
        return std::nullopt;
    static const int rates[3] = {44100, 48000, 32000};
    const bool lsf = version != 3;
    const bool mono = ((h >> 6) & 3) == 3;
    Mp3InfoTag tag;
    tag.sampleRate = rates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    tag.samplesPerFrame = lsf ? 576 : 1152;
    int i = 4 + (lsf ? (mono ? 9 : 17) : (mono ? 17 : 32));
    if (std::memcmp(p + i, "Xing", 4) != 0 && std::memcmp(p + i, "Info", 4) != 0)
        return std::nullopt;
    const quint32 flags = qFromBigEndian<quint32>(p + i + 4);
    i += 8;
    if (!(flags & 1) || !(flags & 2))
        return std::nullopt; // without a frame and a byte count the header proves nothing
    tag.frames = qFromBigEndian<quint32>(p + i);
    const qint64 bytes = qFromBigEndian<quint32>(p + i + 4);
    i += 8;
    if (flags & 4)
        i += 100; // seek table
    if (flags & 8)
        i += 4; // quality
    if (i + 24 > int(sizeof p))
        return std::nullopt;
    if (std::memcmp(p + i, "LAME", 4) != 0 && std::memcmp(p + i, "Lavf", 4) != 0 && std::memcmp(p + i, "Lavc", 4) != 0)
        return std::nullopt;
    const quint32 pads = (quint32(p[i + 21]) << 16) | (quint32(p[i + 22]) << 8) | p[i + 23];
    tag.delay = int(pads >> 12);
    tag.padding = int(pads & 0xFFF);
    tag.complete = bytes > 0 && size - base >= bytes;
    return tag;
}

} // namespace AudioReaders
