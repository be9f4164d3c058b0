// What the main window costs while nothing changes: CPU seconds per second (all threads of the
// process, render thread included) and frames drawn per second in each idle state, measured
// over a few seconds once the state has settled — next to a bare Qt Quick window holding one
// focused standard text field (whose cursor blinks for ever), measured in the same run.
// Target: no frames and next to no CPU in every idle state. Needs a display (xcb under Xvfb).

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>
#include <sys/resource.h>

#include "LibraryFixture.h"
#include "library/SoundLibrary.h"
#include "platform/Jobs.h"
#include "workspace/SpotlightSearch.h"

Q_IMPORT_QML_PLUGIN(QuillfenPlugin)

namespace {

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Idle {
    double cpuPerSecond = 0;
    double framesPerSecond = 0;
};

// Lets the window settle for settleMs, then measures for measureMs.
Idle measure(QQuickWindow *window, int settleMs, int measureMs)
{
    QTest::qWait(settleMs);
    int frames = 0;
    auto conn = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { ++frames; }, Qt::DirectConnection);
    const double cpu0 = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(measureMs);
    const double seconds = double(clock.elapsed()) / 1000;
    Idle r{(cpuSeconds() - cpu0) / seconds, double(frames) / seconds};
    QObject::disconnect(conn);
    return r;
}

void row(const char *state, Idle ours, Idle peer)
{
    std::printf("  %-34s %6.3f CPU-s/s %5.1f frames/s | bare text field window %6.3f CPU-s/s %5.1f frames/s | ratio %s\n",
                state, ours.cpuPerSecond, ours.framesPerSecond, peer.cpuPerSecond, peer.framesPerSecond,
                ours.cpuPerSecond > 0.0005 ? qPrintable(QString::number(peer.cpuPerSecond / ours.cpuPerSecond, 'f', 1) + "x")
                                           : "ours ~0");
}

QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem *c : root->childItems())
        if (QQuickItem *f = findItem(c, name))
            return f;
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int settle = 11000; // past the text cursor's ten seconds of blinking
    const int span = 4000;

    QTemporaryDir home;
    const QString doc = home.filePath(QStringLiteral("library.json"));
    if (!LibraryFixture::writeDocument(doc, LibraryFixture::sounds(2000))) {
        std::fprintf(stderr, "could not write the fixture\n");
        return 1;
    }
    SoundLibrary library(doc);
    SoundLibrary::setShared(&library);
    while (library.visibleCount() < library.soundCount())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);

    // The peer: a plain window with one focused standard text field.
    QQmlEngine peerEngine;
    QQmlComponent peerComponent(&peerEngine);
    peerComponent.setData(R"(import QtQuick
import QtQuick.Controls.Basic
ApplicationWindow {
    width: 1120; height: 720; visible: true; color: "#11131c"
    TextField { x: 300; y: 80; width: 520; focus: true; placeholderText: "Search" }
})", QUrl(QStringLiteral("qrc:/Peer.qml")));
    std::unique_ptr<QObject> peerRoot(peerComponent.create());
    auto *peerWindow = qobject_cast<QQuickWindow *>(peerRoot.get());
    if (!peerWindow || !QTest::qWaitForWindowExposed(peerWindow)) {
        std::fprintf(stderr, "the peer window did not show: %s\n", qPrintable(peerComponent.errorString()));
        return 1;
    }
    peerWindow->requestActivate();
    (void)QTest::qWaitForWindowActive(peerWindow);
    const Idle peer = measure(peerWindow, 1000, span);
    peerRoot.reset();

    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/Quillfen/Main.qml")));
    auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window || !QTest::qWaitForWindowExposed(window)) {
        std::fprintf(stderr, "the main window did not show\n");
        return 1;
    }
    window->requestActivate();
    (void)QTest::qWaitForWindowActive(window);
    auto *spotlight = window->property("spotlight").value<SpotlightSearch *>();

    std::printf("idle main window, %d samples: CPU and frames per second, after %d s to settle, over %d s\n",
                library.visibleCount(), settle / 1000, span / 1000);
    row("quick search closed", measure(window, 2000, span), peer);
    library.select(library.visible().first().path);
    row("sample selected", measure(window, 2000, span), peer);
    QTest::keyClick(window, Qt::Key_F);
    row("quick search open, idle", measure(window, settle, span), peer);
    for (QChar c : QStringLiteral("kick"))
        QTest::keyClick(window, c.toLatin1());
    row("quick search with results, idle", measure(window, settle, span), peer);
    spotlight->close();
    window->setProperty("showPanel", true);
    row("customization sheet open", measure(window, 2000, span), peer);
    window->setProperty("showPanel", false);
    if (QQuickItem *tags = findItem(window->contentItem(), QStringLiteral("tagField")))
        tags->forceActiveFocus();
    row("tag field focused, idle", measure(window, settle, span), peer);
    Jobs::saveQueue()->waitForDone();
    return 0;
}
