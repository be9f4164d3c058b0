#include "audio/AudioFile.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <cstring>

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
// - mp3 and ADTS: the header is an estimate or leaves out the encoder's end padding, so the
//   packets are scanned once at open: their durations minus the skip and discard the demuxer
//   attaches. No audio is decoded for this, and it fills the seek index, which mp3 seeks need
//   anyway; it reads the whole file, so these opens grow with the file's length.
// - CAF with a packet table: the table's valid frames, cut to what the last packet decodes
//   (writers that count whole packets there leave the true end to the last packet's header).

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

// FLAC frames straight from the file. A frame header is trusted only when its CRC-8 holds, its
// rate and sample size match the stream's, and the next header found after it continues the
// sample count (or it is the stream's last frame); the decoder's CRC-16 check catches the rest.
class FlacFrames {
public:
    struct Frame {
        long long sample = 0; // first sample
        int blocksize = 0;
        int64_t next = 0; // byte position of the next frame
        QByteArray bytes;
    };

    bool open(const QString &path, const uint8_t *info, int infoSize, long long total)
    {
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
        m_file.setFileName(path);
        if (!m_file.open(QIODevice::ReadOnly))
            return false;
        m_size = m_file.size();
        // The frames start after "fLaC" and its metadata blocks (after an ID3v2 tag, if any).
        int64_t dataStart = 0;
        char head[10];
        if (m_file.read(head, 10) != 10)
            return false;
        if (std::memcmp(head, "ID3", 3) == 0)
            dataStart = 10 + ((head[6] & 0x7F) << 21 | (head[7] & 0x7F) << 14 | (head[8] & 0x7F) << 7 | (head[9] & 0x7F));
        if (!m_file.seek(dataStart) || m_file.read(head, 4) != 4 || std::memcmp(head, "fLaC", 4) != 0)
            return false;
        dataStart += 4;
        for (bool last = false; !last;) {
            unsigned char block[4];
            if (!m_file.seek(dataStart) || m_file.read(reinterpret_cast<char *>(block), 4) != 4)
                return false;
            last = block[0] & 0x80;
            dataStart += 4 + ((block[1] << 16) | (block[2] << 8) | block[3]);
        }
        m_dataStart = dataStart;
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
        out->bytes = QByteArray(reinterpret_cast<const char *>(at(pos)), qsizetype(next - pos));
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
        if (m_bufPos >= 0 && pos >= m_bufPos && pos + len <= m_bufPos + m_buf.size())
            return true;
        if (m_bufPos >= 0 && pos >= m_bufPos && pos < m_bufPos + m_buf.size() && m_bufPos + m_buf.size() >= m_size)
            return true; // the buffer already runs to the end of the file
        if (!m_file.seek(pos))
            return false;
        m_buf = m_file.read(std::max<int64_t>(len, m_chunk));
        m_bufPos = pos;
        return !m_buf.isEmpty();
    }
    const uint8_t *at(int64_t pos) const { return reinterpret_cast<const uint8_t *>(m_buf.constData()) + (pos - m_bufPos); }
    int64_t availableAt(int64_t pos) const { return m_bufPos + m_buf.size() - pos; }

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

    QFile m_file;
    QByteArray m_buf;
    int64_t m_bufPos = -1;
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

    // FLAC is read frame by frame by FlacFrames, not FFmpeg's demuxer: its parser confirms
    // every frame by reading ten more ahead and its seek is a binary search through that parser,
    // together costing more than everything else an analysis does.
    std::unique_ptr<FlacFrames> flac;
    int64_t flacPos = 0; // byte position of the next frame to decode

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
        if (!swr || swrFormat != frame->format || swrRate != frame->sample_rate
            || av_channel_layout_compare(&swrLayout, &frame->ch_layout) != 0) {
            swr_free(&swr);
            AVChannelLayout outLayout;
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
            if (r == AVERROR_EOF || (r < 0 && avio_feof(fmt->pb))) {
                flushed = true;
                avcodec_send_packet(dec, nullptr);
                continue;
            }
            if (r < 0) {
                if (error)
                    *error = QStringLiteral("Could not read the file: ") + avError(r);
                return -1;
            }
            if (pkt->stream_index != stream->index) {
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
        avcodec_parameters_to_context(dec, stream->codecpar);
        // Without it the decoder cannot apply the skip-samples side data and every mp3
        // position is off by the encoder delay.
        dec->pkt_timebase = stream->time_base;
        dec->thread_count = 1;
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
        int r = av_new_packet(pkt, int(f.bytes.size()));
        if (r < 0)
            return r;
        std::memcpy(pkt->data, f.bytes.constData(), size_t(f.bytes.size()));
        pkt->stream_index = stream->index;
        pkt->pts = pkt->dts = av_rescale_q(f.sample, AVRational{1, int(rate > 0 ? rate : flac->sampleRate())}, tb);
        pkt->duration = av_rescale_q(f.blocksize, AVRational{1, int(rate > 0 ? rate : flac->sampleRate())}, tb);
        pkt->pos = flacPos;
        flacPos = f.next;
        return 0;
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
    const bool packetScan = std::strcmp(formatName, "mp3") == 0 || std::strcmp(formatName, "aac") == 0
        || d.stream->duration == AV_NOPTS_VALUE || d.stream->duration <= 0;
    int64_t scannedTs = 0;
    long long scannedSkip = 0;
    bool scanned = false;
    bool cafPackets = false;
    if (packetScan && std::strcmp(formatName, "caf") != 0) {
        while (av_read_frame(d.fmt, d.pkt) >= 0) {
            if (d.pkt->stream_index == d.stream->index) {
                if (d.firstPacketTs == AV_NOPTS_VALUE)
                    d.firstPacketTs = d.pkt->pts != AV_NOPTS_VALUE ? d.pkt->pts : d.pkt->dts;
                if (d.pkt->pos >= 0)
                    d.packets.push_back({d.pkt->pos, scannedTs});
                scannedTs += d.pkt->duration;
                size_t size = 0;
                const uint8_t *side = av_packet_get_side_data(d.pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
                if (side && size >= 8)
                    scannedSkip += qFromLittleEndian<quint32>(side) + qFromLittleEndian<quint32>(side + 4);
            }
            av_packet_unref(d.pkt);
        }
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
            // A frame cut at a false sync would otherwise decode into noise.
            d.dec->err_recognition |= AV_EF_CRCCHECK;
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
    if (scanned) {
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
