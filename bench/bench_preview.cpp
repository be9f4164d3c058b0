// Time from AudioPreview::load(path) to a ready player, for a 10-second and a 10-minute file of
// each kind (WAV, MP3): opening must not grow with the length. ffprobe reading the duration of
// the same file is the peer.

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "BenchSupport.h"
#include "audio/AudioPreview.h"

namespace {

// Generates stereo 440 Hz tones with ffmpeg in a temporary directory, times AudioPreview on them
// and prints the result beside ffprobe's. One preview object serves all four files, so loads after
// the first replace an earlier one. A tone that cannot be made, or a load that ends without a
// player, stops the run with exit code 1.
bool makeTone(const QString &path, int seconds)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds),
             QStringLiteral("-ac"), QStringLiteral("2"), path});
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Times nine loads of the same file. A load counts as finished when loading() turns false;
// WaitForMoreEvents sleeps between checks instead of spinning, so completion has to arrive as an
// event on this thread.
double loadMs(AudioPreview &preview, const QString &path)
{
    return Bench::medianMs(9, [&] {
        preview.load(path);
        while (preview.loading())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    AudioPreview preview;
    for (const QString ext : {QStringLiteral("wav"), QStringLiteral("mp3")}) {
        double first = 0;
        // The short file must come first: its time is kept in first and divides the long one's.
        // With 2.0 ms and then 2.1 ms the printed ratio is 1.05, and a value near 1 means length
        // does not matter.
        for (int seconds : {10, 600}) {
            const QString path = dir.filePath(QStringLiteral("tone-%1.%2").arg(seconds).arg(ext));
            if (!makeTone(path, seconds)) {
                std::fprintf(stderr, "could not make %s\n", qPrintable(path));
                return 1;
            }
            const double ours = loadMs(preview, path);
            if (!preview.hasPlayer()) {
                std::fprintf(stderr, "no player for %s: %s\n", qPrintable(path), qPrintable(preview.error()));
                return 1;
            }
            const double peer = Bench::commandMedianMs(5, QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                 QStringLiteral("format=duration"), path});
            Bench::row(QStringLiteral("load to ready player, %1 s %2").arg(seconds).arg(ext), ours,
                       QStringLiteral("ffprobe duration"), peer);
            if (seconds == 10)
                first = ours;
            else
                std::printf("  %s: 10 min / 10 s = %.2f\n", qPrintable(ext), ours / first);
        }
    }
    std::printf("peak RSS %.1f MiB\n", Bench::peakRssMiB());
    return 0;
}
