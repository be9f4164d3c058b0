// Exporting 40 s out of a 60-s stereo 16-bit WAV and a 60-s MP3 as 24-bit WAV, next to sox and
// ffmpeg doing the same cut and conversion.

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "BenchSupport.h"
#include "audio/WavWriter.h"

namespace {
// Has ffmpeg synthesise 60 s of stereo pink noise through its lavfi input and write it to path.
// The codec options go between the input and the output name because ffmpeg applies options to the
// file that follows them. A failed start, a run past 120 s, a crash or a non-zero exit code all
// return false.
bool makeFile(const QString &path, const QStringList &codec)
{
    QProcess p;
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("anoisesrc=d=60:c=pink:r=44100:a=0.3,aformat=channel_layouts=stereo")};
    args << codec << path;
    p.start(QStringLiteral("ffmpeg"), args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const double start = 10, end = 50;
    struct Source {
        const char *name;
        QStringList codec;
    };
    for (const Source &s : {Source{"60-s stereo s16 wav", {"-c:a", "pcm_s16le"}}, Source{"60-s mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}}}) {
        // The extension follows from the label: a name containing "mp3" gives in.mp3, any other
        // gives in.wav. ffmpeg picks the container from it, so changing a label can change the
        // source file.
        const QString in = dir.filePath(QLatin1String(s.name).contains(QLatin1String("mp3")) ? "in.mp3" : "in.wav");
        if (!makeFile(in, s.codec)) {
            std::printf("%s: could not make the source\n", s.name);
            continue;
        }
        const QString out = dir.filePath(QStringLiteral("out.wav"));
        bool ok = true;
        // A writeWAV result that converts to true counts as failure; after the first one, && skips
        // the call in the remaining runs.
        const double ours = Bench::medianMs(5, [&] { ok = ok && !WavWriter::writeWAV(in, out, start, end); });
        if (!ok)
            std::printf("%s: writeWAV failed\n", s.name);
        // The = makes sox read 50 as a position in the source; without it trim would take 50 as a
        // length.
        const double sox = Bench::commandMedianMs(5, QStringLiteral("sox"),
                                                  {in, QStringLiteral("-b"), QStringLiteral("24"), dir.filePath("sox.wav"),
                                                   QStringLiteral("trim"), QString::number(start), QStringLiteral("=%1").arg(end)});
        // Standing before -i, -ss and -to act on the input, so both are positions in the source
        // and 10 to 50 again gives 40 s.
        const double ffmpeg = Bench::commandMedianMs(5, QStringLiteral("ffmpeg"),
                                                     {QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"),
                                                      QStringLiteral("-ss"), QString::number(start), QStringLiteral("-to"),
                                                      QString::number(end), QStringLiteral("-i"), in, QStringLiteral("-c:a"),
                                                      QStringLiteral("pcm_s24le"), dir.filePath("ffmpeg.wav")});
        Bench::row(QStringLiteral("%1, 10-50 s writeWAV").arg(QLatin1String(s.name)), ours, QStringLiteral("sox -b 24 trim S =E"), sox);
        Bench::row(QStringLiteral("%1, 10-50 s writeWAV").arg(QLatin1String(s.name)), ours, QStringLiteral("ffmpeg -ss S -to E pcm_s24le"), ffmpeg);
    }
    std::printf("peak RSS %.1f MiB\n", Bench::peakRssMiB());
    return 0;
}
