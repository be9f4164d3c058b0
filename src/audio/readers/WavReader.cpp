#include "audio/readers/WavReader.h"

#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace AudioReaders {

std::unique_ptr<WavReader> WavReader::open(const QString &path)
{
    auto reader = std::unique_ptr<WavReader>(new WavReader());
    if (!reader->m_file.open(path) || !reader->parse())
        return nullptr;
    return reader;
}

bool WavReader::parse()
{
    const int64_t size = m_file.size();
    unsigned char head[4096];
    const ssize_t got = m_file.readAt(head, sizeof head, 0);
    if (got < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return false;
    int tag = 0, bits = 0;
    bool haveFmt = false;
    int64_t pos = 12;
    for (;;) {
        unsigned char ch[8];
        if (!headerBytes(head, got, pos, ch, 8))
            return false;
        const int64_t len = qFromLittleEndian<quint32>(ch + 4);
        const int64_t body = pos + 8;
        if (std::memcmp(ch, "fmt ", 4) == 0 && !haveFmt) {
            unsigned char f[40];
            if (len < 16 || len > 40 || !headerBytes(head, got, body, f, int(len)))
                return false;
            tag = qFromLittleEndian<quint16>(f);
            m_channels = qFromLittleEndian<quint16>(f + 2);
            m_rate = int(qFromLittleEndian<quint32>(f + 4));
            m_blockAlign = qFromLittleEndian<quint16>(f + 12);
            bits = qFromLittleEndian<quint16>(f + 14);
            const int cbSize = len >= 18 ? qFromLittleEndian<quint16>(f + 16) : 0;
            if (tag == 0xFFFE) {
                // The subformat must be a plain one and all container bits valid (FFmpeg picks
                // the codec by the valid bits); extra bytes would become decoder extradata,
                // which changes how FFmpeg reads some. The channel mask does not matter:
                // channels are delivered in the order stored.
                static const unsigned char guidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                           0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
                if (len != 40 || cbSize != 22 || std::memcmp(f + 28, guidTail, 12) != 0
                    || qFromLittleEndian<quint16>(f + 26) != 0 || qFromLittleEndian<quint16>(f + 18) != bits)
                    return false;
                tag = qFromLittleEndian<quint16>(f + 24);
            } else if (cbSize != 0) {
                return false;
            }
            haveFmt = true;
        } else if (std::memcmp(ch, "data", 4) == 0) {
            if (!haveFmt || len == 0 || len == 0xFFFFFFFFLL || body + len > size)
                return false;
            m_dataStart = body;
            m_dataSize = len;
            break;
        }
        pos = body + len + (len & 1);
        if (pos + 8 > size)
            return false;
    }
    if (tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32))
        m_kind = bits == 8 ? U8 : bits == 16 ? S16 : bits == 24 ? S24 : S32;
    else if (tag == 3 && (bits == 32 || bits == 64))
        m_kind = bits == 32 ? F32 : F64;
    else
        return false;
    if (m_channels <= 0 || m_rate <= 0 || m_blockAlign != m_channels * (bits / 8))
        return false;
    m_bytes = bits / 8;
    m_frames = m_dataSize / m_blockAlign;
    return m_frames > 0 && !carriesCompressedStream();
}

Result<long long> WavReader::read(long long from, long long n, Channels &channels)
{
    const size_t want = size_t(n) * size_t(m_blockAlign);
    m_raw.resize(want);
    bool failed = false;
    const size_t have = m_file.readFully(m_raw.data(), want, m_dataStart + from * m_blockAlign, &failed);
    if (failed)
        return Failure(QStringLiteral("Could not read the file: ") + QString::fromLocal8Bit(std::strerror(errno)));
    const long long got = (long long)(have / size_t(m_blockAlign));
    const unsigned char *p = m_raw.data();
    for (int c = 0; c < m_channels; ++c) {
        float *out = channels[size_t(c)].data();
        const unsigned char *q = p + size_t(c) * size_t(m_bytes);
        const size_t step = size_t(m_blockAlign);
        switch (m_kind) {
        case U8:
            for (long long i = 0; i < got; ++i, q += step)
                out[i] = float(int(q[0]) - 0x80) * (1.0f / (1 << 7));
            break;
        case S16:
            for (long long i = 0; i < got; ++i, q += step)
                out[i] = float(qFromLittleEndian<qint16>(q)) * (1.0f / (1 << 15));
            break;
        case S24: // FFmpeg's decoder delivers these as 32-bit samples
            for (long long i = 0; i < got; ++i, q += step) {
                const int32_t v = int32_t((uint32_t(q[0]) << 8) | (uint32_t(q[1]) << 16) | (uint32_t(q[2]) << 24));
                out[i] = float(v) * (1.0f / (1U << 31));
            }
            break;
        case S32:
            for (long long i = 0; i < got; ++i, q += step)
                out[i] = float(qFromLittleEndian<qint32>(q)) * (1.0f / (1U << 31));
            break;
        case F32:
            for (long long i = 0; i < got; ++i, q += step)
                std::memcpy(out + i, q, 4);
            break;
        case F64:
            for (long long i = 0; i < got; ++i, q += step) {
                double v;
                std::memcpy(&v, q, 8);
                out[i] = float(v);
            }
            break;
        }
    }
    return got;
}

bool WavReader::headerBytes(const unsigned char *head, ssize_t headSize, int64_t pos, unsigned char *out, int n) const
{
    if (pos + n <= headSize) {
        std::memcpy(out, head + pos, size_t(n));
        return true;
    }
    return m_file.readAt(out, size_t(n), pos) == n;
}

// FFmpeg's WAV demuxer looks for an IEC 61937 (S/PDIF) burst whose first sync code lies in the
// first 32 KiB and then decodes what the bursts carry: such files go to FFmpeg.
bool WavReader::carriesCompressedStream() const
{
    unsigned char probe[(1 << 15) + 8];
    const ssize_t got = m_file.readAt(probe, size_t(std::min<int64_t>(m_dataSize, sizeof probe)), m_dataStart);
    if (got < 0)
        return true;
    const unsigned char *p = probe;
    const unsigned char *end = probe + got;
    while (end - p >= 4 && (p = static_cast<const unsigned char *>(std::memchr(p, 0x72, size_t(end - p - 3))))) {
        if (p[1] == 0xF8 && p[2] == 0x1F && p[3] == 0x4E)
            return true;
        ++p;
    }
    return false;
}

} // namespace AudioReaders
