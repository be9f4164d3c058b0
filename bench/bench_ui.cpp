// Quick search typing on 100 000 samples (time from the last keystroke to the published
// results, longest frame while typing) and playback redraw of the waveform (frame times, bar
// repaints), in a real window. Peer: grep over the same names for the same word.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <cstdio>

#include "BenchSupport.h"
#include "LibraryFixture.h"
#include "appearance/VexaAppearance.h"
#include "library/SoundLibrary.h"
#include "ui/WaveformBars.h"
#include "workspace/SpotlightSearch.h"

// Links in the statically built QML module; the macro has to stand at file scope, outside the
// namespace. The QML sources below rely on it for "import Quillfen".
Q_IMPORT_QML_PLUGIN(QuillfenPlugin)

namespace {

// Collects the gaps between successive frames of one window in milliseconds. The connection made
// by attach() captures this object, so it must outlive the window; main() deletes each view before
// its clock goes out of scope.
struct FrameClock {
    QElapsedTimer t;
    qint64 last = -1;
    double worst = 0;
    QList<double> all;
    void attach(QQuickWindow *w)
    {
        t.start();
        // With the window as context, the lambda runs on the window's thread even if a render
        // thread emits the signal, so the fields need no lock. It also means the time is taken
        // when the main thread handles the signal, so a blocked main thread lengthens the gap.
        QObject::connect(w, &QQuickWindow::frameSwapped, w, [this] {
            const qint64 now = t.nsecsElapsed();
            if (last >= 0) {
                const double ms = (now - last) / 1e6;
                worst = std::max(worst, ms);
                all << ms;
            }
            last = now;
        });
    }
    // Setting last to -1 makes the next frame a new starting point, so the gap that spans the
    // reset is not counted.
    void reset() { last = -1; worst = 0; all.clear(); }
    QList<double> over(double ms) const
    {
        QList<double> out;
        for (double a : all)
            if (a > ms)
                out << a;
        return out;
    }
    // Sorts a copy, so all keeps its order in time. For an even count it takes the upper middle
    // value: 10, 20, 30, 40 gives 30. Without frames the result is 0.
    double median() const
    {
        QList<double> s = all;
        std::sort(s.begin(), s.end());
        return s.isEmpty() ? 0 : s[s.size() / 2];
    }
};

// The longest time the main thread did not get to a 2 ms timer.
struct MainThreadStalls {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    double worst = 0;
    MainThreadStalls()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(2);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] {
            const qint64 now = clock.nsecsElapsed();
            worst = std::max(worst, (now - last) / 1e6);
            last = now;
        });
        clock.start();
        timer.start();
    }
    void reset()
    {
        // Moves the reference to now, so time spent before the reset cannot show up as a stall at
        // the next tick.
        last = clock.nsecsElapsed();
        worst = 0;
    }
};

// Creates the root object from inline QML and shows it in a window that the caller must delete.
// The properties are passed at creation because required ones have to be set by then. Compile or
// creation errors are printed and give nullptr.
QQuickView *showQml(const QByteArray &qml, const QVariantMap &props)
{
    auto *view = new QQuickView;
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->resize(1120, 720);
    QQmlComponent c(view->engine());
    c.setData(qml, QUrl(QStringLiteral("qrc:/Quillfen/BenchHost.qml")));
    QObject *root = c.createWithInitialProperties(props, view->rootContext());
    if (!root) {
        qWarning() << c.errors();
        return nullptr;
    }
    // The root already exists, so the URL and component stay empty and the view just takes the
    // finished object over.
    view->setContent(QUrl(), nullptr, root);
    view->show();
    return view;
}

} // namespace

int main(int argc, char **argv)
{
    // The environment is redirected before QApplication and the library exist, so paths looked up
    // from it later land in the temporary folder and not in the user's own.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    QApplication app(argc, argv);

    // Quick search on 100 000 records.
    const QList<Sound> records = LibraryFixture::sounds(100000);
    const QString doc = home.filePath(QStringLiteral("library.json"));
    LibraryFixture::writeDocument(doc, records);
    SoundLibrary lib(doc);
    SoundLibrary::setShared(&lib);
    VexaAppearance appearance;
    SpotlightSearch spotlight;
    // The spinning square keeps frames coming, so a frame interval measures a stall rather
    // than a pause in which nothing needed drawing.
    QQuickView *view = showQml("import QtQuick\nimport Quillfen\nSpotlightOverlay {\n"
                               "  Rectangle { width: 4; height: 4; color: \"#10ffffff\"\n"
                               "    RotationAnimation on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite } } }",
                               {{"spotlight", QVariant::fromValue(&spotlight)}, {"appearance", QVariant::fromValue(&appearance)}});
    if (!view)
        return 1;
    FrameClock frames;
    frames.attach(view);
    MainThreadStalls stalls;
    QTest::qWait(300);
    spotlight.open(&lib, &appearance);
    QTest::qWait(500);
    lib.ensureAudioAnalysis(); // already running; features come from the document

    QList<double> latencies;
    const QStringList words = {QStringLiteral("deep"), QStringLiteral("kick"), QStringLiteral("airy pad"), QStringLiteral("cinematic")};
    double worstFrame = 0;
    double worstStall = 0;
    for (const QString &word : words) {
        // Each word starts from an empty query, and the wait lets that change settle before the
        // clocks are reset.
        spotlight.setQuery(QString());
        QTest::qWait(300);
        frames.reset();
        stalls.reset();
        QSignalSpy published(&spotlight, &SpotlightSearch::resultsPublished);
        QElapsedTimer sinceLast;
        // "kick" is entered as "k", "ki", "kic", "kick". The timer restarts at each key, so after
        // the loop it counts from the last one, and its reading includes the final 60 ms wait.
        for (int i = 1; i <= word.size(); ++i) {
            spotlight.setQuery(word.left(i));
            sinceLast.start();
            QTest::qWait(60); // a fast typist
        }
        // Drops anything published while typing, so that wait() returns on the next publication.
        // The 60 ms pause is shorter than the 90 ms debounce named below, so the results for the
        // full word are still to come. Without any within 5 s the program exits with 2.
        published.clear();
        if (!published.wait(5000))
            return 2;
        latencies << double(sinceLast.elapsed());
        QTest::qWait(100);
        QStringList longFrames;
        for (double ms : frames.over(50))
            longFrames << QString::number(ms, 'f', 0);
        std::printf("  \"%s\": results %lld ms after the last key, %lld frames (median %.1f ms), longest %.1f ms, over 50 ms: [%s], longest main-thread stall %.0f ms\n",
                    qPrintable(word), (long long)latencies.last(), (long long)frames.all.size(), frames.median(), frames.worst,
                    qPrintable(longFrames.join(QStringLiteral(", "))), stalls.worst);
        worstFrame = std::max(worstFrame, frames.worst);
        worstStall = std::max(worstStall, stalls.worst);
    }
    // Sorted so that the middle element serves as the median and the last as the worst; with four
    // words, index 2 is the upper of the two middle values.
    std::sort(latencies.begin(), latencies.end());
    // Peer: grep for the word over the same names.
    QFile names(home.filePath(QStringLiteral("names.txt")));
    names.open(QIODevice::WriteOnly);
    for (const Sound &s : records)
        names.write((s.name() + QLatin1Char('\n')).toUtf8());
    names.close();
    // sh -c assigns the first argument after the script to $0, which here is the names file. The
    // trailing true hides grep's exit status of 1 when no line matches.
    const double grepMs = Bench::commandMedianMs(5, QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("grep -ic deep \"$0\"; true"), names.fileName()});
    std::printf("quick search, 100 000 samples: results %.0f ms after the last key (median of %lld words, worst %.0f; target 150), longest frame while typing %.1f ms (target 50), longest main-thread stall %.0f ms\n",
                latencies[latencies.size() / 2], (long long)latencies.size(), latencies.last(), worstFrame, worstStall);
    Bench::row(QStringLiteral("last key -> results (incl. 90 ms debounce)"), latencies[latencies.size() / 2], QStringLiteral("grep -ic deep"), grepMs);
    spotlight.close();
    // The first window goes before the second opens, so its endless animation does not add drawing
    // work to the playback measurement.
    delete view;

    // Playback redraw: the playhead moves every 50 ms over 160 bars.
    QList<float> peaks;
    for (int i = 0; i < 160; ++i)
        peaks << float(0.2 + 0.8 * std::abs(std::sin(i * 0.13)));
    QQuickView *wave = showQml("import QtQuick\nimport Quillfen\nWaveformDisplay { required property var p; peaks: p; duration: 10; end: 10 }",
                               {{"p", QVariant::fromValue(peaks)}});
    if (!wave)
        return 3;
    FrameClock waveFrames;
    waveFrames.attach(wave);
    QTest::qWait(400);
    auto *bars = wave->rootObject()->property("bars").value<WaveformBars *>();
    // The count so far includes the initial painting; subtracting it at the end leaves the
    // repaints caused while the playhead moved.
    const int paintedBefore = bars->paintCount();
    waveFrames.reset();
    for (int i = 1; i <= 60; ++i) {
        // 60 steps of 0.05 take the position from 0.05 to 3.0 of a duration of 10, so the playhead
        // stays inside the waveform throughout.
        wave->rootObject()->setProperty("position", i * 0.05);
        QTest::qWait(50);
    }
    std::printf("playback redraw: %lld frames in 3 s, median frame %.1f ms, longest %.1f ms, bar repaints during playback %d\n",
                (long long)waveFrames.all.size(), waveFrames.median(), waveFrames.worst, bars->paintCount() - paintedBefore);
    delete wave;
    return 0;
}
