// The main window over a library of 100 000 samples, most with their musical traits (the rows'
// tempo and key chips): window creation to first frame, and frame times while scrolling the
// sample list, toggling Favorites and changing the sort order — next to a bare Qt Quick window
// with a plain ListView of text rows over the same model, measured in the same run. Targets:
// first frame under 1 s, no frame over 50 ms; in the quick search, results within 150 ms of the
// last key. Needs a display (xcb under Xvfb in CI).

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchSupport.h"
#include "LibraryFixture.h"
#include "library/SoundLibrary.h"
#include "platform/Jobs.h"
#include "workspace/SpotlightSearch.h"

Q_IMPORT_QML_PLUGIN(QuillfenPlugin)

namespace {

struct Frames {
    std::vector<double> gaps; // ms between consecutive swapped frames
    double max() const { return gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end()); }
    double percentile(double p) const
    {
        if (gaps.empty())
            return 0;
        std::vector<double> s = gaps;
        std::sort(s.begin(), s.end());
        return s[std::min(s.size() - 1, size_t(p * double(s.size())))];
    }
};

QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem *c : root->childItems())
        if (QQuickItem *f = findItem(c, name))
            return f;
    return nullptr;
}

struct Measurement {
    double firstFrameMs = -1;
    Frames scroll;
    Frames favorites;
    Frames sorting; // each sort order in turn
    double sortToUpdatedListMs = 0; // median, sort order set to the re-sorted list published
    Frames opening; // quick search: F and the 400 ms after it
    Frames typing; // then words typed key by key
    std::vector<double> typingLatency; // last key to published results, per word
    double toggleToUpdatedFrameMs = 0; // median, toggle to the first frame showing the new list
};

// Loads url, then scrolls the list named listName and toggles Favorites, recording every frame.
// The window is kept rendering continuously, each frame asked for by the main thread, so every
// stall of either thread shows up as a long gap.
Measurement measure(QQmlEngine &engine, const QUrl &url, const QString &listName, SoundLibrary &library, bool quickSearch)
{
    Measurement r;
    QElapsedTimer clock;
    clock.start();
    QQmlComponent component(&engine, url);
    QObject *root = component.create();
    if (!root) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return r;
    }
    auto *window = qobject_cast<QQuickWindow *>(root);
    double last = -1;
    Frames *recording = nullptr;
    int framesSinceToggle = -1;
    double toggledAt = 0;
    std::vector<double> toggleLatency;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        const double now = double(clock.nsecsElapsed()) / 1e6;
        if (r.firstFrameMs < 0)
            r.firstFrameMs = now;
        if (recording && last >= 0)
            recording->gaps.push_back(now - last);
        last = now;
        // Asked for from the main thread: a frame then needs it (polish and sync), so a busy
        // main thread shows up as a long gap. Asked for here, the render thread would redraw the
        // old scene on its own and hide the stall.
        QMetaObject::invokeMethod(window, [window] { window->update(); }, Qt::QueuedConnection);
    }, Qt::DirectConnection);
    QObject::connect(&library, &SoundLibrary::visibleChanged, window, [&] {
        if (framesSinceToggle == 0) {
            toggleLatency.push_back(double(clock.nsecsElapsed()) / 1e6 - toggledAt);
            framesSinceToggle = -1;
        }
    });

    while (r.firstFrameMs < 0 && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    // Settle: the first frames also create the glass textures.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    auto *list = findItem(window->contentItem(), listName);
    if (!list) {
        std::fprintf(stderr, "no list %s\n", qPrintable(listName));
        delete root;
        return r;
    }
    // Scroll: 1200 px per step (a fast fling), 240 steps, one step per frame.
    recording = &r.scroll;
    last = -1;
    const double contentHeight = list->property("contentHeight").toDouble();
    for (int step = 0; step < 240; ++step) {
        const double y = std::fmod(step * 1200.0, std::max(1.0, contentHeight - list->height()));
        list->setProperty("contentY", y);
        const int before = int(r.scroll.gaps.size());
        QElapsedTimer wait;
        wait.start();
        while (int(r.scroll.gaps.size()) == before && wait.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    list->setProperty("contentY", 0);
    // Favorites: ten toggles, 400 ms apart, each followed by the (background) re-filter.
    recording = &r.favorites;
    last = -1;
    {
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 100)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    for (int i = 0; i < 10; ++i) {
        toggledAt = double(clock.nsecsElapsed()) / 1e6;
        framesSinceToggle = 0;
        library.setFavoritesOnly(i % 2 == 0);
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 400)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    recording = nullptr;
    library.setFavoritesOnly(false);
    // Sort orders: each in turn, 600 ms apart, as picked from the browser's sort menu (the
    // re-sort runs in the background).
    {
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 400)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    recording = &r.sorting;
    last = -1;
    std::vector<double> sortLatency;
    for (const QString &order : {QStringLiteral("duration"), QStringLiteral("bpm"), QStringLiteral("key"),
                                 QStringLiteral("added"), QStringLiteral("name")}) {
        QElapsedTimer since;
        bool published = false;
        const QMetaObject::Connection c = QObject::connect(&library, &SoundLibrary::visibleChanged, window, [&] {
            if (!published)
                sortLatency.push_back(double(since.nsecsElapsed()) / 1e6);
            published = true;
        });
        since.start();
        library.setSortOrder(order);
        while (since.elapsed() < 600)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QObject::disconnect(c);
    }
    recording = nullptr;
    if (!sortLatency.empty()) {
        std::sort(sortLatency.begin(), sortLatency.end());
        r.sortToUpdatedListMs = sortLatency[sortLatency.size() / 2];
    }
    auto *spotlight = quickSearch ? qobject_cast<SpotlightSearch *>(window->property("spotlight").value<QObject *>()) : nullptr;
    if (spotlight) {
        // Quick search through real key events: F opens it (and starts the analysis of the
        // samples that have no features yet), then a fast typist, 60 ms a key.
        auto pump = [](int ms) {
            QElapsedTimer wait;
            wait.start();
            while (wait.elapsed() < ms)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        };
        window->requestActivate();
        QTest::qWaitForWindowActive(window, 5000);
        recording = &r.opening;
        last = -1;
        if (qEnvironmentVariableIsSet("QUILLFEN_BENCH_MARK"))
            std::fprintf(stderr, "MARK F pressed\n");
        QTest::keyClick(window, Qt::Key_F);
        pump(400);
        if (qEnvironmentVariableIsSet("QUILLFEN_BENCH_MARK"))
            std::fprintf(stderr, "MARK opened\n");
        recording = &r.typing;
        if (!spotlight->isOpen()) {
            std::fprintf(stderr, "F did not open the quick search\n");
            spotlight = nullptr;
        }
        for (const char *word : {"deep", "kick", "airy pad", "cinematic"}) {
            if (!spotlight)
                break;
            spotlight->setQuery(QString());
            pump(300);
            QElapsedTimer sinceLast;
            bool published = false;
            const QMetaObject::Connection c = QObject::connect(spotlight, &SpotlightSearch::resultsPublished, window, [&] { published = true; });
            for (const char *k = word; *k; ++k) {
                QTest::keyClick(window, *k);
                published = false;
                sinceLast.start();
                pump(60);
            }
            while (!published && sinceLast.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            r.typingLatency.push_back(double(sinceLast.elapsed()));
            QObject::disconnect(c);
            pump(100);
        }
        recording = nullptr;
        QTest::keyClick(window, Qt::Key_Escape);
        pump(300);
    }
    if (!toggleLatency.empty()) {
        std::sort(toggleLatency.begin(), toggleLatency.end());
        r.toggleToUpdatedFrameMs = toggleLatency[toggleLatency.size() / 2];
    }
    delete root;
    QCoreApplication::processEvents();
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // A private home: the appearance store reads the settings, the library writes nothing here.
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(var, home.filePath(QString::fromLatin1(var)).toUtf8());
    // Software rendering (llvmpipe, as under Xvfb) compiles every shader the first time it is
    // used, which costs the first frame and the first quick search hundreds of milliseconds;
    // Mesa keeps them in its shader cache for every later launch. The cache is this run's own
    // unless MESA_SHADER_CACHE_DIR names one (scripts/bench runs this twice over one cache).
    if (!qEnvironmentVariableIsSet("MESA_SHADER_CACHE_DIR"))
        qputenv("MESA_SHADER_CACHE_DIR", home.filePath(QStringLiteral("mesa-shaders")).toUtf8());
    const QDir shaderCache(qEnvironmentVariable("MESA_SHADER_CACHE_DIR"));
    const bool warmShaders = shaderCache.exists() && !shaderCache.isEmpty();
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    // The argument is a number of generated records, or a library document to open instead
    // (a real library as the application saved it, analysed).
    const QString given = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const bool givenDocument = !given.isEmpty() && QFileInfo(given).isFile();
    const int count = givenDocument ? 0 : given.isEmpty() ? 100000 : given.toInt();
    const QString doc = home.filePath(QStringLiteral("library.json")); // a copy: the store may save
    if (givenDocument ? !QFile::copy(given, doc) : !LibraryFixture::writeDocument(doc, LibraryFixture::withMusic(LibraryFixture::sounds(count)))) {
        std::fprintf(stderr, "could not write the fixture\n");
        return 1;
    }
    SoundLibrary library(doc);
    SoundLibrary::setShared(&library);
    while (library.visibleCount() < library.soundCount())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    std::printf("main window, %d samples (%s renderer, %s)\n", library.visibleCount(),
                qPrintable(QQuickWindow::sceneGraphBackend().isEmpty() ? QStringLiteral("default") : QQuickWindow::sceneGraphBackend()),
                warmShaders ? "shaders cached by an earlier launch" : "first launch: no shader cache");

    QQmlEngine peerEngine;
    QQmlComponent peer(&peerEngine);
    const QByteArray bare = R"(import QtQuick
import QtQuick.Window
import Quillfen
Window {
    width: 1120; height: 720; visible: true; color: "#11131c"
    ListView {
        objectName: "bareList"
        x: 230; width: 300; height: parent.height; spacing: 4
        model: SoundLibrary.visibleModel
        delegate: Text { required property string name; height: 48; text: name; color: "white" }
    }
})";
    QTemporaryDir qmlDir;
    const QString barePath = qmlDir.filePath(QStringLiteral("Bare.qml"));
    {
        QFile f(barePath);
        f.open(QIODevice::WriteOnly);
        f.write(bare);
    }
    const Measurement peerResult = measure(peerEngine, QUrl::fromLocalFile(barePath), QStringLiteral("bareList"), library, false);

    QQmlApplicationEngine engine;
    const Measurement ours = measure(engine, QUrl(QStringLiteral("qrc:/Quillfen/Main.qml")), QStringLiteral("soundList"), library, true);
    if (ours.firstFrameMs < 0 || ours.scroll.gaps.empty()) {
        std::fprintf(stderr, "the main window did not render\n");
        return 1;
    }
    const QString bareName = QStringLiteral("bare ListView window");
    Bench::row(QStringLiteral("window creation to first frame"), ours.firstFrameMs, bareName, peerResult.firstFrameMs);
    Bench::row(QStringLiteral("scrolling: median frame"), ours.scroll.percentile(0.5), bareName, peerResult.scroll.percentile(0.5));
    Bench::row(QStringLiteral("scrolling: 99th percentile frame"), ours.scroll.percentile(0.99), bareName, peerResult.scroll.percentile(0.99));
    Bench::row(QStringLiteral("scrolling: longest frame"), ours.scroll.max(), bareName, peerResult.scroll.max());
    Bench::row(QStringLiteral("Favorites toggles: median frame"), ours.favorites.percentile(0.5), bareName, peerResult.favorites.percentile(0.5));
    Bench::row(QStringLiteral("Favorites toggles: longest frame"), ours.favorites.max(), bareName, peerResult.favorites.max());
    Bench::row(QStringLiteral("Favorites toggle to re-filtered list (median)"), ours.toggleToUpdatedFrameMs, bareName, peerResult.toggleToUpdatedFrameMs);
    Bench::row(QStringLiteral("sort order changes: median frame"), ours.sorting.percentile(0.5), bareName, peerResult.sorting.percentile(0.5));
    Bench::row(QStringLiteral("sort order changes: longest frame"), ours.sorting.max(), bareName, peerResult.sorting.max());
    Bench::row(QStringLiteral("sort order set to re-sorted list (median)"), ours.sortToUpdatedListMs, bareName, peerResult.sortToUpdatedListMs);
    std::vector<double> latency = ours.typingLatency;
    std::sort(latency.begin(), latency.end());
    if (!latency.empty())
        std::printf("quick search in the main window: opening (F) longest frame %.1f ms; typing: %zu frames, median %.1f ms, "
                    "longest %.1f ms (target 50); last key to results: median %.0f ms, worst %.0f ms (target 150)\n",
                    ours.opening.max(), ours.typing.gaps.size(), ours.typing.percentile(0.5), ours.typing.max(),
                    latency[latency.size() / 2], latency.back());
    else
        std::printf("quick search typing in the main window: NOT measured (no quick search in the window)\n");
    const bool ok = ours.firstFrameMs < 1000 && ours.scroll.max() <= 50 && ours.favorites.max() <= 50 && ours.sorting.max() <= 50
        && ours.typing.max() <= 50 && !latency.empty() && latency.back() <= 150;
    std::printf("targets (first frame < 1000 ms, no frame > 50 ms, results within 150 ms of the last key): %s\n", ok ? "met" : "NOT met");
    Jobs::saveQueue()->waitForDone();
    return 0;
}
