// The whole application as a user runs it, measured from outside: a tree of 100 000 real small
// audio files in 2 000 folders, the real quillfen binary launched on a known library of them
// (a first launch fills the shader caches; then launch → first frame → list shown), rescans (click → saved, CPU, RSS per rescan), the
// analysis pass (F → saved: wall, CPU, cores busy, peak and after RSS, threads) and quit — next
// to a bare Qt Quick list window over the same records (launch, RSS) and a parallel
// `ffmpeg -f null` / `sox stat` pass over a 1 000-file subset, run at the pass's OS priority.
// Needs a display (xcb under Xvfb) and xdotool. Arguments: [files] [rescans], or --positions to
// print where it clicks. After the pass it
// switches to Favorites (one record in ten) and back to All, and reports the longest frames;
// after quit, it launches once more on the analysed library and reports its RSS at rest.
//
// Frames are taken from Qt's own render-loop timing log (qt.scenegraph.time.renderloop), the
// moment the library is in the store from the store's "quillfen.library" log category.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "BenchSupport.h"
#include "library/LibraryDocument.h"
#include "library/LibraryScanner.h"
#include "library/SoundLibrary.h"
#include "support/XWindow.h"

// Drives other programs from outside and prints one table at the end. main builds the audio tree,
// writes a library document for it and lays out the QML once in this process to learn where to
// click. It then launches this same binary as the bare window and afterwards the application,
// using xdotool for input, the stderr log for frame times, /proc for memory and CPU, and the
// document's inode to notice a save. The steps share one temporary home and one running
// application, so their order matters: later figures are compared with readings taken earlier.
Q_IMPORT_QML_PLUGIN(QuillfenPlugin)

namespace {

const char *const kKinds[] = {"Kick", "Snare", "Hat", "Clap", "Perc", "Bass", "Pad", "Lead", "Riser", "Impact",
                              "Vox", "Chord", "Loop", "Texture", "FX", "Sub", "Tom", "Ride", "Crash", "Shaker"};
const char *const kPacks[] = {"Vintage Drums", "Cinematic Textures", "Lo-Fi Keys", "Trap Essentials", "Analog Bass",
                              "Field Recordings", "Vocal Chops", "Modular FX", "House Grooves", "Ambient Pads"};

// Runs a program to its end and reports success only for a normal exit with code 0; a failed
// start, a timeout or a crash gives false. Standard output is handed over before the exit code is
// looked at, so a caller can still read what a failing command printed.
bool run(const QString &program, const QStringList &args, int timeoutMs = 600000, QByteArray *out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted() || !p.waitForFinished(timeoutMs))
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A pool of distinct real clips in the formats producers keep (0.3 to 2.7 s, mono and stereo),
// and a tree of files hard-linked to them (copied where links fail). Kept between runs.
QString makeTree(int files)
{
    // The file count is part of the name, so trees of different sizes exist side by side. The
    // .complete stamp is created last: a tree left half built by an error or an interruption has
    // no stamp, and the next run removes it and starts again.
    const QString root = QDir::tempPath() + QStringLiteral("/quillfen-bench-audio-%1").arg(files);
    if (QFile::exists(root + QStringLiteral("/.complete")))
        return root;
    QDir(root).removeRecursively();
    QDir().mkpath(root + QStringLiteral("/.pool"));
    struct Format {
        const char *ext;
        QStringList codec;
    };
    const QList<Format> formats = {
        {"wav", {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}},
        {"wav", {QStringLiteral("-c:a"), QStringLiteral("pcm_s24le")}},
        {"aif", {QStringLiteral("-c:a"), QStringLiteral("pcm_s16be"), QStringLiteral("-f"), QStringLiteral("aiff")}},
        {"flac", {QStringLiteral("-c:a"), QStringLiteral("flac")}},
        {"mp3", {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("192k")}},
        {"m4a", {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("160k")}},
    };
    QStringList pool;
    // 48 clips over six formats give eight of each. Because six is a multiple of both two and
    // three, a format also fixes the source and the channels: clips 0, 6, 12 and so on are 16-bit
    // WAV, pink noise and mono, while 5, 11, 17 and so on are M4A, a sine and stereo.
    for (int i = 0; i < 48; ++i) {
        const Format &f = formats.at(i % formats.size());
        // i * 7 % 49 takes the seven values 0, 7 … 42, so lengths run from 0.3 to 2.4 s in steps
        // of 0.35. Clip 10 gives 70 % 49 = 21 and lasts 1.35 s.
        const double seconds = 0.3 + 0.05 * (i * 7 % 49);
        const QString source = i % 3 == 0 ? QStringLiteral("anoisesrc=d=%1:c=pink:r=44100:a=0.4").arg(seconds)
                                          : QStringLiteral("sine=f=%1:d=%2:r=44100").arg(40 + i * 97).arg(seconds);
        const QString out = root + QStringLiteral("/.pool/clip%1.%2").arg(i).arg(QString::fromLatin1(f.ext));
        QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                         QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
                         QStringLiteral("-ac"), i % 2 ? QStringLiteral("2") : QStringLiteral("1")};
        args << f.codec << out;
        if (!run(QStringLiteral("ffmpeg"), args)) {
            std::fprintf(stderr, "ffmpeg could not make %s\n", qPrintable(out));
            return QString();
        }
        pool << out;
    }
    // About 50 files per folder, and at least one folder: 100 000 files give 2 000 folders, 30
    // files give one. Files are dealt out round-robin, so the first pass over the folders (i <
    // folders) meets each once and creates it before a second file lands there.
    const int folders = std::max(1, files / 50);
    for (int i = 0; i < files; ++i) {
        const int d = i % folders;
        // The folder number at the end keeps paths distinct although pack, volume and kind repeat.
        // Folder 237 becomes "Modular FX Vol 3/Ride 237": pack 237 % 10 = 7, volume 23 % 20 = 3,
        // kind 237 % 20 = 17.
        const QString dir = QStringLiteral("%1/%2 Vol %3/%4 %5").arg(root, QString::fromLatin1(kPacks[d % 10])).arg(d / 10 % 20)
                                .arg(QString::fromLatin1(kKinds[d % 20])).arg(d);
        if (i < folders)
            QDir().mkpath(dir);
        // Spreads the pool over the tree so that neighbouring files differ in content and format.
        // File 10 takes clip (310 + 1) % 48 = 23, an M4A; the new name takes its suffix from the
        // clip, which keeps extension and content in agreement.
        const QString &clip = pool.at((i * 31 + i / 7) % pool.size());
        const QString name = QStringLiteral("%1/%2 %3.%4").arg(dir, QString::fromLatin1(kKinds[(i / folders) % 20])).arg(i)
                                 .arg(QFileInfo(clip).suffix());
        // The copy is tried only when the link fails. Links let the tree hold many names without
        // storing the audio again, but linked names share one inode and one content, so writing
        // through one of them would change the others and the pool clip.
        if (::link(QFile::encodeName(clip).constData(), QFile::encodeName(name).constData()) != 0 && !QFile::copy(clip, name)) {
            std::fprintf(stderr, "could not create %s\n", qPrintable(name));
            return QString();
        }
    }
    QFile stamp(root + QStringLiteral("/.complete"));
    stamp.open(QIODevice::WriteOnly);
    return root;
}

struct ProcStatus {
    double rssMiB = 0, peakMiB = 0;
    int threads = 0;
    double cpuSeconds = 0;
    qint64 minorFaults = 0;
};

// Starts the process's RSS high-water mark (VmHWM) again from its RSS now; false where the
// kernel does not allow it.
bool resetPeak(qint64 pid)
{
    QFile refs(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

ProcStatus procStatus(qint64 pid)
{
    ProcStatus s;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n')) {
            const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0);
            if (line.startsWith("VmRSS:"))
                s.rssMiB = value.toDouble() / 1024.0;
            else if (line.startsWith("VmHWM:"))
                s.peakMiB = value.toDouble() / 1024.0;
            else if (line.startsWith("Threads:"))
                s.threads = value.toInt();
        }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // minflt, utime and stime: fields 10, 14 and 15 of the line, 8, 12 and 13 after the name.
        s.minorFaults = f.value(7).toLongLong();
        s.cpuSeconds = (f.value(11).toDouble() + f.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
    }
    return s;
}

// CPU seconds of the process's pool threads and its save queue (the background work), without
// the threads that draw: the whole process's, less that of its other threads, which stay. A pool
// thread ends after a while idle, and what it used stays in the process's total only.
double workerCpuSeconds(qint64 pid)
{
    double others = 0;
    for (const QString &task : QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/task/%2/stat").arg(pid).arg(task));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        if (text.contains("(Thread (pooled))") || text.contains("(com.vexabin.per"))
            continue;
        const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
        others += f.value(11).toDouble() + f.value(12).toDouble();
    }
    return procStatus(pid).cpuSeconds - others / double(sysconf(_SC_CLK_TCK));
}

// Returns 0 when the path cannot be read. main takes a changed inode as the sign that the document
// was replaced by a new file; a save that rewrote the file in place would keep the number, and the
// waits would run into their time limit.
ino_t inodeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Returns the trimmed output, empty when nothing was printed; the exit status is not passed on.
// Trimming matters to findWindow, which takes the last line as an id. The call blocks for up to 20
// s without running the event loop, so log lines of a launched program are handled only
// afterwards.
QString xdotool(const QStringList &args)
{
    QByteArray out;
    run(QStringLiteral("xdotool"), args, 20000, &out);
    return QString::fromUtf8(out).trimmed();
}

// A launched program whose stderr carries the render loop's per-frame lines and the store's
// load line, time-stamped on arrival.
struct Launched {
    QProcess process;
    // The common time base: frames, loadedMs and the click times taken in main are milliseconds on
    // this clock and may be subtracted from each other. Times from another timer may not be mixed
    // in.
    QElapsedTimer clock;
    QList<double> frames; // ms since launch of each rendered frame
    double loadedMs = -1; // the library applied to the store
    // Holds the tail of the output after the last newline. A read can end in the middle of a line,
    // and the rest is joined to it when the next data arrives.
    QByteArray pending;
    quint32 window = 0;

    void start(const QString &program, const QStringList &args, const QProcessEnvironment &env)
    {
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(QProcess::nullDevice());
        QObject::connect(&process, &QProcess::readyReadStandardError, [this] {
            const double now = double(clock.nsecsElapsed()) / 1e6;
            pending += process.readAllStandardError();
            qsizetype nl;
            while ((nl = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(nl);
                pending.remove(0, nl + 1);
                if (line.startsWith("qt.scenegraph.time.renderloop") && line.contains("rendered"))
                    frames << now;
                else if (line.startsWith("quillfen.library") && line.contains("loaded"))
                    loadedMs = now;
            }
        });
        clock.start();
        process.start(program, args);
    }
    bool waitFor(const std::function<bool()> &done, int timeoutMs = 120000)
    {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > timeoutMs || process.state() == QProcess::NotRunning)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
        }
        return true;
    }
    // Handles the output that arrives over the next ms milliseconds.
    void settle(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Handles the output until the window has drawn no frame for quietMs, up to capMs.
    void settleUntilStill(int quietMs, int capMs)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < capMs) {
            const double now = double(clock.nsecsElapsed()) / 1e6;
            if (frames.isEmpty() || frames.last() < now - quietMs)
                return;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    // Wheel scrolling over the point at (screen coordinates): notches notches 25 ms apart, sent by
    // one xdotool process while this one keeps reading the frame lines; then the longest gap
    // between the frames drawn from the first frame after the first notch to the last notch.
    double wheelLongestFrame(const QPoint &at, int notches, int button)
    {
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
        QProcess wheel;
        const double startMs = double(clock.nsecsElapsed()) / 1e6;
        wheel.start(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(notches),
                                               QStringLiteral("--delay"), QStringLiteral("25"), QString::number(button)});
        if (!wheel.waitForStarted(5000) || !waitFor([&] { return wheel.state() == QProcess::NotRunning; }, 60000))
            return -1;
        const double endMs = double(clock.nsecsElapsed()) / 1e6;
        settle(300);
        double prev = -1, longest = 0;
        for (double f : std::as_const(frames)) {
            if (f <= startMs)
                continue;
            if (f > endMs)
                break;
            if (prev >= 0)
                longest = std::max(longest, f - prev);
            prev = f;
        }
        return prev < 0 ? -1 : longest;
    }
    double firstFrameAfter(double ms) const
    {
        for (double f : frames)
            if (f > ms)
                return f;
        return -1;
    }
    bool findWindow(const QString &name)
    {
        const QString id = xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                    QStringLiteral("--pid"), QString::number(process.processId()), QStringLiteral("--name"), name});
        window = id.split(QLatin1Char('\n')).last().toUInt();
        return window != 0;
    }
    double quit()
    {
        QElapsedTimer t;
        t.start();
        for (int attempt = 0; attempt < 4; ++attempt) {
            XWindow::requestClose(window);
            if (process.waitForFinished(10000))
                return double(t.nsecsElapsed()) / 1e6;
        }
        process.kill();
        process.waitForFinished();
        return -1;
    }
};

QProcessEnvironment appEnvironment(const QString &home)
{
    // Home and XDG directories point into the temporary home, so the launched application looks
    // for its library there and finds the document main has written. The rest of the caller's
    // environment is passed on, including the display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.scenegraph.time.renderloop.debug=true\nquillfen.library.info=true"));
    env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{category}: %{message}"));
    return env;
}

// The bare peer: a Qt Quick window with a plain ListView of the records' names, read from the
// document with QJsonDocument before the window is created.
int bareWindow(const QString &document)
{
    // QGuiApplication keeps references to argc and argv, so both must live as long as app. A
    // made-up argument list also keeps --bare away from Qt's own option parsing.
    int argc = 1;
    char name[] = "bare";
    char *argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    QStringList names;
    QFile f(document);
    // A document that cannot be opened leaves the list empty and the window still appears; main
    // uses this with a path that does not exist to measure the window without records.
    if (f.open(QIODevice::ReadOnly)) {
        const QJsonArray sounds = QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("sounds")).toArray();
        names.reserve(sounds.size());
        for (const QJsonValue &v : sounds)
            names << QFileInfo(v.toObject().value(QStringLiteral("path")).toString()).completeBaseName();
    }
    QStringListModel model(names);
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("names"), &model);
    engine.loadData(R"(import QtQuick
Window {
    width: 1120; height: 720; visible: true; title: "Bare"; color: "#1d1f2a"
    ListView {
        anchors.fill: parent; anchors.margins: 16; spacing: 4; clip: true
        model: names
        delegate: Text { required property string display; text: display; color: "white"; font.pixelSize: 13; height: 40 }
    }
    Rectangle { id: mark; width: 40; height: 40; anchors.centerIn: parent; color: "#303040" }
    MouseArea { anchors.fill: parent; onClicked: mark.color = mark.color == "#303040" ? "#505060" : "#303040" }
})");
    return engine.rootObjects().isEmpty() ? 1 : app.exec();
}

// Where the named items are (window coordinates of their centres): the same QML laid out in this
// process over a one-record copy of the library (their positions do not depend on the records).
QHash<QString, QPoint> probeItems(const QString &root, const QStringList &names)
{
    QTemporaryDir dir;
    const QString doc = dir.filePath(QStringLiteral("library.json"));
    const auto bytes = LibraryDocument::encode({QFile::encodeName(root)}, {Sound(root + QStringLiteral("/x.wav"))});
    QFile f(doc);
    if (!bytes || !f.open(QIODevice::WriteOnly) || f.write(*bytes) != bytes->size())
        return {};
    f.close();
    SoundLibrary lib(doc);
    // The library is made shared before the engine loads the QML, and the inner block destroys the
    // engine before the library is withdrawn and goes out of scope. In another order the QML could
    // reach a library that is not there.
    SoundLibrary::setShared(&lib);
    QHash<QString, QPoint> centres;
    {
        QQmlApplicationEngine engine;
        engine.load(QUrl(QStringLiteral("qrc:/Quillfen/Main.qml")));
        auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        if (window && QTest::qWaitForWindowExposed(window)) {
            QTest::qWait(300);
            for (const QString &name : names) {
                // Depth-first search by objectName through the visual children, since the wanted
                // items sit at unknown depth. The std::function is there because a lambda cannot
                // otherwise call itself by name.
                std::function<QQuickItem *(QQuickItem *)> find = [&](QQuickItem *i) -> QQuickItem * {
                    if (i->objectName() == name)
                        return i;
                    for (QQuickItem *c : i->childItems())
                        if (QQuickItem *r = find(c))
                            return r;
                    return nullptr;
                };
                // A name that is not found is simply left out of the result, which is why main
                // compares the size with the number of names it asked for. Scene coordinates start
                // at the window's content corner, so they become screen positions by adding
                // windowOrigin().
                if (QQuickItem *b = find(window->contentItem()))
                    centres.insert(name, b->mapToScene(QPointF(b->width() / 2, b->height() / 2)).toPoint());
            }
        }
    }
    SoundLibrary::setShared(nullptr);
    return centres;
}

// Wall milliseconds of running program over files, parallel processes at a time, each at the
// given nice value; -1 when one of them fails.
double parallelPass(const QString &program, const std::function<QStringList(const QString &)> &args,
                    const QStringList &files, int parallel, int nice)
{
    QElapsedTimer t;
    t.start();
    QList<QProcess *> running;
    qsizetype next = 0;
    bool ok = true;
    while (next < files.size() || !running.isEmpty()) {
        // Keeps up to parallel processes running and then waits on the oldest, for at most 60 s a
        // round. A failure does not end the loop: the remaining files still run, so every QProcess
        // is deleted before -1 is returned.
        while (running.size() < parallel && next < files.size()) {
            auto *p = new QProcess;
            p->setStandardOutputFile(QProcess::nullDevice());
            p->setStandardErrorFile(QProcess::nullDevice());
            p->start(QStringLiteral("nice"), QStringList{QStringLiteral("-n"), QString::number(nice), program} + args(files.at(next++)));
            running << p;
        }
        running.first()->waitForFinished(60000);
        // Goes from the back because takeAt() shifts the entries behind the removed one; counting
        // upwards would skip the next process.
        for (qsizetype i = running.size() - 1; i >= 0; --i)
            if (running.at(i)->state() == QProcess::NotRunning) {
                ok = ok && running.at(i)->exitCode() == 0;
                delete running.takeAt(i);
            }
    }
    return ok ? double(t.nsecsElapsed()) / 1e6 : -1;
}

// Reads the "X=…" and "Y=…" lines that --shell prints, for example X=120 and Y=80. A coordinate
// missing from the output stays 0.
QPoint windowOrigin(quint32 window)
{
    QPoint origin;
    const QString geometry = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(window)});
    for (const QString &line : geometry.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("X=")))
            origin.setX(line.mid(2).toInt());
        if (line.startsWith(QLatin1String("Y=")))
            origin.setY(line.mid(2).toInt());
    }
    return origin;
}

// The worst of three clicks at a point of the window (window coordinates) to the first frame
// after it; the bare window answers a click by recolouring a mark.
double clickToFirstFrame(Launched &l, const QPoint &at)
{
    const QPoint g = windowOrigin(l.window) + at;
    double worst = -1;
    for (int i = 0; i < 3; ++i) {
        xdotool({QStringLiteral("mousemove"), QString::number(g.x()), QString::number(g.y())});
        // Moving the pointer can itself cause hover frames. The pause lets them pass before the
        // click time is taken, so that they are not counted as the answer to the click.
        QTest::qWait(400);
        const double clickMs = double(l.clock.nsecsElapsed()) / 1e6;
        xdotool({QStringLiteral("click"), QStringLiteral("1")});
        l.settle(600);
        const double f = l.firstFrameAfter(clickMs);
        // A click without a frame counts as -1 and cannot hide a measured one: 40, -1 and 55 ms
        // give 55. The result is -1 only when none of the three clicks produced a frame.
        worst = std::max(worst, f < 0 ? -1 : f - clickMs);
    }
    return worst;
}

// Takes its own copy, so sorting leaves the caller's order alone; rssAfter and the like stay
// chronological. For an even count the upper middle value is used: 1, 2, 3, 4 gives 3. An empty
// list gives -1.
double median(QList<double> v)
{
    if (v.isEmpty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--bare") == 0)
        return bareWindow(QString::fromLocal8Bit(argv[2]));
    QGuiApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--positions") == 0) {
        // Where the benchmark clicks, in window coordinates, for driving the app by hand.
        const QStringList names{QStringLiteral("rescanButton"), QStringLiteral("favoritesSegment"), QStringLiteral("allSegment")};
        const QHash<QString, QPoint> at = probeItems(QDir::tempPath(), names);
        for (const QString &n : names)
            std::printf("%s %d %d\n", qPrintable(n), at.value(n).x(), at.value(n).y());
        return 0;
    }
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rescans = std::max(1, argc > 2 ? std::atoi(argv[2]) : 10);
    const QString binary = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/quillfen");
    if (!QFile::exists(binary)) {
        std::fprintf(stderr, "no application at %s\n", qPrintable(binary));
        return 1;
    }
    double load[3] = {};
    if (QFile loadavg(QStringLiteral("/proc/loadavg")); loadavg.open(QIODevice::ReadOnly))
        std::sscanf(loadavg.readAll().constData(), "%lf %lf %lf", &load[0], &load[1], &load[2]);
    std::printf("whole-process benchmark: %d real files, %d cores, load average %.1f at start "
                "(on a shared machine compare within this run)\n",
                files, QThread::idealThreadCount(), load[0]);
    std::fflush(stdout);

    QElapsedTimer t;
    t.start();
    const QString root = makeTree(files);
    if (root.isEmpty())
        return 1;
    std::printf("tree ready in %.1f s: %s\n", double(t.elapsed()) / 1000.0, qPrintable(root));

    // A known library: the document as a scan of the tree leaves it, without features.
    QTemporaryDir home;
    // QUILLFEN_BENCH_KEEP_HOME: the home (with the analysed library) is kept, for profiling.
    home.setAutoRemove(!qEnvironmentVariableIsSet("QUILLFEN_BENCH_KEEP_HOME"));
    if (!home.autoRemove())
        std::printf("home kept: %s\n", qPrintable(home.path()));
    const QString document = home.filePath(QStringLiteral("data/Vexabin/library.json"));
    QDir().mkpath(QFileInfo(document).path());
    const QStringList paths = LibraryScanner::scanPaths({root});
    {
        QList<Sound> sounds;
        sounds.reserve(paths.size());
        for (const QString &p : paths) {
            sounds << Sound(p);
            sounds.last().favorite = sounds.size() % 10 == 0; // one in ten a favourite
        }
        const auto bytes = LibraryDocument::encode({QFile::encodeName(root)}, sounds);
        QFile f(document);
        if (!bytes || !f.open(QIODevice::WriteOnly) || f.write(*bytes) != bytes->size()) {
            std::fprintf(stderr, "could not write the library document\n");
            return 1;
        }
    }
    std::printf("library document: %lld records, %.1f MB\n", qlonglong(paths.size()), double(QFileInfo(document).size()) / 1e6);
    std::fflush(stdout);
    const QHash<QString, QPoint> items = probeItems(root, {QStringLiteral("rescanButton"), QStringLiteral("favoritesSegment"),
                                                            QStringLiteral("allSegment"), QStringLiteral("soundList")});
    if (items.size() != 4) {
        std::fprintf(stderr, "could not find the rescan button and the All / Favorites switch\n");
        return 1;
    }
    const QPoint rescanButton = items.value(QStringLiteral("rescanButton"));

    // The bare peer first, on the same document and on none: launch to first frame, and RSS.
    double bareFirst = -1, bareRss = -1, bareEmptyFirst = -1, bareEmptyRss = -1, bareClickFirst = -1;
    for (const bool empty : {true, false}) {
        Launched bare;
        bare.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--bare"), empty ? QStringLiteral("/nonexistent") : document}, appEnvironment(home.path()));
        if (!bare.waitFor([&] { return !bare.frames.isEmpty(); }) || !bare.findWindow(QStringLiteral("^Bare$"))) {
            std::fprintf(stderr, "the bare window did not show\n");
            return 1;
        }
        (empty ? bareEmptyFirst : bareFirst) = bare.frames.first();
        QTest::qWait(1500);
        (empty ? bareEmptyRss : bareRss) = procStatus(bare.process.processId()).rssMiB;
        if (!empty)
            bareClickFirst = clickToFirstFrame(bare, QPoint(560, 360));
        bare.quit();
    }

    // A first launch, on a copy of the library in a home of its own that shares only the cache
    // folder: Qt and Mesa keep their compiled shaders there, so the launch measured below is warm,
    // as every launch after the first is for a user. What the first launch costs is reported too.
    double coldFirstFrame = -1, coldRss = -1, coldFFirstFrame = -1;
    {
        const QString coldData = home.filePath(QStringLiteral("first-launch/data"));
        QDir().mkpath(coldData + QStringLiteral("/Vexabin"));
        QFile::copy(document, coldData + QStringLiteral("/Vexabin/library.json"));
        QProcessEnvironment env = appEnvironment(home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), coldData);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("first-launch/config")));
        Launched cold;
        cold.start(binary, {}, env);
        if (!cold.waitFor([&] { return cold.loadedMs >= 0 && cold.firstFrameAfter(cold.loadedMs) >= 0; })
            || !cold.findWindow(QStringLiteral("^Quillfen$"))) {
            std::fprintf(stderr, "the application did not show its library on its first launch\n");
            return 1;
        }
        coldFirstFrame = cold.frames.first();
        cold.settle(2000);
        coldRss = procStatus(cold.process.processId()).rssMiB;
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(cold.window)});
        const double fAt = double(cold.clock.nsecsElapsed()) / 1e6;
        xdotool({QStringLiteral("key"), QStringLiteral("f")});
        if (cold.waitFor([&] { return cold.firstFrameAfter(fAt) >= 0; }, 20000))
            coldFFirstFrame = cold.firstFrameAfter(fAt) - fAt;
        cold.settleUntilStill(300, 3000);
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        cold.quit();
    }

    // Our application.
    Launched ours;
    ours.start(binary, {}, appEnvironment(home.path()));
    if (!ours.waitFor([&] { return !ours.frames.isEmpty(); }) || !ours.waitFor([&] { return ours.loadedMs >= 0; })
        || !ours.waitFor([&] { return ours.firstFrameAfter(ours.loadedMs) >= 0; }) || !ours.findWindow(QStringLiteral("^Quillfen$"))) {
        std::fprintf(stderr, "the application did not show its library\n");
        return 1;
    }
    const double firstFrame = ours.frames.first();
    const double listShown = ours.firstFrameAfter(ours.loadedMs);
    const qint64 pid = ours.process.processId();
    QTest::qWait(2000);
    const ProcStatus idle = procStatus(pid);
    const QPoint origin = windowOrigin(ours.window);

    // Rescans of the known library: click → document replaced.
    QList<double> rescanMs, rescanCpu, rescanFrames, rssAfter;
    for (int i = 0; i < rescans; ++i) {
        const ino_t before = inodeOf(document);
        const QPoint g = origin + rescanButton;
        xdotool({QStringLiteral("mousemove"), QString::number(g.x()), QString::number(g.y())});
        QTest::qWait(300);
        const ProcStatus s0 = procStatus(pid);
        const qsizetype frames0 = ours.frames.size();
        QElapsedTimer r;
        r.start();
        xdotool({QStringLiteral("click"), QStringLiteral("1")});
        if (!ours.waitFor([&] { return inodeOf(document) != before; })) {
            std::fprintf(stderr, "rescan %d was not saved\n", i + 1);
            return 1;
        }
        rescanMs << double(r.nsecsElapsed()) / 1e6;
        // The frames of the scan and of its result landing, read as the log lines arrive.
        ours.settle(500);
        rescanCpu << procStatus(pid).cpuSeconds - s0.cpuSeconds;
        rescanFrames << double(ours.frames.size() - frames0);
        xdotool({QStringLiteral("mousemove"), QString::number(origin.x() + 1100), QString::number(origin.y() + 700)});
        QTest::qWait(1500);
        rssAfter << procStatus(pid).rssMiB;
    }
    const double findMs = Bench::commandMedianMs(3, QStringLiteral("find"), {root, QStringLiteral("-type"), QStringLiteral("f")});

    // Wheel scrolling over the list with nothing else going on, the reference for the same during
    // the pass.
    const QPoint listAt = origin + items.value(QStringLiteral("soundList"));
    QList<double> wheelAtRest;
    for (int i = 0; i < 3; ++i)
        wheelAtRest << ours.wheelLongestFrame(listAt, 40, i % 2 ? 4 : 5);

    // The analysis pass: F opens the quick search, which starts it; it ends with the save.
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(ours.window)});
    QTest::qWait(300);
    // The kernel's high-water mark catches what sampling every 50 ms can miss: the copy of every
    // record that a publication makes beside the old one stands for well under 0.1 s.
    const bool peakFromF = resetPeak(pid);
    const ProcStatus beforePass = procStatus(pid);
    const ino_t beforeSave = inodeOf(document);
    QElapsedTimer pass;
    pass.start();
    const double fPressMs = double(ours.clock.nsecsElapsed()) / 1e6;
    xdotool({QStringLiteral("key"), QStringLiteral("f")});
    double peakDuring = beforePass.rssMiB;
    int threadsDuring = beforePass.threads;
    // A second after F, Escape closes the quick search (the pass goes on), and the list is
    // scrolled with the wheel every three seconds while the pass runs, and then while the work
    // after it (musical traits, fingerprints) runs.
    ours.settle(1000);
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    QList<double> wheelDuring;
    QElapsedTimer sample, sinceWheel;
    sample.start();
    sinceWheel.start();
    if (!ours.waitFor([&] {
            if (sinceWheel.elapsed() >= 3000 && inodeOf(document) == beforeSave) {
                wheelDuring << ours.wheelLongestFrame(listAt, 40, wheelDuring.size() % 2 ? 4 : 5);
                sinceWheel.restart();
            }
            if (sample.elapsed() >= 50) {
                const ProcStatus s = procStatus(pid);
                peakDuring = std::max(peakDuring, s.rssMiB);
                threadsDuring = std::max(threadsDuring, s.threads);
                sample.restart();
            }
            return inodeOf(document) != beforeSave;
        }, 1800000)) {
        std::fprintf(stderr, "the analysis pass was not saved\n");
        return 1;
    }
    const double passMs = double(pass.nsecsElapsed()) / 1e6;
    // The first F: from the key (sent by an xdotool process, whose start is part of it) to the
    // first frame, and the longest frame after that while the quick search fades in.
    const double fFirstFrame = ours.firstFrameAfter(fPressMs) - fPressMs;
    double fLongest = 0;
    {
        double prev = fPressMs + fFirstFrame;
        for (double f : std::as_const(ours.frames)) {
            if (f <= prev)
                continue;
            if (f > fPressMs + 600)
                break;
            fLongest = std::max(fLongest, f - prev);
            prev = f;
        }
    }
    const ProcStatus endPass = procStatus(pid);
    const double passCpu = endPass.cpuSeconds - beforePass.cpuSeconds;
    const double workersAtSave = workerCpuSeconds(pid);
    QElapsedTimer afterSave;
    afterSave.start();
    double peakAfter = endPass.rssMiB;
    QElapsedTimer sampleAfter;
    sampleAfter.start();
    const auto sampleRss = [&] {
        if (sampleAfter.elapsed() >= 50) {
            peakAfter = std::max(peakAfter, procStatus(pid).rssMiB);
            sampleAfter.restart();
        }
        return false;
    };
    ours.waitFor(sampleRss, 5000);
    const ProcStatus afterPass = procStatus(pid);
    // The work that follows the save (musical traits, fingerprints): until the worker threads
    // have used under 2 % of a core for two seconds, up to ten minutes. The threads that draw are
    // left out: the window still draws now and then for a while after the scrolling below.
    QElapsedTimer settling;
    settling.start();
    // Each check is preceded by a burst of wheel scrolling while that work goes on.
    double workEndS = 5; // since the save: the end of the last check that found work going on
    for (double cpu = workerCpuSeconds(pid); settling.elapsed() < 600000;) {
        const double checkS = double(afterSave.elapsed()) / 1000.0;
        ours.waitFor(sampleRss, 2000);
        const double now = workerCpuSeconds(pid);
        if (now - cpu < 0.04)
            break;
        workEndS = checkS + 2;
        wheelDuring << ours.wheelLongestFrame(listAt, 40, wheelDuring.size() % 2 ? 4 : 5);
        // The list comes to rest before the next check: the frames it draws are not the work's.
        ours.settle(1500);
        ours.settleUntilStill(500, 10000);
        cpu = workerCpuSeconds(pid);
    }
    const double settledAfterS = double(settling.elapsed()) / 1000.0;
    const ProcStatus settled = procStatus(pid);
    const double workersAfter = workerCpuSeconds(pid) - workersAtSave;

    // Favorites, then back to All (one record in ten is a favourite): from each click (sent by
    // an xdotool process, whose start is part of it) to the first frame, and the longest frame
    // after that while the switch's highlight moves, which keeps the window drawing: frames
    // ending up to 0.45 s after the click. Later gaps are the window at rest, not stalls.
    struct SwitchFrames {
        double first = -1, longest = 0;
    };
    const auto clickFrames = [&](const QPoint &at) {
        const QPoint g = origin + at;
        xdotool({QStringLiteral("mousemove"), QString::number(g.x()), QString::number(g.y())});
        QTest::qWait(400);
        const double clickMs = double(ours.clock.nsecsElapsed()) / 1e6;
        xdotool({QStringLiteral("click"), QStringLiteral("1")});
        ours.settle(1000);
        SwitchFrames r;
        double prev = -1;
        for (double f : std::as_const(ours.frames)) {
            if (f <= clickMs)
                continue;
            if (f > clickMs + 450)
                break;
            if (prev < 0)
                r.first = f - clickMs;
            else
                r.longest = std::max(r.longest, f - prev);
            prev = f;
        }
        return r;
    };
    QList<SwitchFrames> toFavorites, toAll;
    for (int i = 0; i < 3; ++i) {
        toFavorites << clickFrames(items.value(QStringLiteral("favoritesSegment")));
        toAll << clickFrames(items.value(QStringLiteral("allSegment")));
    }
    const auto worst = [](const QList<SwitchFrames> &l, double SwitchFrames::*field) {
        double w = 0;
        for (const SwitchFrames &f : l)
            w = std::max(w, f.*field);
        return w;
    };
    const double quitMs = ours.quit();
    qsizetype analysed = 0;
    if (QFile f(document); f.open(QIODevice::ReadOnly))
        if (const std::optional<SavedLibrary> saved = LibraryDocument::decode(f.readAll()))
            analysed = std::count_if(saved->sounds.begin(), saved->sounds.end(), [](const Sound &s) { return s.features.has_value(); });

    // The next launch, on the analysed library with its fingerprints beside it, as every launch
    // after the first analysis is for a user: RSS once the work it starts with is done (its
    // worker threads under 2 % of a core for two seconds), and the launch's own peak. The bare
    // window on the same document is its peer.
    double relaunchRss = -1, relaunchPeak = -1, relaunchRestS = -1, bareAnalysedRss = -1;
    {
        Launched again;
        again.start(binary, {}, appEnvironment(home.path()));
        if (again.waitFor([&] { return again.loadedMs >= 0 && again.firstFrameAfter(again.loadedMs) >= 0; })
            && again.findWindow(QStringLiteral("^Quillfen$"))) {
            const qint64 againPid = again.process.processId();
            QElapsedTimer resting;
            resting.start();
            for (double cpu = workerCpuSeconds(againPid); resting.elapsed() < 120000;) {
                again.settle(2000);
                const double now = workerCpuSeconds(againPid);
                if (now - cpu < 0.04)
                    break;
                cpu = now;
            }
            const ProcStatus s = procStatus(againPid);
            relaunchRss = s.rssMiB;
            relaunchPeak = s.peakMiB;
            relaunchRestS = double(resting.elapsed()) / 1000.0;
            again.quit();
        } else {
            std::fprintf(stderr, "the application did not show the analysed library at its next launch\n");
            again.process.kill();
            again.process.waitForFinished();
        }
        Launched bare;
        bare.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--bare"), document}, appEnvironment(home.path()));
        if (bare.waitFor([&] { return !bare.frames.isEmpty(); }) && bare.findWindow(QStringLiteral("^Bare$"))) {
            QTest::qWait(1500);
            bareAnalysedRss = procStatus(bare.process.processId()).rssMiB;
            bare.quit();
        } else {
            bare.process.kill();
            bare.process.waitForFinished();
        }
    }

    // Peers over a 1 000-file subset, as many processes at a time as cores, at nice 19 like the pass.
    QStringList subset;
    for (qsizetype i = 0; i < paths.size() && subset.size() < 1000; i += std::max<qsizetype>(1, paths.size() / 1000))
        subset << paths.at(i);
    const QStringList soxSubset = subset.filter(QRegularExpression(QStringLiteral("\\.(wav|aif|aiff|flac|mp3)$")));
    const int cores = QThread::idealThreadCount();
    const double ffmpegMs = parallelPass(QStringLiteral("ffmpeg"), [](const QString &f) {
        return QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), f,
                           QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")};
    }, subset, cores, 19);
    const double soxMs = parallelPass(QStringLiteral("sox"), [](const QString &f) {
        return QStringList{f, QStringLiteral("-n"), QStringLiteral("stat")};
    }, soxSubset, cores, 19);

    const double rescanMedian = median(rescanMs);
    std::printf("\n%-44s %14s   %s\n", "", "Quillfen", "peer (same run)");
    std::printf("%-44s %11.0f ms   bare Qt Quick list window %.0f ms (without records %.0f ms)\n", "launch → first frame",
                firstFrame, bareFirst, bareEmptyFirst);
    std::printf("%-44s %11.0f ms   (the bare window shows its list in its first frame)\n", "launch → list shown", listShown);
    std::printf("%-44s %11.0f ms   idle RSS %.1f MiB, first F → first frame %.0f ms (shader caches cold; the rows "
                "below are of the next launch)\n",
                "first launch → first frame", coldFirstFrame, coldRss, coldFFirstFrame);
    std::printf("%-44s %11.1f MiB  bare window %.1f MiB (without records %.1f MiB)\n", "idle RSS after load", idle.rssMiB,
                bareRss, bareEmptyRss);
    std::printf("%-44s %11.0f ms   find over the tree %.0f ms (%.1fx)\n", "rescan click → saved (median)", rescanMedian, findMs,
                rescanMedian / findMs);
    std::printf("%-44s %11.2f s    frames drawn from click to 0.5 s after the save (median) %.0f\n", "rescan CPU, whole process (median)",
                median(rescanCpu), median(rescanFrames));
    std::printf("%-44s", "RSS after each rescan (MiB)");
    for (double r : rssAfter)
        std::printf(" %.0f", r);
    std::printf("\n%-44s %11.2f MiB per rescan after the third\n", "RSS growth",
                rssAfter.size() > 3 ? (rssAfter.last() - rssAfter.at(2)) / double(rssAfter.size() - 3) : 0.0);
    std::printf("%-44s %11.1f s    %lld of %lld files analysed\n", "analysis pass F → saved, wall", passMs / 1000.0,
                qlonglong(analysed), qlonglong(paths.size()));
    std::printf("%-44s %11.1f s    cores busy %.1f of %d; %.2f million pages faulted in\n", "analysis pass, CPU", passCpu,
                passCpu / (passMs / 1000.0), cores, double(endPass.minorFaults - beforePass.minorFaults) / 1e6);
    std::printf("%-44s %11.3f ms   ffmpeg -f null %.3f ms, sox stat %.3f ms (%d at a time, nice 19, 1 000-file subset)\n",
                "analysis wall per file", passMs / double(std::max<qsizetype>(1, paths.size())), ffmpegMs / double(subset.size()),
                soxMs / double(std::max<qsizetype>(1, soxSubset.size())), cores);
    if (peakFromF)
        std::printf("%-44s %11.1f MiB  before the pass %.1f MiB; sampled every 50 ms %.1f MiB (the kernel's high-water mark from F)\n",
                    "RSS peak during the pass", std::max(endPass.peakMiB, peakDuring), beforePass.rssMiB, peakDuring);
    else
        std::printf("%-44s %11.1f MiB  before the pass %.1f MiB (sampled every 50 ms: the kernel's high-water mark could not be reset)\n",
                    "RSS peak during the pass", peakDuring, beforePass.rssMiB);
    std::printf("%-44s %11.1f MiB  (%+.1f MiB against before the pass)\n", "RSS 5 s after the pass", afterPass.rssMiB,
                afterPass.rssMiB - beforePass.rssMiB);
    std::printf("%-44s %11.1f MiB  (%+.1f MiB against before the pass; background work ended %.0f s after the 5 s, peak %.1f MiB since %s)\n",
                "idle RSS once the process is at rest", settled.rssMiB, settled.rssMiB - beforePass.rssMiB, settledAfterS,
                settled.peakMiB, peakFromF ? "F" : "launch");
    std::printf("%-44s %11.0f s    after the save (to within a check); worker threads %.0f CPU-s, %.1f of %d cores busy; "
                "RSS peak %.1f MiB\n",
                "background work after the pass", workEndS, workersAfter, workEndS > 0 ? workersAfter / workEndS : 0.0,
                QThread::idealThreadCount(), peakAfter);
    {
        std::sort(wheelDuring.begin(), wheelDuring.end());
        const double restWorst = wheelAtRest.isEmpty() ? -1 : *std::max_element(wheelAtRest.begin(), wheelAtRest.end());
        const double duringWorst = wheelDuring.isEmpty() ? -1 : wheelDuring.last();
        const auto over50 = std::count_if(wheelDuring.begin(), wheelDuring.end(), [](double ms) { return ms > 50; });
        std::printf("%-44s %11.0f ms   the same at rest, before the pass: %.0f ms (worst of %lld and %lld bursts of 40 notches; "
                    "median during %.0f ms; %lld bursts during with a frame over 50 ms)\n",
                    "wheel scrolling during analysis: longest frame", duringWorst, restWorst, qlonglong(wheelDuring.size()),
                    qlonglong(wheelAtRest.size()), median(wheelDuring), qlonglong(over50));
    }
    std::printf("%-44s %11d      after %d, before %d\n", "threads during the pass (max)", threadsDuring, afterPass.threads,
                beforePass.threads);
    std::printf("%-44s %11.0f ms   longest frame after it in the 0.6 s after the key %.0f ms\n", "first F → first frame of the quick search",
                fFirstFrame, fLongest);
    std::printf("%-44s %11.0f ms   to Favorites %.0f ms (worst of 3 switches each, after the pass)\n",
                "back to All: longest frame while it moves", worst(toAll, &SwitchFrames::longest),
                worst(toFavorites, &SwitchFrames::longest));
    std::printf("%-44s %11.0f ms   to Favorites %.0f ms; a click on the bare window %.0f ms (xdotool's start included)\n",
                "back to All: click → first frame (worst)", worst(toAll, &SwitchFrames::first),
                worst(toFavorites, &SwitchFrames::first), bareClickFirst);
    std::printf("%-44s %11.0f ms\n", "quit (close request → exit)", quitMs);
    std::printf("%-44s %11.1f MiB  %+.1f MiB against idle RSS after load before the analysis; bare window on the analysed "
                "document %.1f MiB (at rest %.0f s after the list; the launch's peak %.1f MiB)\n",
                "next launch, analysed: idle RSS at rest", relaunchRss, relaunchRss - idle.rssMiB, bareAnalysedRss, relaunchRestS,
                relaunchPeak);
    return 0;
}
