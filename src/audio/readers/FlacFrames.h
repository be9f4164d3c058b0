#pragma once
// FLAC frames straight from the file, handed to FFmpeg's decoder as packets: FFmpeg's parser
// confirms every frame by reading ten more ahead and its seek is a binary search through that
// parser, together costing more than everything else an analysis does.
//
// A frame header is trusted only when its CRC-8 holds, its rate and sample size match the
// stream's, and the next header found after it continues the sample count (or it is the
// stream's last frame). A false sync inside a frame would have to pass all of these; the
// decoder also checks every frame's CRC-16.

#include "audio/readers/FileHandle.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace AudioReaders {

class FlacFrames {
public:
    struct Frame {
        long long sample = 0; // first sample
        int blocksize = 0;
        int64_t next = 0; // byte position of the next frame
        const uint8_t *data = nullptr; // the frame's bytes, valid until the next call
        int size = 0;
    };

    // info and total come from FFmpeg's demuxer; without them, from the file's STREAMINFO.
    bool open(const QString &path, const uint8_t *info = nullptr, int infoSize = 0, long long total = 0);

    // The STREAMINFO block (the decoder's extradata) and the total frames.
    const uint8_t *streamInfo() const { return m_haveInfo ? m_info : nullptr; }
    long long total() const { return m_total; }
    int64_t dataStart() const { return m_dataStart; }
    int sampleRate() const { return m_rate; }

    bool frameAt(int64_t pos, Frame *out);
    // The position and first sample of the frame holding target.
    bool locate(long long target, int64_t *pos, long long *sample);

private:
    struct Header {
        long long sample = 0;
        int blocksize = 0;
    };

    bool load(int64_t pos, int64_t len);
    const uint8_t *at(int64_t pos) const { return m_buf.data() + (pos - m_bufPos); }
    int64_t availableAt(int64_t pos) const { return m_bufPos + m_bufLen - pos; }
    static uint8_t crc8(const uint8_t *p, int n);
    bool header(int64_t pos, Header *h);
    bool confirmed(int64_t pos, const Header &h, int64_t *next);
    bool firstFrameFrom(int64_t from, int64_t *where, Header *h);

    FileHandle m_file;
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

} // namespace AudioReaders
