#include "audio/readers/FFmpegReader.h"

#include "audio/readers/FlacFrames.h"
#include "audio/readers/Mp3InfoTag.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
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

namespace AudioReaders {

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

// FFmpeg decodes, and demuxes unless FlacFrames finds the frames.
class FFmpegReader final : public AudioReader {
public:
    ~FFmpegReader() override
    {
        swr_free(&swr);
        av_channel_layout_uninit(&swrLayout);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
        avcodec_parameters_free(&ownPar);
    }

    static Result<std::unique_ptr<AudioReader>> open(const QString &path);
    static Result<std::unique_ptr<AudioReader>> openFlac(std::unique_ptr<FlacFrames> frames, const QString &path);

    double sampleRate() const override { return rate; }
    int channelCount() const override { return channels; }
    long long length() const override { return frameCount; }
    Result<long long> read(long long from, long long n, Channels &out) override;

private:
    enum class Decoded {
        Frame,        // buf holds the next frame
        EndOfStream,
        Unplaceable,  // a frame after a seek has no timestamp: decode from the start instead
    };
    static bool failed(const Result<Decoded> &r) { return !r || *r == Decoded::Unplaceable; }

    Result<> openStream(const QString &path, const QString &name);
    Result<> cutToLastPacket();
    void cutToDecodable();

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
    long long frameCount = 0;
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

    // FLAC's frames come from FlacFrames instead of the demuxer.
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

    long long bufEnd() const { return bufStart + bufLen; }

    Result<> convert()
    {
        const int n = frame->nb_samples;
        for (auto &ch : buf)
            ch.resize(size_t(std::max(0, n)));
        if (n <= 0)
            return {};
        const int inCh = frame->ch_layout.nb_channels;
        if (frame->format == AV_SAMPLE_FMT_FLTP && inCh == channels && frame->sample_rate == int(rate)) {
            for (int c = 0; c < channels; ++c)
                std::memcpy(buf[size_t(c)].data(), frame->extended_data[c], size_t(n) * sizeof(float));
            return {};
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
                return {};
            case AV_SAMPLE_FMT_S16P:
                for (int c = 0; c < channels; ++c) {
                    const int16_t *in = reinterpret_cast<const int16_t *>(data[c]);
                    float *out = buf[size_t(c)].data();
                    for (int i = 0; i < n; ++i)
                        out[i] = float(in[i]) * (1.0f / (1 << 15));
                }
                return {};
            case AV_SAMPLE_FMT_S32:
                fill([&](int c, int i) { return float(reinterpret_cast<const int32_t *>(data[0])[i * inCh + c]) * (1.0f / (1U << 31)); });
                return {};
            case AV_SAMPLE_FMT_S32P:
                for (int c = 0; c < channels; ++c) {
                    const int32_t *in = reinterpret_cast<const int32_t *>(data[c]);
                    float *out = buf[size_t(c)].data();
                    for (int i = 0; i < n; ++i)
                        out[i] = float(in[i]) * (1.0f / (1U << 31));
                }
                return {};
            case AV_SAMPLE_FMT_FLT:
                fill([&](int c, int i) { return reinterpret_cast<const float *>(data[0])[i * inCh + c]; });
                return {};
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
                return Failure(QStringLiteral("Unsupported sample format: ") + avError(r));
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
            return Failure(QStringLiteral("Could not convert samples: ") + avError(got));
        }
        for (auto &ch : buf)
            ch.resize(size_t(got));
        return {};
    }

    // Decodes the next frame into buf.
    Result<Decoded> decodeNext()
    {
        for (;;) {
            if (ended)
                return Decoded::EndOfStream;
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
                        return Failure(QStringLiteral("The audio has no sample rate or channels"));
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
                        return Decoded::Unplaceable;
                    }
                    pos = av_rescale_q_rnd(ts - originTs, tb, AVRational{1, int(rate)}, AV_ROUND_NEAR_INF) - leadTrim;
                }
                placeByTs = false;
                const Result<> converted = convert();
                av_frame_unref(frame);
                if (!converted)
                    return converted.failure();
                bufStart = pos;
                bufLen = qsizetype(buf.empty() ? 0 : buf[0].size());
                nextPos = bufEnd();
                return Decoded::Frame;
            }
            if (r == AVERROR_EOF) {
                ended = true;
                return Decoded::EndOfStream;
            }
            if (r != AVERROR(EAGAIN)) {
                return Failure(QStringLiteral("Could not decode the audio: ") + avError(r));
            }
            if (flushed) { // cannot happen: a flushed decoder ends with AVERROR_EOF
                ended = true;
                return Decoded::EndOfStream;
            }
            r = flac ? nextFlacPacket() : av_read_frame(fmt, pkt);
            if (r == AVERROR_EOF || (r < 0 && fmt && avio_feof(fmt->pb))) {
                flushed = true;
                avcodec_send_packet(dec, nullptr);
                continue;
            }
            if (r < 0) {
                return Failure(QStringLiteral("Could not read the file: ") + avError(r));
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
                return Failure(QStringLiteral("Could not decode the audio: ") + avError(r));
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
    Result<> openDecoder()
    {
        avcodec_free_context(&dec);
        dec = avcodec_alloc_context3(codec);
        if (!dec) {
            return Failure(QStringLiteral("Out of memory"));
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
        if (r < 0)
            return Failure(avError(r));
        return {};
    }

    // Back to the very first packet, as a straight decode begins.
    Result<> seekToStart()
    {
        resetDecoder();
        if (lossy) {
            if (Result<> opened = openDecoder(); !opened)
                return opened;
        }
        nextPos = -leadTrim;
        placeByTs = false;
        if (flac) {
            flacPos = flac->dataStart();
            return {};
        }
        if (byteSeek) {
            const int r = packets.empty() ? -1 : av_seek_frame(fmt, -1, packets.front().pos, AVSEEK_FLAG_BYTE);
            if (r < 0)
                return Failure(QStringLiteral("Could not seek in the file: ") + avError(r));
            return {};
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
        if (r < 0)
            return Failure(QStringLiteral("Could not seek in the file: ") + avError(r));
        return {};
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
    Result<> seekTo(long long target)
    {
        if (flac) {
            long long sample = 0;
            int64_t pos = 0;
            if (!flac->locate(target, &pos, &sample))
                return Failure(QStringLiteral("Could not find the position in the FLAC stream"));
            resetDecoder();
            flacPos = pos;
            nextPos = sample - leadTrim;
            placeByTs = false;
            return {};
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
                    return {};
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
                const Result<Decoded> r = decodeNext();
                if (!r)
                    return r.failure();
                if (*r == Decoded::Frame && bufStart <= target)
                    return {};
                if (*r == Decoded::EndOfStream)
                    return {}; // past the end: reads give 0
                // Unplaceable, or landed after the target: decode from the start.
            }
        }
        return seekToStart();
    }
};

} // namespace

namespace {
// No audio file needs a single block this large; a damaged header can ask for gigabytes (a WAV
// INFO subchunk that claims 1.6 GB is allocated and zeroed at open), and with analysis on every
// core a few such files would exhaust the memory. Such a request fails the open instead.
constexpr size_t kMaxFFmpegBlock = 64u << 20;

void configureFFmpeg()
{
    static const bool configured = [] {
        av_log_set_level(AV_LOG_QUIET); // failures reach the caller as error texts
        av_max_alloc(kMaxFFmpegBlock);
        return true;
    }();
    Q_UNUSED(configured);
}

Failure undecodable(const QString &name, const QString &why)
{
    return Failure(QStringLiteral("“%1” could not be decoded (%2).").arg(name, why));
}
} // namespace

// FlacFrames reads the container, FFmpeg only decodes. (A channel layout named in a comment,
// which only FFmpeg's demuxer reads, would not change the order of the samples.)
Result<std::unique_ptr<AudioReader>> FFmpegReader::openFlac(std::unique_ptr<FlacFrames> frames, const QString &path)
{
    configureFFmpeg();
    const QString name = QFileInfo(path).fileName();
    auto reader = std::make_unique<FFmpegReader>();
    FFmpegReader &d = *reader;
    d.ownPar = avcodec_parameters_alloc();
    d.pkt = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (!d.ownPar || !d.pkt || !d.frame)
        return Failure(QStringLiteral("Out of memory opening “%1”.").arg(name));
    // What FFmpeg's demuxer gives the decoder: STREAMINFO as extradata and the rate.
    d.ownPar->codec_type = AVMEDIA_TYPE_AUDIO;
    d.ownPar->codec_id = AV_CODEC_ID_FLAC;
    d.ownPar->sample_rate = frames->sampleRate();
    d.ownPar->extradata = static_cast<uint8_t *>(av_mallocz(34 + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!d.ownPar->extradata)
        return Failure(QStringLiteral("Out of memory opening “%1”.").arg(name));
    std::memcpy(d.ownPar->extradata, frames->streamInfo(), 34);
    d.ownPar->extradata_size = 34;
    d.par = d.ownPar;
    d.tb = AVRational{1, frames->sampleRate()};
    d.codec = avcodec_find_decoder(AV_CODEC_ID_FLAC);
    d.lossy = false;
    if (!d.codec)
        return undecodable(name, QString());
    if (const Result<> decoder = d.openDecoder(); !decoder)
        return undecodable(name, decoder.error());
    d.flacPos = frames->dataStart();
    const long long total = frames->total();
    d.flac = std::move(frames);
    const Result<Decoded> r = d.decodeNext(); // the format and frame 0, as in open
    if (failed(r))
        return undecodable(name, r.error());
    if (*r == Decoded::EndOfStream)
        return Failure(QStringLiteral("“%1” holds no decodable audio.").arg(name));
    d.frameCount = total;
    d.cutToDecodable();
    return std::unique_ptr<AudioReader>(std::move(reader));
}

// Opens the demuxer, picks the audio stream and opens its decoder.
Result<> FFmpegReader::openStream(const QString &path, const QString &name)
{
    // "file:" keeps a path with a colon from being taken for a protocol.
    const QByteArray url = QByteArrayLiteral("file:") + QFile::encodeName(QFileInfo(path).absoluteFilePath());
    // The WAV demuxer probes its first packets for a compressed stream carried as PCM (S/PDIF);
    // a small first packet keeps that probe short. Other demuxers ignore the option.
    AVDictionary *options = nullptr;
    av_dict_set(&options, "max_size", "1024", 0); // its smallest allowed value
    int r = avformat_open_input(&fmt, url.constData(), nullptr, &options);
    av_dict_free(&options);
    if (r < 0)
        return Failure(QStringLiteral("“%1” is not a readable audio file (%2).").arg(name, avError(r)));

    auto findAudio = [&]() -> AVStream * {
        for (unsigned i = 0; i < fmt->nb_streams; ++i)
            if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO
                && fmt->streams[i]->codecpar->codec_id != AV_CODEC_ID_NONE)
                return fmt->streams[i];
        return nullptr;
    };
    stream = findAudio();
    // The headers of the accepted types name the codec and its format; probing the stream
    // (which reads and decodes ahead) is only needed when they do not. FLAC and MP3 leave the
    // format to the decoder, which finds it in the stream itself; raw ADTS needs the probe for
    // its packet durations.
    const auto needsProbe = [](const AVStream *st) {
        const AVCodecParameters *par = st->codecpar;
        return (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0) && par->codec_id != AV_CODEC_ID_FLAC
            && par->codec_id != AV_CODEC_ID_MP3;
    };
    if (!stream || needsProbe(stream)) {
        r = avformat_find_stream_info(fmt, nullptr);
        if (r < 0)
            return Failure(QStringLiteral("“%1” is not a readable audio file (%2).").arg(name, avError(r)));
        stream = findAudio();
    }
    if (!stream)
        return Failure(QStringLiteral("“%1” holds no audio.").arg(name));
    // The header has settled the format. Without this the WAV demuxer has every packet probed
    // again for a compressed stream hidden in PCM (S/PDIF), each time over all the data read
    // so far, which costs more than the rest of an analysis together.
    fmt->probesize = 32;
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (fmt->streams[i] != stream)
            fmt->streams[i]->discard = AVDISCARD_ALL;
    tb = stream->time_base;
    par = stream->codecpar;
    streamIndex = stream->index;

    codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return Failure(QStringLiteral("“%1” uses an audio format that cannot be decoded.").arg(name));
    const AVCodecDescriptor *desc = avcodec_descriptor_get(codec->id);
    lossy = !(desc && (desc->props & AV_CODEC_PROP_LOSSLESS));
    pkt = av_packet_alloc();
    frame = av_frame_alloc();
    if (!pkt || !frame)
        return Failure(QStringLiteral("Out of memory opening “%1”.").arg(name));
    if (const Result<> decoder = openDecoder(); !decoder)
        return undecodable(name, decoder.error());
    return {};
}

// CAF writers that fill the packet table with whole packets (FFmpeg's) leave the true end to the
// last packet, whose header says how many frames it holds: decode just that one, then return to
// the start.
Result<> FFmpegReader::cutToLastPacket()
{
    const int entries = avformat_index_get_entries_count(stream);
    const AVIndexEntry *last = entries > 0 ? avformat_index_get_entry(stream, entries - 1) : nullptr;
    if (last && originTs != AV_NOPTS_VALUE) {
        const long long lastFrame = av_rescale_q(last->timestamp - originTs, tb, AVRational{1, int(rate)}) - leadTrim;
        if (lastFrame <= 0 || seekTo(lastFrame).ok()) { // one packet: it is in buf already
            long long end = -1;
            Result<Decoded> r2 = Decoded::Frame;
            if (bufLen > 0)
                end = bufEnd();
            while ((r2 = decodeNext()) && *r2 == Decoded::Frame)
                end = bufEnd();
            if (r2 && *r2 == Decoded::EndOfStream && end > 0)
                frameCount = std::min(frameCount, end);
        }
        if (Result<> start = seekToStart(); !start)
            return start;
        if (const Result<Decoded> first = decodeNext(); failed(first))
            return Failure(first.error());
    }
    return {};
}

Result<std::unique_ptr<AudioReader>> FFmpegReader::open(const QString &path)
{
    configureFFmpeg();
    const QString name = QFileInfo(path).fileName();
    auto reader = std::make_unique<FFmpegReader>();
    FFmpegReader &d = *reader;
    if (const Result<> opened = d.openStream(path, name); !opened)
        return opened.failure();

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
        if (const Result<> start = d.seekToStart(); !start)
            return start.failure();
    } else if (std::strcmp(formatName, "caf") == 0) {
        const CafPacketTable table = readCafPacketTable(path); // none for constant-size packets
        if (table.validFrames >= 0) {
            d.leadTrim = table.primingFrames;
            d.frameCount = table.validFrames;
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
    const Result<Decoded> first = d.decodeNext();
    if (failed(first))
        return undecodable(name, first.error());
    if (*first == Decoded::EndOfStream) {
        // No frames at all: the format still comes from the header.
        d.rate = d.stream->codecpar->sample_rate;
        d.channels = d.stream->codecpar->ch_layout.nb_channels;
        if (d.rate <= 0 || d.channels <= 0)
            return Failure(QStringLiteral("“%1” holds no decodable audio.").arg(name));
        d.buf.assign(size_t(d.channels), {});
        d.frameCount = 0;
        return std::unique_ptr<AudioReader>(std::move(reader));
    }

    if (std::strcmp(formatName, "wav") == 0)
        av_opt_set_int(d.fmt->priv_data, "max_size", 4096, 0); // the default packet size again
    if (taggedLength >= 0 && int(d.rate) != taggedRate) { // not the stream the header described
        taggedLength = -1;
        if (const Result<> start = d.seekToStart(); !start)
            return undecodable(name, start.error());
        d.scanPackets(&scannedTs, &scannedSkip);
        scanned = true;
        if (const Result<> start = d.seekToStart(); !start)
            return undecodable(name, start.error());
        if (const Result<Decoded> again = d.decodeNext(); failed(again))
            return undecodable(name, again.error());
    }
    if (taggedLength >= 0) {
        d.frameCount = taggedLength;
    } else if (scanned) {
        d.frameCount = av_rescale_q(scannedTs, d.tb, AVRational{1, int(d.rate)}) - scannedSkip;
    } else if (d.frameCount == 0 && d.stream->duration != AV_NOPTS_VALUE && d.stream->duration > 0) {
        d.frameCount = av_rescale_q(d.stream->duration, d.tb, AVRational{1, int(d.rate)});
    } else if (d.frameCount == 0 && d.stream->nb_frames > 0) {
        d.frameCount = d.stream->nb_frames; // CAF with constant-size packets counts frames here
    }
    if (cafPackets) {
        if (const Result<> cut = d.cutToLastPacket(); !cut)
            return undecodable(name, cut.error());
    }
    d.frameCount = std::max(0LL, d.frameCount);
    // The headers of these count the frames the writer meant to write; WAV, mp3 and ADTS
    // lengths already come from what is in the file.
    if (std::strcmp(formatName, "flac") == 0 || std::strcmp(formatName, "aiff") == 0 || std::strcmp(formatName, "caf") == 0
        || std::strncmp(formatName, "mov,", 4) == 0)
        d.cutToDecodable();
    return std::unique_ptr<AudioReader>(std::move(reader));
}

// A file cut short (a partial copy, a failing drive) holds fewer frames than its header
// counts; the frames that decode are its length, so that every reader of the file places its
// reads over audio that is there. One read checks the end; only a file whose end does not
// decode is searched, by halving, for its last frame that does.
void FFmpegReader::cutToDecodable()
{
    if (frameCount <= 0)
        return;
    Channels scratch(size_t(channels), std::vector<float>(1));
    const auto decodes = [&](long long f) {
        return read(f, 1, scratch).valueOr(-1) == 1;
    };
    if (decodes(frameCount - 1) || !decodes(0))
        return;
    long long good = 0, bad = frameCount - 1;
    while (bad - good > 1) {
        const long long mid = good + (bad - good) / 2;
        (decodes(mid) ? good : bad) = mid;
    }
    frameCount = good + 1;
}

Result<long long> FFmpegReader::read(long long from, long long want, Channels &out)
{
    const bool inBuf = from >= bufStart && from < bufEnd();
    const bool contiguous = !placeByTs && from >= bufEnd() && from - bufEnd() <= (lossy ? kForwardLossy : kForwardLossless);
    if (!inBuf && !contiguous) {
        if (const Result<> sought = seekTo(from); !sought)
            return sought.failure();
    }

    long long got = 0;
    while (got < want) {
        const long long at = from + got;
        if (at >= bufStart && at < bufEnd()) {
            const long long n = std::min(want - got, bufEnd() - at);
            const size_t off = size_t(at - bufStart);
            for (int c = 0; c < channels; ++c)
                std::copy_n(buf[size_t(c)].begin() + qsizetype(off), n, out[size_t(c)].begin() + qsizetype(got));
            got += n;
            continue;
        }
        if (at < bufStart) {
            // The decoder went past the position (a seek landed late): start over.
            if (const Result<> start = seekToStart(); !start)
                return start.failure();
        }
        const Result<Decoded> r = decodeNext();
        if (!r)
            return r.failure();
        if (*r == Decoded::EndOfStream)
            break;
        if (*r == Decoded::Unplaceable) {
            if (const Result<> start = seekToStart(); !start)
                return start.failure();
        }
    }
    return got;
}

Result<std::unique_ptr<AudioReader>> openWithFFmpeg(const QString &path)
{
    return FFmpegReader::open(path);
}

Result<std::unique_ptr<AudioReader>> openFlac(std::unique_ptr<FlacFrames> frames, const QString &path)
{
    return FFmpegReader::openFlac(std::move(frames), path);
}

} // namespace AudioReaders
