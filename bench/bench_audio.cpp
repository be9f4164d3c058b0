// Files per second for feature analysis and waveform extraction on 10-second and 10-minute files
// of each kind (WAV, FLAC, MP3, M4A), next to the floor — a bare FFmpeg open and close of the
// same files — and to `sox FILE -n stat`, the whole-file decode a naive analyser would do. Both
// of ours should stay flat in the file's length. FLAC has a second floor: the bare open plus
// FFmpeg decoding just the frames under the analysis windows, which any exact analysis decodes.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "BenchSupport.h"
#include "audio/AudioPreview.h"
#include "audio/FeatureAnalysis.h"

namespace {

// Has ffmpeg synthesise stereo pink noise at 44.1 kHz and encode it with the given codec
// arguments; the container follows from the extension of path. Blocks until ffmpeg ends, for at
// most ten minutes.
bool makeFile(const QString &path, int seconds, const QStringList &codec)
{
    QProcess p;
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("anoisesrc=d=%1:c=pink:r=44100:a=0.3,aformat=channel_layouts=stereo").arg(seconds)};
    args << codec << path;
    p.start(QStringLiteral("ffmpeg"), args);
    // waitForFinished is also false when ffmpeg could not be started. The exit code means
    // something only after a normal exit, so that is checked first.
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void bareOpen(const QString &path)
{
    AVFormatContext *fmt = nullptr;
    // The "file:" prefix makes FFmpeg take the rest as a local path, so a colon in a name is not
    // read as a protocol.
    const QByteArray url = QByteArrayLiteral("file:") + QFile::encodeName(path);
    if (avformat_open_input(&fmt, url.constData(), nullptr, nullptr) == 0)
        avformat_close_input(&fmt);
}

// The FLAC frames under the eight analysis windows of a file, read out by FFmpeg's demuxer
// beforehand: what any exact analysis has to decode.
struct FlacFloor {
    // The struct owns these packets and the parameters through raw pointers, so it must not be
    // copied; main keeps each one behind a unique_ptr.
    std::vector<AVPacket *> packets;
    AVCodecParameters *par = nullptr;
    ~FlacFloor()
    {
        for (AVPacket *p : packets)
            av_packet_free(&p);
        avcodec_parameters_free(&par);
    }
};

// Fills out with the packets that overlap an analysis window. Returns false when the file does not
// open, has more than one stream or no known duration, or when no packet was picked.
bool collectFlacFloor(const QString &path, FlacFloor *out)
{
    AVFormatContext *fmt = nullptr;
    const QByteArray url = QByteArrayLiteral("file:") + QFile::encodeName(path);
    if (avformat_open_input(&fmt, url.constData(), nullptr, nullptr) != 0)
        return false;
    bool ok = avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->nb_streams == 1 && fmt->streams[0]->duration > 0;
    if (ok) {
        AVStream *st = fmt->streams[0];
        out->par = avcodec_parameters_alloc();
        avcodec_parameters_copy(out->par, st->codecpar);
        // Converts from the stream's time base to samples per channel, the unit the windows are
        // compared in: 10 s at 44.1 kHz becomes 441000.
        const long long length = av_rescale_q(st->duration, st->time_base, AVRational{1, st->codecpar->sample_rate});
        AVPacket *pkt = av_packet_alloc();
        while (av_read_frame(fmt, pkt) >= 0) {
            const long long first = av_rescale_q(pkt->pts, st->time_base, AVRational{1, st->codecpar->sample_rate});
            const long long end = first + av_rescale_q(pkt->duration, st->time_base, AVRational{1, st->codecpar->sample_rate});
            bool covers = false;
            for (int i = 0; i < FeatureAnalysis::kWindows && !covers; ++i) {
                const long long ws = FeatureAnalysis::windowStart(i, length);
                // Overlap of two half-open ranges. A packet over 4096 to 8192 covers a window
                // starting at 8000, but not one starting at 8192.
                covers = first < ws + FeatureAnalysis::kWindowFrames && end > ws;
            }
            // pkt is emptied and reused for the next read, so the list needs a clone with its own
            // reference to the data.
            if (covers)
                out->packets.push_back(av_packet_clone(pkt));
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        ok = !out->packets.empty();
    }
    // The clones and the copied parameters do not depend on fmt, so they can outlive it.
    avformat_close_input(&fmt);
    return ok;
}

// A fresh FFmpeg FLAC decoder decoding the collected frames from memory.
void decodeFlacFloor(const FlacFloor &f)
{
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_FLAC);
    AVCodecContext *dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, f.par);
    // Must be set before avcodec_open2, which sets up the threads. With one thread the decoder
    // holds no frames back, so the loop below needs no final drain.
    dec->thread_count = 1;
    AVFrame *frame = av_frame_alloc();
    if (avcodec_open2(dec, codec, nullptr) == 0) {
        for (AVPacket *p : f.packets) {
            if (avcodec_send_packet(dec, p) == 0)
                while (avcodec_receive_frame(dec, frame) == 0)
                    av_frame_unref(frame);
        }
    }
    av_frame_free(&frame);
    avcodec_free_context(&dec);
}

// Median of five passes over the whole list, divided by the number of files, so it is not a median
// of single files. The warm-up pass reads every file once before timing. files must not be empty.
double perFileMs(const QStringList &files, const std::function<void(const QString &)> &fn)
{
    return Bench::medianMs(5, [&] {
        for (const QString &f : files)
            fn(f);
    }) / files.size();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    av_log_set_level(AV_LOG_QUIET);
    QTemporaryDir dir;
    // execute returns a negative value when sox cannot be started, so a missing sox only drops its
    // rows.
    const bool haveSox = QProcess::execute(QStringLiteral("sox"), {QStringLiteral("--version")}) == 0;

    struct Kind {
        const char *ext;
        QStringList codec;
        bool soxReads;
    };
    const QList<Kind> kinds{{"wav", {"-c:a", "pcm_s16le"}, true},
                            {"flac", {"-c:a", "flac"}, true},
                            {"mp3", {"-c:a", "libmp3lame", "-q:a", "2"}, true},
                            {"m4a", {"-c:a", "aac", "-b:a", "192k"}, false}};
    std::printf("per-file times; files/s = 1000 / ms\n");
    for (const Kind &k : kinds) {
        for (int seconds : {10, 600}) {
            // A 10-minute WAV of 16-bit stereo at 44.1 kHz takes about 106 MB, so the long batch
            // has 3 files where the short one has 20.
            const int count = seconds == 10 ? 20 : 3;
            const QString label = QStringLiteral("%1 %2").arg(QLatin1String(k.ext), seconds == 10 ? QStringLiteral("10 s") : QStringLiteral("10 min"));
            const QString first = dir.filePath(QStringLiteral("%1-%2-0.%3").arg(seconds).arg(k.ext).arg(QLatin1String(k.ext)));
            if (!makeFile(first, seconds, k.codec)) {
                std::printf("%s: could not make fixtures\n", qPrintable(label));
                continue;
            }
            QStringList files{first};
            for (int i = 1; i < count; ++i) {
                const QString copy = dir.filePath(QStringLiteral("%1-%2-%3.%4").arg(seconds).arg(k.ext).arg(i).arg(QLatin1String(k.ext)));
                // Only the first file is encoded. The copies have the same content under their own
                // paths.
                QFile::copy(first, copy);
                files << copy;
            }
            const double open = perFileMs(files, bareOpen);
            const double analyze = perFileMs(files, [](const QString &f) { FeatureAnalysis::analyze(f); });
            const double wave = perFileMs(files, [](const QString &f) { AudioPreview::makeWaveform(f); });
            // Stays -1 without sox or for a kind it is not asked to read, and commandMedianMs
            // returns -1 on failure; all of these skip the sox rows.
            double sox = -1;
            if (haveSox && k.soxReads)
                sox = Bench::commandMedianMs(3, QStringLiteral("sox"), {files.first(), QStringLiteral("-n"), QStringLiteral("stat")});
            // row prints peer / ours, the inverse of the analyze/open figure below: 2 ms against
            // an open of 0.5 ms shows as 0.25x here and 4.00x there.
            Bench::row(label + QStringLiteral(" analyze"), analyze, QStringLiteral("bare FFmpeg open+close"), open);
            Bench::row(label + QStringLiteral(" makeWaveform"), wave, QStringLiteral("bare FFmpeg open+close"), open);
            if (sox > 0) {
                Bench::row(label + QStringLiteral(" analyze"), analyze, QStringLiteral("sox FILE -n stat"), sox);
                Bench::row(label + QStringLiteral(" makeWaveform"), wave, QStringLiteral("sox FILE -n stat"), sox);
            }
            std::printf("%-44s analyze %.0f files/s, makeWaveform %.0f files/s, bare open %.0f files/s, analyze/open %.2fx\n",
                        qPrintable(label), 1000 / analyze, 1000 / wave, 1000 / open, analyze / open);
            if (QLatin1String(k.ext) == QLatin1String("flac")) {
                // The second floor: the bare open plus decoding just the frames under the windows.
                std::vector<std::unique_ptr<FlacFloor>> floors;
                for (const QString &f : files) {
                    floors.push_back(std::make_unique<FlacFloor>());
                    // A file without a floor is dropped, which the size check below then notices.
                    if (!collectFlacFloor(f, floors.back().get()))
                        floors.pop_back();
                }
                // The decode time is divided by files.size(), so a missing floor would make the
                // average too small.
                if (floors.size() == size_t(files.size())) {
                    const double decode = Bench::medianMs(5, [&] {
                        for (const auto &f : floors)
                            decodeFlacFloor(*f);
                    }) / files.size();
                    // The files are copies of one another, so the first packet count holds for all
                    // of them.
                    const QString floorName = QStringLiteral("open + decode %1 frames under windows").arg(floors.front()->packets.size());
                    Bench::row(label + QStringLiteral(" analyze"), analyze, floorName, open + decode);
                    std::printf("%-44s frames-under-windows decode %.3f ms, analyze/(open+decode) %.2fx\n", qPrintable(label),
                                decode, analyze / (open + decode));
                }
            }
            // Clearing each batch keeps at most one kind and length on disk at a time.
            for (const QString &f : files)
                QFile::remove(f);
        }
    }
    return 0;
}
