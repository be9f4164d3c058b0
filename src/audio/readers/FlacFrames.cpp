/*
 * Finds FLAC frame boundaries directly in the file, so that a position or a sample number leads to
 * one complete frame. Opening reads the stream parameters that header parsing depends on, so it
 * has to succeed first. A frame start is accepted when its header parses with a matching CRC and a
 * header with the expected next sample follows, or when it is the last frame. Reads share one
 * buffer that load refills, so pointers into it last only until the next refill.
 */
#include "audio/readers/FlacFrames.h"

#include <algorithm>
#include <cstring>

namespace AudioReaders {

bool FlacFrames::open(const QString &path, const uint8_t *info, int infoSize, long long total)
{
    if (!m_file.open(path))
        return false;
    m_size = m_file.size();
    // The frames start after "fLaC" and its metadata blocks (after an ID3v2 tag, if any).
    int64_t dataStart = 0;
    unsigned char head[10];
    if (m_file.readAt(head, 10, 0) != 10)
        return false;
    // The tag size has seven bits per byte, excluding the 10-byte tag header: size bytes 0, 0, 2,
    // 1 give 257, so dataStart becomes 267.
    if (std::memcmp(head, "ID3", 3) == 0)
        dataStart = 10 + ((head[6] & 0x7F) << 21 | (head[7] & 0x7F) << 14 | (head[8] & 0x7F) << 7 | (head[9] & 0x7F));
    if (m_file.readAt(head, 4, dataStart) != 4 || std::memcmp(head, "fLaC", 4) != 0)
        return false;
    dataStart += 4;
    // Each block has a 4-byte header whose top bit marks the last one; the walk ends on the first
    // byte after the metadata.
    for (bool last = false, first = true; !last; first = false) {
        unsigned char block[4];
        if (m_file.readAt(block, 4, dataStart) != 4)
            return false;
        last = block[0] & 0x80;
        const int type = block[0] & 0x7F;
        const int len = (block[1] << 16) | (block[2] << 8) | block[3];
        if (first && type == 0 && len == 34 && m_file.readAt(m_info, 34, dataStart + 4) == 34)
            m_haveInfo = true;
        dataStart += 4 + len;
    }
    m_dataStart = dataStart;
    // The caller's info and total take precedence; the file's own STREAMINFO is used only when
    // info is null.
    if (!info && m_haveInfo) {
        info = m_info;
        infoSize = 34;
        // The sample count is 36 bits wide: the low four bits of byte 13, then bytes 14 to 17.
        total = (int64_t(m_info[13] & 0x0F) << 32) | (int64_t(m_info[14]) << 24) | (m_info[15] << 16) | (m_info[16] << 8) | m_info[17];
    }
    // A total of zero is refused because locate divides by it and confirmed needs it to recognise
    // the last frame.
    if (!info || infoSize < 18 || total <= 0)
        return false;
    m_minBlock = (info[0] << 8) | info[1];
    m_maxBlock = (info[2] << 8) | info[3];
    m_maxFrame = (info[7] << 16) | (info[8] << 8) | info[9];
    // The rate is 20 bits: bytes 0x0A, 0xC4, 0x42 give 40960 + 3136 + 4 = 44100.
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
    // Both codes must be stored before header is called, since it rejects frames that differ from
    // them.
    m_rateCode = p[2] & 0x0F;
    m_bitsCode = (p[3] >> 1) & 0x07;
    Header h;
    return header(dataStart, &h) && h.sample == 0 && confirmed(dataStart, h, nullptr);
}

bool FlacFrames::frameAt(int64_t pos, Frame *out)
{
    Header h;
    int64_t next = 0;
    if (pos >= m_size || !header(pos, &h) || !confirmed(pos, h, &next))
        return false;
    // Confirming may have moved the buffer past pos, so the whole frame is loaded again. out->data
    // points into that buffer and is valid until a later load refills it.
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
bool FlacFrames::locate(long long target, int64_t *pos, long long *sample)
{
    // The average density turns a sample distance into a byte distance. Compression varies, so it
    // gives only a first guess, started two maximum frames early because walking forward is
    // simpler than backing up.
    const double bytesPerSample = double(m_size - m_dataStart) / double(m_total);
    const int64_t margin = 2 * int64_t(m_maxFrame > 0 ? m_maxFrame : 16384);
    int64_t guess = m_dataStart + int64_t(double(target) * bytesPerSample) - margin;
    for (int attempt = 0; attempt < 12; ++attempt) {
        guess = std::clamp<int64_t>(guess, m_dataStart, std::max<int64_t>(m_dataStart, m_size - 1));
        int64_t at = 0;
        Header h;
        if (!firstFrameFrom(guess, &at, &h)) {
            // At the first frame there is nothing earlier to try.
            if (guess == m_dataStart)
                return false;
            guess -= margin * 4;
            continue;
        }
        if (h.sample > target) {
            if (at == m_dataStart)
                return false;
            // Overshot: step back by half as much again plus the margin. At 2 bytes per sample,
            // 10000 samples too far and a margin of 28000, that is 58000 bytes.
            guess -= int64_t(double(h.sample - target) * bytesPerSample * 1.5) + margin;
            continue;
        }
        // Walk the frames up to the one holding target; jump again when it is far.
        for (int step = 0; step < 48; ++step) {
            int64_t next = 0;
            if (!confirmed(at, h, &next))
                return false;
            // A frame holds samples from h.sample up to, but excluding, h.sample + h.blocksize.
            // The last frame is also taken for a target beyond it.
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
        // Jumping only 90% of the estimated distance makes it likelier to land before the target.
        guess = at + int64_t(double(target - h.sample) * bytesPerSample * 0.9);
    }
    return false;
}

// Makes bytes [pos, pos + len) (as far as the file has them) available at at(pos).
bool FlacFrames::load(int64_t pos, int64_t len)
{
    if (m_bufPos >= 0 && pos >= m_bufPos && pos + len <= m_bufPos + m_bufLen)
        return true;
    if (m_bufPos >= 0 && pos >= m_bufPos && pos < m_bufPos + m_bufLen && m_bufPos + m_bufLen >= m_size)
        return true; // the buffer already runs to the end of the file
    // Reads at least m_chunk, so nearby requests hit the buffer, but never past the end of the
    // file. The result may be shorter than len, which is why callers check availableAt.
    const size_t want = size_t(std::min<int64_t>(std::max<int64_t>(len, m_chunk), std::max<int64_t>(0, m_size - pos)));
    if (m_buf.size() < want)
        m_buf.resize(want);
    // Marked empty before reading, so a failed read cannot leave old bytes under a new position.
    m_bufPos = -1;
    m_bufLen = 0;
    const size_t have = m_file.readFully(m_buf.data(), want, pos);
    if (have == 0)
        return false;
    m_bufPos = pos;
    m_bufLen = int64_t(have);
    return true;
}

// Bitwise CRC-8, high bit first, polynomial 0x07, starting from zero: the single byte 0x01 gives
// 0x07.
uint8_t FlacFrames::crc8(const uint8_t *p, int n)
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
bool FlacFrames::header(int64_t pos, Header *h)
{
    // Sixteen bytes hold the longest header: 4 fixed, 7 for the number, 2 for block size, 2 for
    // rate and 1 CRC.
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
    // The number is coded like UTF-8, with the leading byte telling how many bytes follow: 0xC4
    // 0x80 gives 4 * 64 + 0 = 256.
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
    // These rate codes store the rate in extra bytes, skipped here but still covered by the CRC.
    if (m_rateCode == 12) i += 1;
    else if (m_rateCode == 13 || m_rateCode == 14) i += 2;
    if (i >= avail || crc8(p, i) != p[i])
        return false;
    // Variable streams store the sample number itself, fixed ones a frame number: frame 256 with
    // blocks of 4096 starts at sample 1048576.
    h->sample = variable ? (long long)num : (long long)num * m_maxBlock;
    h->blocksize = blocksize;
    return h->sample < m_total;
}

// Whether the header at pos is followed by its successor (or ends the stream); *next is
// where the successor starts (the end of the file for the last frame).
bool FlacFrames::confirmed(int64_t pos, const Header &h, int64_t *next)
{
    // Sync bytes can occur inside compressed data, so only a header starting at exactly this
    // sample counts as the successor.
    const long long want = h.sample + h.blocksize;
    const int64_t limit = std::min<int64_t>(m_size, pos + (m_maxFrame > 0 ? int64_t(m_maxFrame) + 64 : (1 << 20)));
    if (!load(pos, limit - pos))
        return false;
    for (int64_t q = pos + 2; q < limit; ++q) {
        if ((q < m_bufPos || availableAt(q) < 2) && !load(q, m_chunk))
            break;
        // One byte is held back so that hit[1] is always readable.
        const int64_t n = std::min<int64_t>(availableAt(q) - 1, limit - q);
        if (n <= 0)
            break;
        const uint8_t *hit = static_cast<const uint8_t *>(std::memchr(at(q), 0xFF, size_t(n)));
        if (!hit) {
            // With the loop's ++q this lands on the held-back byte, which may be the first half of
            // a sync code.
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
bool FlacFrames::firstFrameFrom(int64_t from, int64_t *where, Header *h)
{
    const int64_t limit = std::min<int64_t>(m_size - 1, from + int64_t(m_maxFrame > 0 ? m_maxFrame : 65536) * 4 + 65536);
    for (int64_t q = from; q < limit; ++q) {
        // Confirming a rejected candidate can move the buffer beyond q, so the bytes at q may need
        // loading again.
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
        // *h is overwritten by each candidate whose header gets parsed, so it is meaningful only
        // when this returns true.
        if ((hit[1] & 0xFE) == 0xF8 && header(q, h) && confirmed(q, *h, nullptr)) {
            *where = q;
            return true;
        }
    }
    return false;
}

} // namespace AudioReaders
