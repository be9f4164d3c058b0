#include "audio/AudioFile.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <optional>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

// How positions are kept exact:
// - Frame 0 is the first sample a straight decode delivers (after the decoder dropped the
//   priming the container recorded); its timestamp is taken from that first decoded frame.
// - After a seek the first decoded frame's timestamp gives its frame index; from there frames
//   are counted, exactly as a straight decode would count them.
// - Lossy codecs need the decoder state of the preceding frames: seeks land kPreroll frames
//   early and decode up to the target. A target closer than that to the start decodes from
//   the very first packet, which is what a straight decode does.
// Where the length comes from:
// - PCM (wav, aiff, caf), FLAC and m4a: the header (m4a's edit list, which FFmpeg's muxer
//   writes in milliseconds, so that length can be a frame short of the audio).
// - mp3 with an info header (Xing/Info) counting its frames and a LAME tag (delay, padding):
//   frames × samples per frame − delay − padding, what a straight decode gives. The packet
//   scan that fills the seek index waits for the first seek away from the start, so opening
//   and reading from the start stay cheap for any length.
// - Other mp3 and ADTS: the header is an estimate or leaves out the encoder's end padding, so
//   the packets are scanned once at open: their durations minus the skip and discard the
//   demuxer attaches. No audio is decoded for this, and it fills the seek index, which mp3
//   seeks need anyway; it reads the whole file, so these opens grow with the file's length.
// - CAF with a packet table: the table's valid frames, cut to what the last packet decodes
//   (writers that count whole packets there leave the true end to the last packet's header).
// What FFmpeg does not do here (its per-file open and seek cost more than an analysis needs):
// - Plain PCM WAV is read by WavPcm with one pread per read, converted with FFmpeg's formulas.
// - FLAC's container is read by FlacFrames; FFmpeg only decodes the frames it hands over.
// Samples leave in the channel order the file stores, never mixed into another layout.

namespace {
constexpr long long kPreroll = 8192;
// Short forward jumps are decoded through instead of seeking.
constexpr long long kForwardLossy = 2 * kPreroll;
constexpr long long kForwardLossless = 4096;

QString avError(int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

struct CafPacketTable {
    long long validFrames = -1;
    long long primingFrames = 0;
};

// The CAF packet table records the frames that are real audio; FFmpeg only sums whole packets.
CafPacketTable readCafPacketTable(const QString &path)
{
    CafPacketTable out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    char head[8];
    if (f.read(head, 8) != 8 || std::memcmp(head, "caff", 4) != 0)
        return out;
    for (int guard = 0; guard < 4096; ++guard) {
        char chunk[12];
        if (f.read(chunk, 12) != 12)
            break;
        const qint64 size = qFromBigEndian<qint64>(chunk + 4);
        if (std::memcmp(chunk, "pakt", 4) == 0) {
            char pakt[24];
            if (size < 24 || f.read(pakt, 24) != 24)
                break;
            out.validFrames = qFromBigEndian<qint64>(pakt + 8);
            out.primingFrames = qFromBigEndian<qint32>(pakt + 16);
            if (out.validFrames < 0 || out.primingFrames < 0)
                out = CafPacketTable{};
            break;
        }
        if (size < 0 || !f.seek(f.pos() + size)) // data chunk of unknown size runs to the end
            break;
    }
    return out;
}

// What the Xing/Info header in an mp3's first frame says about the stream, read the way
// FFmpeg's demuxer reads it (the header right after the ID3v2 tags, the encoder delay and
// padding of a LAME tag written by LAME or FFmpeg).
struct Mp3InfoTag {
    long long frames = 0;     // MPEG frames, the info frame not counted
    int samplesPerFrame = 0;
    int sampleRate = 0;
    int delay = 0;            // encoder delay and padding, in samples
    int padding = 0;
    bool complete = false;    // the file holds at least the bytes the header counts
};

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

// Plain RIFF/WAVE PCM read straight from the file: integer 8/16/24/32 and float 32/64 bits,
// also as WAVE_FORMAT_EXTENSIBLE. Samples convert exactly as FFmpeg's PCM decoders and
// libswresample convert them. Only files whose header FFmpeg's demuxer reads the same way are
// taken; anything else (other codecs, RF64, a data size past the end of the file, a compressed
// stream carried as PCM) is left to FFmpeg.
class WavPcm {
public:
    ~WavPcm()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool open(const QString &path)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            return false;
        struct stat st;
        if (::fstat(m_fd, &st) != 0)
            return false;
        const int64_t size = st.st_size;
        unsigned char head[4096];
        const ssize_t got = ::pread(m_fd, head, sizeof head, 0);
        if (got < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
            return false;
        int tag = 0, bits = 0;
        bool haveFmt = false;
        int64_t pos = 12;
        for (;;) {
            unsigned char ch[8];
            if (!readAt(head, got, pos, ch, 8))
                return false;
            const int64_t len = qFromLittleEndian<quint32>(ch + 4);
            const int64_t body = pos + 8;
            if (std::memcmp(ch, "fmt ", 4) == 0 && !haveFmt) {
                unsigned char f[40];
                if (len < 16 || len > 40 || !readAt(head, got, body, f, int(len)))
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

    int channels() const { return m_channels; }
    int rate() const { return m_rate; }
    long long frames() const { return m_frames; }

    // Reads frames [from, from + n) into channels (each holding n); the frames read, -1 on an error.
    long long read(long long from, long long n, std::vector<std::vector<float>> &channels)
    {
        const size_t want = size_t(n) * size_t(m_blockAlign);
        m_raw.resize(want);
        size_t have = 0;
        while (have < want) {
            const ssize_t r = ::pread(m_fd, m_raw.data() + have, want - have,
                                      off_t(m_dataStart + from * m_blockAlign + int64_t(have)));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                return -1;
            if (r == 0)
                break;
            have += size_t(r);
        }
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

private:
    enum Kind { U8, S16, S24, S32, F32, F64 };

    // Bytes [pos, pos + n) from the header buffer, or from the file past it.
    bool readAt(const unsigned char *head, ssize_t headSize, int64_t pos, unsigned char *out, int n) const
    {
        if (pos + n <= headSize) {
            std::memcpy(out, head + pos, size_t(n));
            return true;
        }
        return ::pread(m_fd, out, size_t(n), off_t(pos)) == n;
    }

    // FFmpeg's WAV demuxer looks for an IEC 61937 (S/PDIF) burst whose first sync code lies in
    // the first 32 KiB and then decodes what the bursts carry: such files go to FFmpeg.
    bool carriesCompressedStream() const
    {
        unsigned char probe[(1 << 15) + 8];
        const ssize_t got = ::pread(m_fd, probe, size_t(std::min<int64_t>(m_dataSize, sizeof probe)), off_t(m_dataStart));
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

    int m_fd = -1;
    Kind m_kind = S16;
    int m_channels = 0;
    int m_rate = 0;
    int m_blockAlign = 0;
    int m_bytes = 0;
    int64_t m_dataStart = 0;
    int64_t m_dataSize = 0;
    long long m_frames = 0;
    std::vector<unsigned char> m_raw;
};

// FLAC frames straight from the file. A frame header is trusted only when its CRC-8 holds, its
// rate and sample size match the stream's, and the next header found after it continues the
// sample count (or it is the stream's last frame). A false sync inside a frame would have to
// pass all of these; the decoder also checks every frame's CRC-16.
class FlacFrames {
public:
    struct Frame {
        long long sample = 0; // first sample
        int blocksize = 0;
        int64_t next = 0; // byte position of the next frame
        const uint8_t *data = nullptr; // the frame's bytes, valid until the next call
        int size = 0;
    };

    ~FlacFrames()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // info and total come from FFmpeg's demuxer; without them, from the file's STREAMINFO.
    bool open(const QString &path, const uint8_t *info = nullptr, int infoSize = 0, long long total = 0)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            return false;
        struct stat st;
        if (::fstat(m_fd, &st) != 0)
            return false;
        m_size = st.st_size;
        // The frames start after "fLaC" and its metadata blocks (after an ID3v2 tag, if any).
        int64_t dataStart = 0;
        unsigned char head[10];
        if (::pread(m_fd, head, 10, 0) != 10)
            return false;
        if (std::memcmp(head, "ID3", 3) == 0)
            dataStart = 10 + ((head[6] & 0x7F) << 21 | (head[7] & 0x7F) << 14 | (head[8] & 0x7F) << 7 | (head[9] & 0x7F));
        if (::pread(m_fd, head, 4, dataStart) != 4 || std::memcmp(head, "fLaC", 4) != 0)
            return false;
        dataStart += 4;
        for (bool last = false, first = true; !last; first = false) {
            unsigned char block[4];
            if (::pread(m_fd, block, 4, dataStart) != 4)
                return false;
            last = block[0] & 0x80;
            const int type = block[0] & 0x7F;
            const int len = (block[1] << 16) | (block[2] << 8) | block[3];
            if (first && type == 0 && len == 34 && ::pread(m_fd, m_info, 34, dataStart + 4) == 34)
                m_haveInfo = true;
            dataStart += 4 + len;
        }
        m_dataStart = dataStart;
        if (!info && m_haveInfo) {
            info = m_info;
            infoSize = 34;
            total = (int64_t(m_info[13] & 0x0F) << 32) | (int64_t(m_info[14]) << 24) | (m_info[15] << 16) | (m_info[16] << 8) | m_info[17];
        }
        if (!info || infoSize < 18 || total <= 0)
            return false;
        m_minBlock = (info[0] << 8) | info[1];
        m_maxBlock = (info[2] << 8) | info[3];
        m_maxFrame = (info[7] << 16) | (info[8] << 8) | info[9];
        m_rate = (info[10] << 12) | (info[11] << 4) | (info[12] >> 4);
        if (m_maxBlock < 16 || m_rate <= 0)
            return false;
        m_total = total;
        // Reads cover a few frames: enough for a seek's search and the frames after it.
        m_chunk = std::clamp<int64_t>(int64_t(m_maxFrame) * 3, 8192, 65536);
        // The first frame fixes the rate and sample-size codes every frame repeats.
        if (!load(dataStart, 32) || availableAt(dataStart) < 6)
            return false;
        const uint8_t *p = at(dataStart);
        if (p[0] != 0xFF || (p[1] & 0xFE) != 0xF8)
            return false;
        m_rateCode = p[2] & 0x0F;
        m_bitsCode = (p[3] >> 1) & 0x07;
        Header h;
        return header(dataStart, &h) && h.sample == 0 && confirmed(dataStart, h, nullptr);
    }

    // The STREAMINFO block (the decoder's extradata) and the total frames.
    const uint8_t *streamInfo() const { return m_haveInfo ? m_info : nullptr; }
    long long total() const { return m_total; }
    int64_t dataStart() const { return m_dataStart; }
    int sampleRate() const { return m_rate; }

    bool frameAt(int64_t pos, Frame *out)
    {
        Header h;
        int64_t next = 0;
        if (pos >= m_size || !header(pos, &h) || !confirmed(pos, h, &next))
            return false;
        if (!load(pos, next - pos) || availableAt(pos) < next - pos)
            return false;
        out->sample = h.sample;
        out->blocksize = h.blocksize;
        out->next = next;
        out->data = at(pos);
        out->size = int(next - pos);
        return true;
    }

    // The position and first sample of the frame holding target.
    bool locate(long long target, int64_t *pos, long long *sample)
    {
        const double bytesPerSample = double(m_size - m_dataStart) / double(m_total);
        const int64_t margin = 2 * int64_t(m_maxFrame > 0 ? m_maxFrame : 16384);
        int64_t guess = m_dataStart + int64_t(double(target) * bytesPerSample) - margin;
        for (int attempt = 0; attempt < 12; ++attempt) {
            guess = std::clamp<int64_t>(guess, m_dataStart, std::max<int64_t>(m_dataStart, m_size - 1));
            int64_t at = 0;
            Header h;
            if (!firstFrameFrom(guess, &at, &h)) {
                if (guess == m_dataStart)
                    return false;
                guess -= margin * 4;
                continue;
            }
            if (h.sample > target) {
                if (at == m_dataStart)
                    return false;
                guess -= int64_t(double(h.sample - target) * bytesPerSample * 1.5) + margin;
                continue;
            }
            // Walk the frames up to the one holding target; jump again when it is far.
            for (int step = 0; step < 48; ++step) {
                int64_t next = 0;
                if (!confirmed(at, h, &next))
                    return false;
                if (target < h.sample + h.blocksize || next >= m_size) {
                    *pos = at;
                    *sample = h.sample;
                    return true;
                }
                Header nh;
                if (!header(next, &nh))
                    return false;
                at = next;
                h = nh;
            }
            guess = at + int64_t(double(target - h.sample) * bytesPerSample * 0.9);
        }
        return false;
    }

private:
    struct Header {
        long long sample = 0;
        int blocksize = 0;
    };

    // Makes bytes [pos, pos + len) (as far as the file has them) available at at(pos).
    bool load(int64_t pos, int64_t len)
    {
        if (m_bufPos >= 0 && pos >= m_bufPos && pos + len <= m_bufPos + m_bufLen)
            return true;
        if (m_bufPos >= 0 && pos >= m_bufPos && pos < m_bufPos + m_bufLen && m_bufPos + m_bufLen >= m_size)
            return true; // the buffer already runs to the end of the file
        const size_t want = size_t(std::min<int64_t>(std::max<int64_t>(len, m_chunk), std::max<int64_t>(0, m_size - pos)));
        if (m_buf.size() < want)
            m_buf.resize(want);
        m_bufPos = -1;
        m_bufLen = 0;
        size_t have = 0;
        while (have < want) {
            const ssize_t r = ::pread(m_fd, m_buf.data() + have, want - have, off_t(pos + int64_t(have)));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            have += size_t(r);
        }
        if (have == 0)
            return false;
        m_bufPos = pos;
        m_bufLen = int64_t(have);
        return true;
    }
    const uint8_t *at(int64_t pos) const { return m_buf.data() + (pos - m_bufPos); }
    int64_t availableAt(int64_t pos) const { return m_bufPos + m_bufLen - pos; }

    static uint8_t crc8(const uint8_t *p, int n)
    {
        uint8_t c = 0;
        for (int i = 0; i < n; ++i) {
            c ^= p[i];
            for (int b = 0; b < 8; ++b)
                c = uint8_t((c & 0x80) ? (c << 1) ^ 0x07 : (c << 1));
        }
        return c;
    }

    // Parses a frame header at pos; false when the bytes there are not one.
    bool header(int64_t pos, Header *h)
    {
        if (!load(pos, 16) || availableAt(pos) < 6)
            return false;
        const uint8_t *p = at(pos);
        const int avail = int(std::min<int64_t>(availableAt(pos), 16));
        if (p[0] != 0xFF || (p[1] & 0xFE) != 0xF8)
            return false;
        const bool variable = p[1] & 1;
        const int bsCode = p[2] >> 4;
        if (bsCode == 0 || (p[2] & 0x0F) != m_rateCode || (p[3] >> 4) >= 11 || ((p[3] >> 1) & 7) != m_bitsCode || (p[3] & 1))
            return false;
        int i = 4;
        int extra = 0;
        unsigned long long num = p[i];
        if (!(num & 0x80)) extra = 0;
        else if ((num & 0xE0) == 0xC0) { extra = 1; num &= 0x1F; }
        else if ((num & 0xF0) == 0xE0) { extra = 2; num &= 0x0F; }
        else if ((num & 0xF8) == 0xF0) { extra = 3; num &= 0x07; }
        else if ((num & 0xFC) == 0xF8) { extra = 4; num &= 0x03; }
        else if ((num & 0xFE) == 0xFC) { extra = 5; num &= 0x01; }
        else if (num == 0xFE) { extra = 6; num = 0; }
        else return false;
        ++i;
        for (int k = 0; k < extra; ++k, ++i) {
            if (i >= avail || (p[i] & 0xC0) != 0x80)
                return false;
            num = (num << 6) | (p[i] & 0x3F);
        }
        int blocksize = 0;
        if (bsCode == 1) blocksize = 192;
        else if (bsCode <= 5) blocksize = 576 << (bsCode - 2);
        else if (bsCode == 6) { if (i >= avail) return false; blocksize = p[i++] + 1; }
        else if (bsCode == 7) { if (i + 1 >= avail) return false; blocksize = ((p[i] << 8) | p[i + 1]) + 1; i += 2; }
        else blocksize = 256 << (bsCode - 8);
        if (m_rateCode == 12) i += 1;
        else if (m_rateCode == 13 || m_rateCode == 14) i += 2;
        if (i >= avail || crc8(p, i) != p[i])
            return false;
        h->sample = variable ? (long long)num : (long long)num * m_maxBlock;
        h->blocksize = blocksize;
        return h->sample < m_total;
    }

    // Whether the header at pos is followed by its successor (or ends the stream); *next is
    // where the successor starts (the end of the file for the last frame).
    bool confirmed(int64_t pos, const Header &h, int64_t *next)
    {
        const long long want = h.sample + h.blocksize;
        const int64_t limit = std::min<int64_t>(m_size, pos + (m_maxFrame > 0 ? int64_t(m_maxFrame) + 64 : (1 << 20)));
        if (!load(pos, limit - pos))
            return false;
        for (int64_t q = pos + 2; q < limit; ++q) {
            if ((q < m_bufPos || availableAt(q) < 2) && !load(q, m_chunk))
                break;
            const int64_t n = std::min<int64_t>(availableAt(q) - 1, limit - q);
            if (n <= 0)
                break;
            const uint8_t *hit = static_cast<const uint8_t *>(std::memchr(at(q), 0xFF, size_t(n)));
            if (!hit) {
                q += n - 1;
                continue;
            }
            q += hit - at(q);
            if ((hit[1] & 0xFE) != 0xF8)
                continue;
            Header nh;
            if (header(q, &nh) && nh.sample == want) {
                if (next)
                    *next = q;
                return true;
            }
        }
        if (want >= m_total) { // the last frame runs to the end of the file
            if (next)
                *next = m_size;
            return true;
        }
        return false;
    }

    // The first confirmed frame at or after from.
    bool firstFrameFrom(int64_t from, int64_t *where, Header *h)
    {
        const int64_t limit = std::min<int64_t>(m_size - 1, from + int64_t(m_maxFrame > 0 ? m_maxFrame : 65536) * 4 + 65536);
        for (int64_t q = from; q < limit; ++q) {
            if ((q < m_bufPos || availableAt(q) < 2) && !load(q, m_chunk))
                return false;
            const int64_t n = std::min<int64_t>(availableAt(q) - 1, limit - q);
            if (n <= 0)
                return false;
            const uint8_t *hit = static_cast<const uint8_t *>(std::memchr(at(q), 0xFF, size_t(n)));
            if (!hit) {
                q += n - 1;
                continue;
            }
            q += hit - at(q);
            if ((hit[1] & 0xFE) == 0xF8 && header(q, h) && confirmed(q, *h, nullptr)) {
                *where = q;
                return true;
            }
        }
        return false;
    }

    int m_fd = -1;
    std::vector<uint8_t> m_buf;
    int64_t m_bufPos = -1;
    int64_t m_bufLen = 0;
    uint8_t m_info[34] = {};
    bool m_haveInfo = false;
    int64_t m_chunk = 65536;
    int64_t m_size = 0;
    int64_t m_dataStart = 0;
    long long m_total = 0;
    int m_minBlock = 0, m_maxBlock = 0, m_maxFrame = 0, m_rate = 0;
    int m_rateCode = 0, m_bitsCode = 0;
};
} // namespace

struct AudioFile::Impl {
    AVFormatContext *fmt = nullptr;
    AVCodecContext *dec = nullptr;
    SwrContext *swr = nullptr;
    AVPacket *pkt = nullptr;
    AVFrame *frame = nullptr;
    AVStream *stream = nullptr;
    // The stream's parameters: the demuxer's, or our own for FLAC read without a demuxer.
    const AVCodecParameters *par = nullptr;
    AVCodecParameters *ownPar = nullptr;
    int streamIndex = 0;
    AVRational tb{1, 1};

    double rate = 0;
    int channels = 0;
    long long length = 0;
    bool lossy = false;
    long long leadTrim = 0;          // frames decoded before frame 0 (CAF priming)
    int64_t originTs = AV_NOPTS_VALUE; // timestamp of the first decoded sample
    int64_t firstPacketTs = AV_NOPTS_VALUE;
    bool haveOrigin = false;

    // For demuxers that cannot seek by time (ADTS): byte position and timestamp (from the
    // first packet) of every packet, gathered by the scan at open.
    struct PacketAt {
        int64_t pos;
        int64_t ts;
    };
    std::vector<PacketAt> packets;
    bool byteSeek = false;
    // The length came from the mp3's info header and the packets are not scanned yet: the
    // first seek away from the start scans them (the demuxer's seek index needs them).
    bool scanPending = false;

    // FLAC is read frame by frame by FlacFrames, not FFmpeg's demuxer: its parser confirms
    // every frame by reading ten more ahead and its seek is a binary search through that parser,
    // together costing more than everything else an analysis does.
    std::unique_ptr<FlacFrames> flac;
    int64_t flacPos = 0; // byte position of the next frame to decode

    // Plain PCM WAV is read by WavPcm without FFmpeg: its open and seek cost more than the
    // whole analysis of such a file otherwise.
    std::unique_ptr<WavPcm> wav;

    // The most recently decoded frame, converted: frames [bufStart, bufStart + bufLen).
    std::vector<std::vector<float>> buf;
    long long bufStart = 0;
    long long bufLen = 0;
    long long nextPos = 0;   // index of the next decoded sample
    bool placeByTs = false;  // right after a seek: place the next frame by its timestamp
    bool flushed = false;   // the decoder was sent the end of stream
    bool ended = false;     // the decoder returned everything

    int swrFormat = -1;
    AVChannelLayout swrLayout{};
    int swrRate = 0;

    long long position = 0;

    ~Impl()
    {
        swr_free(&swr);
        av_channel_layout_uninit(&swrLayout);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
        avcodec_parameters_free(&ownPar);
    }

    long long bufEnd() const { return bufStart + bufLen; }


    bool convert(QString *error)
    {
        const int n = frame->nb_samples;
        for (auto &ch : buf)
            ch.resize(size_t(std::max(0, n)));
        if (n <= 0)
            return true;
        const int inCh = frame->ch_layout.nb_channels;
        if (frame->format == AV_SAMPLE_FMT_FLTP && inCh == channels && frame->sample_rate == int(rate)) {
            for (int c = 0; c < channels; ++c)
                std::memcpy(buf[size_t(c)].data(), frame->extended_data[c], size_t(n) * sizeof(float));
            return true;
        }
        // Integer and packed float samples: converted here with libswresample's formulas, which
        // saves setting it up for every file.
        if (inCh == channels && frame->sample_rate == int(rate)) {
            const auto fill = [&](auto sample) {
                for (int c = 0; c < channels; ++c) {
                    float *out = buf[size_t(c)].data();
                    for (int i = 0; i < n; ++i)
                        out[i] = sample(c, i);
                }
            };
            const uint8_t *const *data = frame->extended_data;
            switch (frame->format) {
            case AV_SAMPLE_FMT_S16:
                fill([&](int c, int i) { return float(reinterpret_cast<const int16_t *>(data[0])[i * inCh + c]) * (1.0f / (1 << 15)); });
                return true;
            case AV_SAMPLE_FMT_S16P:
                for (int c = 0; c < channels; ++c) {
                    const int16_t *in = reinterpret_cast<const int16_t *>(data[c]);
                    float *out = buf[size_t(c)].data();
                    for (int i = 0; i < n; ++i)
                        out[i] = float(in[i]) * (1.0f / (1 << 15));
                }
                return true;
            case AV_SAMPLE_FMT_S32:
                fill([&](int c, int i) { return float(reinterpret_cast<const int32_t *>(data[0])[i * inCh + c]) * (1.0f / (1U << 31)); });
                return true;
            case AV_SAMPLE_FMT_S32P:
                for (int c = 0; c < channels; ++c) {
                    const int32_t *in = reinterpret_cast<const int32_t *>(data[c]);
                    float *out = buf[size_t(c)].data();
                    for (int i = 0; i < n; ++i)
                        out[i] = float(in[i]) * (1.0f / (1U << 31));
                }
                return true;
            case AV_SAMPLE_FMT_FLT:
                fill([&](int c, int i) { return reinterpret_cast<const float *>(data[0])[i * inCh + c]; });
                return true;
            default:
                break;
            }
        }
        if (!swr || swrFormat != frame->format || swrRate != frame->sample_rate
            || av_channel_layout_compare(&swrLayout, &frame->ch_layout) != 0) {
            swr_free(&swr);
            // The channels stay as they are stored: converting to the default layout of their
            // count would mix them (a quad file's back channels into a back centre).
            AVChannelLayout outLayout{};
            if (frame->ch_layout.nb_channels == channels)
                av_channel_layout_copy(&outLayout, &frame->ch_layout);
            else
                av_channel_layout_default(&outLayout, channels);
            int r = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLTP, int(rate), &frame->ch_layout,
                                        AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&outLayout);
            if (r >= 0)
                r = swr_init(swr);
            if (r < 0) {
                if (error)
                    *error = QStringLiteral("Unsupported sample format: ") + avError(r);
                return false;
            }
            swrFormat = frame->format;
            swrRate = frame->sample_rate;
            av_channel_layout_uninit(&swrLayout);
            av_channel_layout_copy(&swrLayout, &frame->ch_layout);
        }
        const int cap = int(swr_get_out_samples(swr, n));
        for (auto &ch : buf)
            ch.resize(size_t(std::max(cap, n)));
        std::vector<uint8_t *> out(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c)
            out[size_t(c)] = reinterpret_cast<uint8_t *>(buf[size_t(c)].data());
        const int got = swr_convert(swr, out.data(), std::max(cap, n),
                                    const_cast<const uint8_t **>(frame->extended_data), n);
        if (got < 0) {
            if (error)
                *error = QStringLiteral("Could not convert samples: ") + avError(got);
            return false;
        }
        for (auto &ch : buf)
            ch.resize(size_t(got));
        return true;
    }

    // Decodes the next frame into buf. 1: a frame, 0: end of stream, -1: error.
    int decodeNext(QString *error)
    {
        for (;;) {
            if (ended)
                return 0;
            int r = avcodec_receive_frame(dec, frame);
            if (r == 0) {
                const int64_t ts = frame->best_effort_timestamp;
                if (channels <= 0) {
                    // The first frame tells what the decoder really delivers.
                    rate = frame->sample_rate;
                    channels = frame->ch_layout.nb_channels;
                    buf.assign(size_t(std::max(0, channels)), {});
                    if (rate <= 0 || channels <= 0) {
                        av_frame_unref(frame);
                        if (error)
                            *error = QStringLiteral("The audio has no sample rate or channels");
                        return -1;
                    }
                }
                long long pos = nextPos;
                if (!haveOrigin) {
                    haveOrigin = true;
                    originTs = ts;
                    pos = -leadTrim;
                } else if (placeByTs) {
                    if (ts == AV_NOPTS_VALUE || originTs == AV_NOPTS_VALUE) {
                        av_frame_unref(frame);
                        return -2; // cannot be placed: the caller decodes from the start
                    }
                    pos = av_rescale_q_rnd(ts - originTs, tb, AVRational{1, int(rate)}, AV_ROUND_NEAR_INF) - leadTrim;
                }
                placeByTs = false;
                const bool ok = convert(error);
                av_frame_unref(frame);
                if (!ok)
                    return -1;
                bufStart = pos;
                bufLen = qsizetype(buf.empty() ? 0 : buf[0].size());
                nextPos = bufEnd();
                return 1;
            }
            if (r == AVERROR_EOF) {
                ended = true;
                return 0;
            }
            if (r != AVERROR(EAGAIN)) {
                if (error)
                    *error = QStringLiteral("Could not decode the audio: ") + avError(r);
                return -1;
            }
            if (flushed) { // cannot happen: a flushed decoder ends with AVERROR_EOF
                ended = true;
                return 0;
            }
            r = flac ? nextFlacPacket() : av_read_frame(fmt, pkt);
            if (r == AVERROR_EOF || (r < 0 && fmt && avio_feof(fmt->pb))) {
                flushed = true;
                avcodec_send_packet(dec, nullptr);
                continue;
            }
            if (r < 0) {
                if (error)
                    *error = QStringLiteral("Could not read the file: ") + avError(r);
                return -1;
            }
            if (pkt->stream_index != streamIndex) {
                av_packet_unref(pkt);
                continue;
            }
            if (firstPacketTs == AV_NOPTS_VALUE)
                firstPacketTs = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            r = avcodec_send_packet(dec, pkt);
            av_packet_unref(pkt);
            if (r < 0 && r != AVERROR(EAGAIN)) {
                if (error)
                    *error = QStringLiteral("Could not decode the audio: ") + avError(r);
                return -1;
            }
        }
    }

    void resetDecoder()
    {
        avcodec_flush_buffers(dec);
        bufLen = 0;
        bufStart = 0;
        flushed = false;
        ended = false;
    }

    const AVCodec *codec = nullptr;

    // A decoder as a straight decode starts with it. Flushing is not enough for every codec:
    // the AAC decoder keeps the previous frame's window shape across a flush, which changes
    // the first frame it decodes.
    bool openDecoder(QString *error)
    {
        avcodec_free_context(&dec);
        dec = avcodec_alloc_context3(codec);
        if (!dec) {
            if (error)
                *error = QStringLiteral("Out of memory");
            return false;
        }
        avcodec_parameters_to_context(dec, par);
        // Without it the decoder cannot apply the skip-samples side data and every mp3
        // position is off by the encoder delay.
        dec->pkt_timebase = tb;
        dec->thread_count = 1;
        if (codec->id == AV_CODEC_ID_FLAC) {
            dec->request_sample_fmt = AV_SAMPLE_FMT_S16P; // planar: no interleaving to undo
            // A damaged frame is a read error rather than a burst of noise in the listener's ears
            // (the check alone only logs a mismatch; "explode" makes it an error).
            dec->err_recognition |= AV_EF_CRCCHECK | AV_EF_EXPLODE;
        }

        const int r = avcodec_open2(dec, codec, nullptr);
        if (r < 0 && error)
            *error = avError(r);
        return r >= 0;
    }

    // Back to the very first packet, as a straight decode begins.
    bool seekToStart(QString *error)
    {
        resetDecoder();
        if (lossy && !openDecoder(error))
            return false;
        nextPos = -leadTrim;
        placeByTs = false;
        if (flac) {
            flacPos = flac->dataStart();
            return true;
        }
        if (byteSeek) {
            const int r = packets.empty() ? -1 : av_seek_frame(fmt, -1, packets.front().pos, AVSEEK_FLAG_BYTE);
            if (r < 0 && error)
                *error = QStringLiteral("Could not seek in the file: ") + avError(r);
            return r >= 0;
        }
        // m4a puts its priming packet before 0; mp3 and ADTS refuse negative timestamps.
        const int64_t candidates[] = {firstPacketTs, stream->start_time, 0};
        int r = -1;
        for (int64_t ts : candidates) {
            if (ts == AV_NOPTS_VALUE)
                continue;
            r = av_seek_frame(fmt, stream->index, ts, AVSEEK_FLAG_BACKWARD);
            if (r >= 0)
                break;
        }
        if (r < 0 && !packets.empty()) {
            // The demuxer cannot seek by time (raw ADTS): use the packet positions of the scan.
            byteSeek = true;
            r = av_seek_frame(fmt, -1, packets.front().pos, AVSEEK_FLAG_BYTE);
        }
        if (r < 0) {
            if (error)
                *error = QStringLiteral("Could not seek in the file: ") + avError(r);
            return false;
        }
        return true;
    }

    // The next FLAC frame as a packet; AVERROR_EOF after the last.
    int nextFlacPacket()
    {
        FlacFrames::Frame f;
        if (!flac->frameAt(flacPos, &f))
            return AVERROR_EOF;
        int r = av_new_packet(pkt, f.size);
        if (r < 0)
            return r;
        std::memcpy(pkt->data, f.data, size_t(f.size));
        pkt->stream_index = streamIndex;
        pkt->pts = pkt->dts = av_rescale_q(f.sample, AVRational{1, int(rate > 0 ? rate : flac->sampleRate())}, tb);
        pkt->duration = av_rescale_q(f.blocksize, AVRational{1, int(rate > 0 ? rate : flac->sampleRate())}, tb);
        pkt->pos = flacPos;
        flacPos = f.next;
        return 0;
    }

    // Reads every packet from the demuxer's position to the end: fills the seek index and
    // packets, sums the packets' durations (*ts) and the skip and discard attached (*skip).
    // The decoder must be repositioned afterwards.
    void scanPackets(int64_t *ts, long long *skip)
    {
        int64_t sum = 0;
        long long skipped = 0;
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == stream->index) {
                if (firstPacketTs == AV_NOPTS_VALUE)
                    firstPacketTs = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
                if (pkt->pos >= 0)
                    packets.push_back({pkt->pos, sum});
                sum += pkt->duration;
                size_t size = 0;
                const uint8_t *side = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
                if (side && size >= 8)
                    skipped += qFromLittleEndian<quint32>(side) + qFromLittleEndian<quint32>(side + 4);
            }
            av_packet_unref(pkt);
        }
        scanPending = false;
        if (ts)
            *ts = sum;
        if (skip)
            *skip = skipped;
    }

    // Positions the decoder so that target lies in buf or follows it directly.
    bool seekTo(long long target, QString *error)
    {
        if (flac) {
            long long sample = 0;
            int64_t pos = 0;
            if (!flac->locate(target, &pos, &sample)) {
                if (error)
                    *error = QStringLiteral("Could not find the position in the FLAC stream");
                return false;
            }
            resetDecoder();
            flacPos = pos;
            nextPos = sample - leadTrim;
            placeByTs = false;
            return true;
        }
        const long long from = target - (lossy ? kPreroll : 0);
        if (from > 0 && byteSeek && !packets.empty()) {
            // The last packet starting at or before from; its first sample is frame
            // (ts - first ts) as a straight decode counts them.
            const int64_t want = packets.front().ts + av_rescale_q(from + leadTrim, AVRational{1, int(rate)}, tb);
            auto it = std::upper_bound(packets.begin(), packets.end(), want,
                                       [](int64_t v, const PacketAt &p) { return v < p.ts; });
            if (it != packets.begin()) {
                --it;
                resetDecoder();
                if (av_seek_frame(fmt, -1, it->pos, AVSEEK_FLAG_BYTE) >= 0) {
                    nextPos = av_rescale_q(it->ts - packets.front().ts, tb, AVRational{1, int(rate)}) - leadTrim;
                    placeByTs = false;
                    return true;
                }
            }
        }
        if (from > 0 && !byteSeek && originTs != AV_NOPTS_VALUE) {
            if (scanPending) // packets read before are in the index already
                scanPackets(nullptr, nullptr);
            resetDecoder();
            const int64_t ts = originTs + av_rescale_q(from + leadTrim, AVRational{1, int(rate)}, tb);
            if (av_seek_frame(fmt, stream->index, ts, AVSEEK_FLAG_BACKWARD) >= 0) {
                placeByTs = true;
                const int r = decodeNext(error);
                if (r == 1 && bufStart <= target)
                    return true;
                if (r == 0)
                    return true; // past the end: reads give 0
                if (r == -1)
                    return false;
                // r == -2 or landed after the target: decode from the start.
            }
        }
        return seekToStart(error);
    }
};

AudioFile::AudioFile() : d(std::make_unique<Impl>()) {}
AudioFile::~AudioFile() = default;
AudioFile::AudioFile(AudioFile &&) noexcept = default;
AudioFile &AudioFile::operator=(AudioFile &&) noexcept = default;

std::unique_ptr<AudioFile> AudioFile::open(const QString &path, QString *error)
{
    auto fail = [&](const QString &why) -> std::unique_ptr<AudioFile> {
        if (error)
            *error = why;
        return nullptr;
    };
    const QString name = QFileInfo(path).fileName();
    if (!QFileInfo(path).isFile())
        return fail(QStringLiteral("“%1” does not exist or is not a file.").arg(name));

    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET); // failures reach the caller as error texts
        return true;
    }();
    Q_UNUSED(quiet);
    std::unique_ptr<AudioFile> file(new AudioFile());
    Impl &d = *file->d;
    if (auto pcm = std::make_unique<WavPcm>(); pcm->open(path)) {
        d.rate = pcm->rate();
        d.channels = pcm->channels();
        d.length = pcm->frames();
        d.wav = std::move(pcm);
        return file;
    }
    // FLAC: FlacFrames reads the container, FFmpeg only decodes. (A channel layout named in a
    // comment, which only FFmpeg's demuxer reads, would not change the order of the samples.)
    if (auto frames = std::make_unique<FlacFrames>(); frames->open(path) && frames->streamInfo()) {
        d.ownPar = avcodec_parameters_alloc();
        d.pkt = av_packet_alloc();
        d.frame = av_frame_alloc();
        if (!d.ownPar || !d.pkt || !d.frame)
            return fail(QStringLiteral("Out of memory opening “%1”.").arg(name));
        // What FFmpeg's demuxer gives the decoder: STREAMINFO as extradata and the rate.
        d.ownPar->codec_type = AVMEDIA_TYPE_AUDIO;
        d.ownPar->codec_id = AV_CODEC_ID_FLAC;
        d.ownPar->sample_rate = frames->sampleRate();
        d.ownPar->extradata = static_cast<uint8_t *>(av_mallocz(34 + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!d.ownPar->extradata)
            return fail(QStringLiteral("Out of memory opening “%1”.").arg(name));
        std::memcpy(d.ownPar->extradata, frames->streamInfo(), 34);
        d.ownPar->extradata_size = 34;
        d.par = d.ownPar;
        d.tb = AVRational{1, frames->sampleRate()};
        d.codec = avcodec_find_decoder(AV_CODEC_ID_FLAC);
        d.lossy = false;
        QString err;
        if (!d.codec || !d.openDecoder(&err))
            return fail(QStringLiteral("“%1” could not be decoded (%2).").arg(name, err));
        d.flacPos = frames->dataStart();
        const long long total = frames->total();
        d.flac = std::move(frames);
        const int r = d.decodeNext(&err); // the format and frame 0, as below
        if (r < 0)
            return fail(QStringLiteral("“%1” could not be decoded (%2).").arg(name, err));
        if (r == 0)
            return fail(QStringLiteral("“%1” holds no decodable audio.").arg(name));
        d.length = total;
        return file;
    }
    // "file:" keeps a path with a colon from being taken for a protocol.
    const QByteArray url = QByteArrayLiteral("file:") + QFile::encodeName(QFileInfo(path).absoluteFilePath());
    // The WAV demuxer probes its first packets for a compressed stream carried as PCM (S/PDIF);
    // a small first packet keeps that probe short. Other demuxers ignore the option.
    AVDictionary *options = nullptr;
    av_dict_set(&options, "max_size", "1024", 0); // its smallest allowed value
    int r = avformat_open_input(&d.fmt, url.constData(), nullptr, &options);
    av_dict_free(&options);
    if (r < 0)
        return fail(QStringLiteral("“%1” is not a readable audio file (%2).").arg(name, avError(r)));

    auto findAudio = [&]() -> AVStream * {
        for (unsigned i = 0; i < d.fmt->nb_streams; ++i)
            if (d.fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO
                && d.fmt->streams[i]->codecpar->codec_id != AV_CODEC_ID_NONE)
                return d.fmt->streams[i];
        return nullptr;
    };
    d.stream = findAudio();
    // The headers of the accepted types name the codec and its format; probing the stream
    // (which reads and decodes ahead) is only needed when they do not. FLAC and MP3 leave the
    // format to the decoder, which finds it in the stream itself; raw ADTS needs the probe for
    // its packet durations.
    const auto needsProbe = [](const AVStream *st) {
        const AVCodecParameters *par = st->codecpar;
        return (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0) && par->codec_id != AV_CODEC_ID_FLAC
            && par->codec_id != AV_CODEC_ID_MP3;
    };
    if (!d.stream || needsProbe(d.stream)) {
        r = avformat_find_stream_info(d.fmt, nullptr);
        if (r < 0)
            return fail(QStringLiteral("“%1” is not a readable audio file (%2).").arg(name, avError(r)));
        d.stream = findAudio();
    }
    if (!d.stream)
        return fail(QStringLiteral("“%1” holds no audio.").arg(name));
    // The header has settled the format. Without this the WAV demuxer has every packet probed
    // again for a compressed stream hidden in PCM (S/PDIF), each time over all the data read
    // so far, which costs more than the rest of an analysis together.
    d.fmt->probesize = 32;
    for (unsigned i = 0; i < d.fmt->nb_streams; ++i)
        if (d.fmt->streams[i] != d.stream)
            d.fmt->streams[i]->discard = AVDISCARD_ALL;
    d.tb = d.stream->time_base;
    d.par = d.stream->codecpar;
    d.streamIndex = d.stream->index;

    const AVCodec *codec = avcodec_find_decoder(d.stream->codecpar->codec_id);
    if (!codec)
        return fail(QStringLiteral("“%1” uses an audio format that cannot be decoded.").arg(name));
    const AVCodecDescriptor *desc = avcodec_descriptor_get(codec->id);
    d.lossy = !(desc && (desc->props & AV_CODEC_PROP_LOSSLESS));
    d.codec = codec;
    d.pkt = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (!d.pkt || !d.frame)
        return fail(QStringLiteral("Out of memory opening “%1”.").arg(name));
    QString decoderError;
    if (!d.openDecoder(&decoderError))
        return fail(QStringLiteral("“%1” could not be decoded (%2).").arg(name, decoderError));

    const char *formatName = d.fmt->iformat->name;
    const bool mp3 = std::strcmp(formatName, "mp3") == 0 && d.stream->codecpar->codec_id == AV_CODEC_ID_MP3;
    // An mp3 whose info header counts its frames and records the encoder's delay and padding
    // has its length there: the frames a straight decode gives are frames × samples per frame
    // less both. Only when the header is the one the demuxer read (the same duration) and the
    // file holds all the bytes it counts (a cut file decodes fewer frames).
    long long taggedLength = -1;
    int taggedRate = 0;
    if (mp3 && d.stream->duration > 0) {
        if (const std::optional<Mp3InfoTag> tag = readMp3InfoTag(path);
            tag && tag->complete && tag->frames > 0
            && av_rescale_q(tag->frames, AVRational{tag->samplesPerFrame, tag->sampleRate}, d.tb) == d.stream->duration) {
            taggedLength = std::max(0LL, tag->frames * tag->samplesPerFrame - tag->delay - tag->padding);
            taggedRate = tag->sampleRate;
            d.scanPending = true;
        }
    }
    const bool packetScan = (std::strcmp(formatName, "mp3") == 0 && taggedLength < 0) || std::strcmp(formatName, "aac") == 0
        || d.stream->duration == AV_NOPTS_VALUE || d.stream->duration <= 0;
    int64_t scannedTs = 0;
    long long scannedSkip = 0;
    bool scanned = false;
    bool cafPackets = false;
    if (packetScan && std::strcmp(formatName, "caf") != 0) {
        d.scanPackets(&scannedTs, &scannedSkip);
        scanned = true;
        if (!d.seekToStart(error))
            return nullptr;
    } else if (std::strcmp(formatName, "caf") == 0) {
        const CafPacketTable table = readCafPacketTable(path); // none for constant-size packets
        if (table.validFrames >= 0) {
            d.leadTrim = table.primingFrames;
            d.length = table.validFrames;
            cafPackets = true;
        }
    }

    if (std::strcmp(formatName, "flac") == 0 && d.stream->codecpar->codec_id == AV_CODEC_ID_FLAC
        && d.stream->duration > 0 && !scanned) {
        auto frames = std::make_unique<FlacFrames>();
        if (frames->open(path, d.stream->codecpar->extradata, d.stream->codecpar->extradata_size,
                         d.stream->duration)) {
            d.flac = std::move(frames);
            d.flacPos = d.flac->dataStart();
        }
    }

    // The first frame gives the processing format (what the decoder really delivers) and the
    // timestamp of frame 0.
    d.rate = 0;
    d.channels = 0;
    QString err;
    r = d.decodeNext(&err);
    if (r < 0)
        return fail(QStringLiteral("“%1” could not be decoded (%2).").arg(name, err));
    if (r == 0) {
        // No frames at all: the format still comes from the header.
        d.rate = d.stream->codecpar->sample_rate;
        d.channels = d.stream->codecpar->ch_layout.nb_channels;
        if (d.rate <= 0 || d.channels <= 0)
            return fail(QStringLiteral("“%1” holds no decodable audio.").arg(name));
        d.buf.assign(size_t(d.channels), {});
        d.length = 0;
        return file;
    }

    if (std::strcmp(formatName, "wav") == 0)
        av_opt_set_int(d.fmt->priv_data, "max_size", 4096, 0); // the default packet size again
    if (taggedLength >= 0 && int(d.rate) != taggedRate) { // not the stream the header described
        taggedLength = -1;
        if (!d.seekToStart(&err))
            return fail(QStringLiteral("“%1” could not be decoded (%2).").arg(name, err));
        d.scanPackets(&scannedTs, &scannedSkip);
        scanned = true;
        if (!d.seekToStart(&err) || d.decodeNext(&err) < 0)
            return fail(QStringLiteral("“%1” could not be decoded (%2).").arg(name, err));
    }
    if (taggedLength >= 0) {
        d.length = taggedLength;
    } else if (scanned) {
        d.length = av_rescale_q(scannedTs, d.tb, AVRational{1, int(d.rate)}) - scannedSkip;
    } else if (d.length == 0 && d.stream->duration != AV_NOPTS_VALUE && d.stream->duration > 0) {
        d.length = av_rescale_q(d.stream->duration, d.tb, AVRational{1, int(d.rate)});
    } else if (d.length == 0 && d.stream->nb_frames > 0) {
        d.length = d.stream->nb_frames; // CAF with constant-size packets counts frames here
    }
    if (cafPackets) {
        // Writers that fill the packet table with whole packets (FFmpeg's) leave the true end to
        // the last packet, whose header says how many frames it holds: decode just that one.
        const int entries = avformat_index_get_entries_count(d.stream);
        const AVIndexEntry *last = entries > 0 ? avformat_index_get_entry(d.stream, entries - 1) : nullptr;
        if (last && d.originTs != AV_NOPTS_VALUE) {
            const long long lastFrame = av_rescale_q(last->timestamp - d.originTs, d.tb, AVRational{1, int(d.rate)}) - d.leadTrim;
            if (lastFrame <= 0 || d.seekTo(lastFrame, &err)) { // one packet: it is in buf already
                long long end = -1;
                int r2 = 1;
                if (d.bufLen > 0)
                    end = d.bufEnd();
                while ((r2 = d.decodeNext(&err)) == 1)
                    end = d.bufEnd();
                if (r2 == 0 && end > 0)
                    d.length = std::min(d.length, end);
            }
            if (!d.seekToStart(&err) || d.decodeNext(&err) < 0)
                return fail(QStringLiteral("“%1” could not be decoded (%2).").arg(name, err));
        }
    }
    d.length = std::max(0LL, d.length);
    return file;
}

long long AudioFile::length() const { return d->length; }
double AudioFile::sampleRate() const { return d->rate; }
int AudioFile::channelCount() const { return d->channels; }
long long AudioFile::framePosition() const { return d->position; }

void AudioFile::setFramePosition(long long frame)
{
    d->position = std::clamp(frame, 0LL, d->length);
}

long long AudioFile::read(long long frames, std::vector<std::vector<float>> &channels, QString *error)
{
    Impl &m = *d;
    channels.resize(size_t(m.channels));
    const long long want = std::max(0LL, std::min(frames, m.length - m.position));
    for (auto &ch : channels)
        ch.resize(size_t(want));
    if (want == 0)
        return 0;
    if (m.wav) {
        const long long got = m.wav->read(m.position, want, channels);
        if (got < 0) {
            if (error)
                *error = QStringLiteral("Could not read the file: ") + QString::fromLocal8Bit(std::strerror(errno));
            return -1;
        }
        for (auto &ch : channels)
            ch.resize(size_t(got));
        m.position += got;
        return got;
    }

    const long long pos = m.position;
    const bool inBuf = pos >= m.bufStart && pos < m.bufEnd();
    const bool contiguous = !m.placeByTs && pos >= m.bufEnd()
        && pos - m.bufEnd() <= (m.lossy ? kForwardLossy : kForwardLossless);
    if (!inBuf && !contiguous) {
        if (!m.seekTo(pos, error))
            return -1;
    }

    long long got = 0;
    while (got < want) {
        const long long at = m.position;
        if (at >= m.bufStart && at < m.bufEnd()) {
            const long long n = std::min(want - got, m.bufEnd() - at);
            const size_t off = size_t(at - m.bufStart);
            for (int c = 0; c < m.channels; ++c)
                std::copy_n(m.buf[size_t(c)].begin() + qsizetype(off), n, channels[size_t(c)].begin() + qsizetype(got));
            got += n;
            m.position += n;
            continue;
        }
        if (at < m.bufStart) {
            // The decoder went past the position (a seek landed late): start over.
            if (!m.seekToStart(error))
                return -1;
        }
        const int r = m.decodeNext(error);
        if (r == 0)
            break;
        if (r < 0) {
            if (r == -2 && m.seekToStart(error))
                continue;
            return -1;
        }
    }
    for (auto &ch : channels)
        ch.resize(size_t(got));
    return got;
}
