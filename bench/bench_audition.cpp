// Auditioning at the keyboard, in the main window on the real audio server (the null sink of
// scripts/test-env.sh):
//  1. key press to the first sample of the new file at the sink's monitor (a marker tone at the
//     file's start), with auto-play and the Down arrow, next to Space on a sample selected
//     beforehand (the click-then-Space path); WAV, FLAC and mp3. Target: median < 30 ms, p95 <
//     60 ms (mp3 < 80 ms).
//  2. Down held at the keyboard repeat rate over a list of 10 000 samples: frame times next to
//     the same list scrolled by as many rows without selecting, and players and server streams
//     left afterwards. Target: no frame over 50 ms, no leaked players.
//  3. What the loudness measurement adds to the background analysis of one file, by kind and
//     length: to the feature pass (which no longer measures it), and to the feature pass and the
//     musical stage together (the stage measures it from the decode it makes anyway), next to
//     FFmpeg's own EBU R128 meter (ebur128 filter) on the same file, what decoding every frame
//     costs alone, and the measure over frames decoded beforehand next to libebur128's on the
//     same frames. Target: < 25 %.
// Needs a display and an audio server. With arguments, only the parts named: latency, flight,
// cost (the default is all three).

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

#include <ebur128.h>

#include "BenchSupport.h"
#include "audio/AudioFile.h"
#include "audio/FeatureAnalysis.h"
#include "audio/LoudnessMeter.h"
#include "audio/PlaybackEngine.h"
#include "audio/TimbreFingerprint.h"
#include "library/AnalysisService.h"
#include "library/SoundLibrary.h"
#include "support/SoundLibraryPeer.h"
#include "platform/Jobs.h"

// A statically linked QML plugin has to be imported by name, or the linker may leave it out and
// the module's types would not be registered.
Q_IMPORT_QML_PLUGIN(QuillfenPlugin)

namespace {

constexpr int kRate = 48000;

// Milliseconds on the monotonic clock, with microsecond steps: 1,234,567 µs reads as 1234.567. Key
// presses, monitor hits and frame swaps all use it, so their times can be subtracted from one
// another across threads.
double nowMs()
{
    using namespace std::chrono;
    return double(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count()) / 1000.0;
}

// Reads the default sink's monitor on a thread of its own in small blocks and notes when a
// loud sample arrives after being armed.
class Monitor {
public:
    // Starts the recorder and its reader thread, and returns true only once audio blocks are
    // arriving, so a later silence means a quiet sink and not a stream that is still starting.
    bool start()
    {
        m_pipe = popen("parec -d @DEFAULT_MONITOR@ --raw --format=float32le --channels=2 --rate=48000 --latency-msec=5", "r");
        if (!m_pipe)
            return false;
        m_thread = std::thread([this] {
            // 120 stereo frames, or 2.5 ms at 48 kHz. A full read blocks until that much has
            // arrived, which limits how finely a hit can be timed.
            std::vector<float> block(2 * 120);
            while (!m_quit) {
                const size_t n = fread(block.data(), sizeof(float), block.size(), m_pipe);
                m_maxSeen = std::max(m_maxSeen.load(), n ? std::fabs(block[0]) : 0.0f);
                if (n == 0)
                    break;
                float peak = 0;
                for (size_t i = 0; i < n; ++i)
                    peak = std::max(peak, std::fabs(block[i]));
                // Taken once the block is complete, so a hit carries the time its block ended, not
                // the time of the loud sample inside it.
                const double t = nowMs();
                m_blocks.fetch_add(1);
                if (peak > 0.02f) {
                    m_lastLoud = t;
                    // exchange lets only the first loud block after arm() set m_hit; the later
                    // blocks of the same tone find the flag already cleared.
                    if (m_armed.exchange(false))
                        m_hit = t;
                }
            }
        });
        // Wait for the stream to deliver.
        QElapsedTimer t;
        t.start();
        // 20 blocks are 50 ms of audio. Gives up after 5 s.
        while (m_blocks.load() < 20 && t.elapsed() < 5000)
            QThread::msleep(10);
        return m_blocks.load() >= 20;
    }
    ~Monitor()
    {
        m_quit = true;
        if (m_pipe)
            pclose(m_pipe); // ends the reader's fread
        // A std::thread that is still joinable when destroyed ends the program. It is not joinable
        // when popen failed and no thread was started.
        if (m_thread.joinable())
            m_thread.join();
    }
    void arm()
    {
        // Cleared before arming: in the other order, a hit noted by the reader between the two
        // lines would be overwritten with -1.
        m_hit = -1;
        m_armed = true;
    }
    double hit() const { return m_hit.load(); }
    // Milliseconds since the last loud block.
    double quietFor() const { return nowMs() - m_lastLoud.load(); }

private:
    FILE *m_pipe = nullptr;
    std::thread m_thread;
    // Written on one thread and read on another, the reader and the one that calls arm(), hit()
    // and quietFor(), hence atomic.
    std::atomic<bool> m_quit{false}, m_armed{false};
    std::atomic<double> m_hit{-1}, m_lastLoud{0};
    std::atomic<long long> m_blocks{0};
public:
    std::atomic<float> m_maxSeen{0};
};

// Waits while running the event loop, so rendering, timers and queued calls go on as they would in
// the running program; a plain sleep would stall them.
void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}

bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        // Checked after done(), so a condition that already holds succeeds even with a timeout of
        // 0.
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

bool ffmpeg(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args);
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Takes v by value, so sorting leaves the caller's order alone. For 15 values, 0.5 picks index 7,
// the middle one, and 0.95 picks 14.25 cut to 14, the largest. The cap keeps p = 1 in range, and
// an empty list gives -1.
double pct(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Depth-first search by objectName, with root itself included. Returns the first match, or null
// when there is none.
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem *c : root->childItems())
        if (QQuickItem *f = findItem(c, name))
            return f;
    return nullptr;
}

// Key press to the marker at the monitor, once per row after the first of each format block.
void latency(QQuickWindow *window, SoundLibrary &library, Monitor &monitor, const QStringList &kinds, int perKind)
{
    AudioPreview *preview = library.preview();
    std::printf("key press to the first sample at the monitor (%d presses per kind)\n", perKind - 1);
    for (const QString &kind : kinds) {
        std::vector<double> ours, peer;
        // Kept in the order the list shows, because a Down press moves from one row of the block
        // to the next.
        const QList<Sound> rows = library.visible();
        QStringList block;
        for (const Sound &s : rows)
            if (s.name().startsWith(kind + QLatin1Char(' ')))
                block << s.path;
        // Pass 0 times Down with auto-play, pass 1 times Space on a sample chosen beforehand. Both
        // go over the same rows.
        for (int pass = 0; pass < 2; ++pass) {
            const bool autoPlay = pass == 0;
            preview->setAutoPlay(autoPlay);
            // The first row is only the starting point, so 16 rows give 15 timed presses in each
            // pass.
            library.select(block.first());
            waitFor([&] { return preview->hasPlayer(); }, 5000);
            for (int i = 1; i < block.size(); ++i) {
                preview->stop();
                // The tone of the previous row must have died away at the monitor, or its tail
                // would be taken for the new sound.
                waitFor([&] { return monitor.quietFor() > 150; }, 3000);
                if (!autoPlay) {
                    // The click: the row's own action, then the hand's way to Space.
                    library.audition(block.at(i));
                    // Waiting for the player keeps its loading out of the timed part, so Space is
                    // measured on a sample that is ready.
                    waitFor([&] { return preview->hasPlayer(); }, 5000);
                    pump(150);
                }
                monitor.arm();
                // Taken before the key event is sent, so the time the window spends handling the
                // key counts as latency.
                const double t0 = nowMs();
                QTest::keyClick(window, autoPlay ? Qt::Key_Down : Qt::Key_Space);
                // The time comes from the reader thread, so the polling step of this wait adds
                // nothing to it. A press that stays silent for 3 s is reported and left out of
                // both lists.
                if (waitFor([&] { return monitor.hit() >= 0; }, 3000))
                    (autoPlay ? ours : peer).push_back(monitor.hit() - t0);
                else
                    std::printf("  %s row %d: no sound (selected %s, playing %d, error %s, focus %d)\n", qPrintable(kind), i,
                                qPrintable(library.selectedID().value_or(QString())), int(preview->playing()), qPrintable(preview->error()),
                                int(QGuiApplication::focusWindow() == window));
            }
        }
        preview->stop();
        const double target = kind == QLatin1String("mp3") ? 80 : 60;
        Bench::row(QStringLiteral("%1: Down with auto-play, median").arg(kind), pct(ours, 0.5),
                   QStringLiteral("click, then Space"), pct(peer, 0.5));
        Bench::row(QStringLiteral("%1: Down with auto-play, p95").arg(kind), pct(ours, 0.95),
                   QStringLiteral("click, then Space"), pct(peer, 0.95));
        std::printf("  %s targets (median < 30 ms, p95 < %.0f ms): %s\n", qPrintable(kind), target,
                    pct(ours, 0.5) < 30 && pct(ours, 0.95) < target ? "met" : "NOT met");
    }
    preview->setAutoPlay(false);
}

// Times in milliseconds between successive frame swaps of one run. A frame that took too long
// shows up as one large gap.
struct Frames {
    std::vector<double> gaps;
    double max() const { return gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end()); }
    int over(double ms) const { return int(std::count_if(gaps.begin(), gaps.end(), [ms](double g) { return g > ms; })); }
};

int serverStreams()
{
    QProcess p;
    p.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
    p.waitForFinished(10000);
    // pactl prints one line per stream, so the newlines are the count. It covers the streams of
    // every client on the server, which is why the numbers before and after are printed together.
    return int(p.readAllStandardOutput().count('\n'));
}

void flight(QQuickWindow *window, SoundLibrary &library, const QString &dir, const QString &source, int rows, int repeats)
{
    QList<Sound> sounds;
    sounds.reserve(rows);
    for (int i = 0; i < rows; ++i) {
        const QString p = dir + QStringLiteral("/Flight %1.wav").arg(i, 5, 10, QLatin1Char('0'));
        if (!QFile::exists(p) && ::link(QFile::encodeName(source).constData(), QFile::encodeName(p).constData()) != 0)
            QFile::copy(source, p);
        sounds.append(Sound(p));
    }
    SoundLibraryPeer::setSounds(library, sounds);
    waitFor([&] { return library.visibleCount() == rows; }, 20000);
    AudioPreview *preview = library.preview();
    preview->setAutoPlay(true);
    library.select(sounds.first().path);
    pump(500);
    auto *list = findItem(window->contentItem(), QStringLiteral("soundList"));

    Frames held, scrolled;
    Frames *recording = nullptr;
    double last = -1;
    const auto conn = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        const double now = nowMs();
        if (recording && last >= 0)
            recording->gaps.push_back(now - last);
        last = now;
        QMetaObject::invokeMethod(window, [window] { window->update(); }, Qt::QueuedConnection);
    }, Qt::DirectConnection);
    window->update();
    const int intervalMs = 33; // 30 repeats a second

    // The peer: the same list moved by one row per repeat, nothing selected.
    recording = &scrolled;
    last = -1;
    for (int i = 0; i < repeats; ++i) {
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, i), Q_ARG(int, 2 /* ListView.Contain */));
        pump(intervalMs);
    }
    recording = nullptr;
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 0), Q_ARG(int, 2));
    pump(300);

    const int enginesBefore = PlaybackEngine::liveCount();
    const int streamsBefore = serverStreams();
    recording = &held;
    last = -1;
    QTest::simulateEvent(window, true, Qt::Key_Down, Qt::NoModifier, QString(), false);
    pump(intervalMs);
    for (int i = 1; i < repeats; ++i) {
        QTest::simulateEvent(window, false, Qt::Key_Down, Qt::NoModifier, QString(), true);
        QTest::simulateEvent(window, true, Qt::Key_Down, Qt::NoModifier, QString(), true);
        pump(intervalMs);
    }
    QTest::simulateEvent(window, false, Qt::Key_Down, Qt::NoModifier, QString(), false);
    pump(300);
    recording = nullptr;
    QObject::disconnect(conn);
    const bool playedLast = waitFor([&] { return preview->playing(); }, 5000) && library.selectedID() == std::optional<QString>(sounds.at(repeats).path);
    preview->stop();
    pump(1500);
    Jobs::waitForIdle();
    pump(200);
    Bench::row(QStringLiteral("held Down, %1 rows of %2: longest frame").arg(repeats).arg(rows), held.max(),
               QStringLiteral("same list scrolled, no selection"), scrolled.max());
    std::printf("  frames over 50 ms: %d of %zu (scrolled: %d of %zu); released on the right row and playing: %s\n",
                held.over(50), held.gaps.size(), scrolled.over(50), scrolled.gaps.size(), playedLast ? "yes" : "NO");
    std::printf("  players alive before %d, after %d; server streams before %d, after %d\n", enginesBefore,
                PlaybackEngine::liveCount(), streamsBefore, serverStreams());
    std::printf("  targets (no frame over 50 ms, no leaked players): %s\n",
                held.max() <= 50 && PlaybackEngine::liveCount() <= std::max(1, enginesBefore) ? "met" : "NOT met");
    preview->setAutoPlay(false);
}

void loudnessCost(const QString &dir)
{
    std::printf("background analysis of one file, with and without the loudness measurement\n");
    struct Kind {
        const char *ext;
        QStringList codec;
    };
    const QList<Kind> kinds{{"wav", {"-c:a", "pcm_s16le"}}, {"flac", {"-c:a", "flac"}}, {"mp3", {"-c:a", "libmp3lame", "-q:a", "2"}}};
    // Mixes over a folder: the features alone, the feature pass, the musical stage without and
    // with the loudness, every frame decoded, the fingerprint.
    double mixFeatures = 0, mixPass = 0, mixMusic = 0, mixStage = 0, mixDecode = 0, mixFingerprint = 0;
    // A producer's folder: mostly one-shots, some loops, a few long stems.
    const QList<std::pair<double, double>> lengths{{0.5, 0.7}, {4, 0.25}, {60, 0.05}};
    for (const Kind &k : kinds) {
        for (const auto &[seconds, share] : lengths) {
            const QString path = dir + QStringLiteral("/cost-%1.%2").arg(seconds).arg(QLatin1String(k.ext));
            if (!ffmpeg(QStringList{"-f", "lavfi", "-i", QStringLiteral("anoisesrc=d=%1:c=pink:r=44100:a=0.3,aformat=channel_layouts=stereo").arg(seconds)} + k.codec + QStringList{path}))
                continue;
            const int runs = seconds > 10 ? 5 : 15;
            const double features = Bench::medianMs(runs, [&] { FeatureAnalysis::analyze(path); });
            const double pass = Bench::medianMs(runs, [&] { AnalysisService::analyze(path); });
            // The musical stage as it measures a record without its traits and loudness, and one
            // whose loudness is known (the traits alone, from the first 30 s).
            const double stage = Bench::medianMs(runs, [&] { AnalysisService::analyzeMusic(path); });
            const double music = Bench::medianMs(runs, [&] { AnalysisService::analyzeMusic(path, true, false); });
            // The floor under any loudness measure: every frame decoded, nothing measured.
            const double decode = Bench::medianMs(runs, [&] {
                Result<AudioFile> file = AudioFile::open(path);
                std::vector<std::vector<float>> buffer;
                while (file && file->read(LoudnessMeter::kReadFrames, buffer).valueOr(0) > 0) {
                }
            });
            const double peer = Bench::commandMedianMs(3, QStringLiteral("ffmpeg"),
                {"-hide_banner", "-nostats", "-i", path, "-af", "ebur128=peak=true", "-f", "null", "-"});
            const QString label = QStringLiteral("%1 %2 s").arg(QLatin1String(k.ext)).arg(seconds);
            Bench::row(label + QStringLiteral(": loudness in the stage"), stage - music, QStringLiteral("ffmpeg ebur128 filter"), peer);
            // The measure alone, over frames decoded beforehand: the meter next to libebur128
            // measuring the same (integrated loudness and true peak).
            std::vector<std::vector<std::vector<float>>> chunks;
            double rate = 0;
            int channels = 0;
            if (Result<AudioFile> file = AudioFile::open(path)) {
                rate = file->sampleRate();
                channels = file->channelCount();
                std::vector<std::vector<float>> buffer;
                while (file->read(LoudnessMeter::kReadFrames, buffer).valueOr(0) > 0)
                    chunks.push_back(buffer);
            }
            const double meter = Bench::medianMs(runs, [&] {
                LoudnessMeter m(rate, channels);
                for (const auto &c : chunks)
                    m.add(c, (long long)c[0].size());
                (void)m.result();
            });
            const double library = Bench::medianMs(runs, [&] {
                ebur128_state *st = ebur128_init(unsigned(channels), (unsigned long)std::lround(rate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
                if (!st)
                    return;
                if (channels == 1)
                    ebur128_set_channel(st, 0, EBUR128_DUAL_MONO);
                std::vector<float> interleaved;
                for (const auto &c : chunks) {
                    const size_t n = c[0].size();
                    interleaved.resize(n * size_t(channels));
                    for (int ch = 0; ch < channels; ++ch)
                        for (size_t i = 0; i < n; ++i)
                            interleaved[i * size_t(channels) + size_t(ch)] = c[size_t(ch)][i];
                    ebur128_add_frames_float(st, interleaved.data(), n);
                }
                double lufs = 0, peak = 0;
                ebur128_loudness_global(st, &lufs);
                for (int ch = 0; ch < channels; ++ch)
                    ebur128_true_peak(st, unsigned(ch), &peak);
                ebur128_destroy(&st);
            });
            Bench::row(label + QStringLiteral(": measure, decoded frames"), meter, QStringLiteral("libebur128, same frames"), library);
            std::printf("  %-12s features %.2f ms, feature pass %.2f ms; stage without loudness %.2f ms, with it %.2f ms: +%.0f %%; "
                        "every frame decoded, nothing measured: %.2f ms\n",
                        qPrintable(label), features, pass, music, stage, 100 * (stage - music) / music, decode);
            const double fingerprint = Bench::medianMs(runs, [&] { TimbreFingerprint::analyze(path); });
            const double weight = share / double(kinds.size());
            mixFeatures += weight * features;
            mixPass += weight * pass;
            mixMusic += weight * music;
            mixStage += weight * stage;
            mixDecode += weight * decode;
            mixFingerprint += weight * fingerprint;
        }
    }
    std::printf("  a folder of 70 %% 0.5 s one-shots, 25 %% 4 s loops, 5 %% 60 s stems (each kind alike), per file:\n");
    // The feature pass measures no loudness any more: it reads the eight windows the features
    // need, whatever the file's length.
    std::printf("  feature pass %.2f ms, features alone %.2f ms: the loudness adds %+.0f %% to the pass\n", mixPass, mixFeatures,
                100 * (mixPass - mixFeatures) / mixFeatures);
    // The loudness needs every frame; the stage decodes the first 30 s for the traits anyway.
    const double without = mixPass + mixMusic, with = mixPass + mixStage;
    std::printf("  background analysis (feature pass + musical stage): without loudness %.2f ms, with it %.2f ms: +%.0f %% "
                "(target < 25 %%): %s\n", without, with, 100 * (with - without) / without, with <= 1.25 * without ? "met" : "NOT met");
    std::printf("  with the fingerprint as well: without loudness %.2f ms, with it %.2f ms: +%.0f %%\n", without + mixFingerprint,
                with + mixFingerprint, 100 * (with - without) / (without + mixFingerprint));
    std::printf("  what the loudness adds to the stage: %.2f ms a file; every frame decoded, nothing measured: %.2f ms\n",
                with - without, mixDecode);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(var, home.filePath(QString::fromLatin1(var)).toUtf8());
    if (!qEnvironmentVariableIsSet("MESA_SHADER_CACHE_DIR"))
        qputenv("MESA_SHADER_CACHE_DIR", home.filePath(QStringLiteral("mesa-shaders")).toUtf8());
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QSet<QByteArray> parts;
    for (int i = 1; i < argc; ++i)
        parts.insert(QByteArray(argv[i]));
    const auto wanted = [&](const char *part) { return parts.isEmpty() || parts.contains(part); };
    const bool onlyCost = !wanted("latency") && !wanted("flight");

    QTemporaryDir dir;
    if (!onlyCost) {
        // Marker files: a 0.3 s tone at the very start (amplitude 0.5), then silence.
        const QStringList kinds{QStringLiteral("flac"), QStringLiteral("mp3"), QStringLiteral("wav")};
        const int perKind = qEnvironmentVariableIsSet("QUILLFEN_BENCH_QUICK") ? 4 : 16;
        QList<Sound> sounds;
        for (const QString &kind : kinds) {
            const QString first = dir.filePath(QStringLiteral("%1 00.%1").arg(kind));
            if (!ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=0.3", "-af",
                         "volume=4,apad=whole_dur=1", "-ac", "2", first})) {
                std::fprintf(stderr, "could not make %s\n", qPrintable(first));
                return 1;
            }
            sounds.append(Sound(first));
            for (int i = 1; i < perKind; ++i) {
                const QString p = dir.filePath(QStringLiteral("%1 %2.%1").arg(kind).arg(i, 2, 10, QLatin1Char('0')));
                QFile::copy(first, p);
                sounds.append(Sound(p));
            }
        }
        SoundLibrary library(home.filePath(QStringLiteral("library.json")));
        SoundLibrary::setShared(&library);
        SoundLibraryPeer::setSounds(library, sounds);
        waitFor([&] { return library.visibleCount() == sounds.size(); }, 10000);
        QQmlApplicationEngine engine;
        engine.load(QUrl(QStringLiteral("qrc:/Quillfen/Main.qml")));
        auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        if (!window) {
            std::fprintf(stderr, "no window\n");
            return 1;
        }
        window->requestActivate();
        QTest::qWaitForWindowActive(window, 5000);
        pump(800);
        Monitor monitor;
        if (!monitor.start()) {
            std::fprintf(stderr, "no monitor stream (is an audio server running?)\n");
            return 1;
        }
        if (wanted("latency"))
            latency(window, library, monitor, kinds, perKind);
        if (wanted("flight")) {
            const QString flightDir = dir.filePath(QStringLiteral("flight"));
            QDir().mkpath(flightDir);
            flight(window, library, flightDir, dir.filePath(QStringLiteral("wav 00.wav")), 10000, 300);
        }
        library.selectNone();
        pump(300);
    }
    if (wanted("cost"))
        loudnessCost(dir.path());
    Jobs::waitForIdle();
    Jobs::saveQueue()->waitForDone();
    return 0;
}
