#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QtTest>
#include <cmath>
#include <memory>
#include <functional>

#include "library/LibraryDocument.h"
#include "support/AccessibilityBus.h"
#include "support/TestSupport.h"
#include "support/XCursor.h"
#include "support/XWindow.h"

namespace {

QString xdotool(const QStringList &args)
{
    QString out;
    TestSupport::run(QStringLiteral("xdotool"), args, &out, 20000);
    return out.trimmed();
}

// A window's geometry on the screen (xwininfo reports the client area itself under a
// reparenting window manager).
QRect geometryOf(const QString &window)
{
    QString out;
    TestSupport::run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}, &out, 20000);
    const auto field = [&](const char *name) {
        const QString key = QString::fromLatin1(name) + QLatin1Char(':');
        return out.section(key, 1).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

// The visible windows of one process (never another program's on the same display).
QStringList windowsOf(qint64 pid, const QString &name = {})
{
    QStringList args{QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)};
    if (!name.isEmpty())
        args << QStringLiteral("--name") << name;
    // Only the id lines: xdotool prints its X errors (a window gone while it looks) there too.
    QStringList ids;
    for (const QString &line : xdotool(args).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        bool ok = false;
        if (line.trimmed().toUInt(&ok) && ok)
            ids.append(line.trimmed());
    }
    return ids;
}

// Samples of a file decoded by ffmpeg as signed 32-bit mono: a 16-bit source and its 24-bit
// copies give the same numbers when the copy holds the source's samples.
QByteArray decodedSamples(const QString &path)
{
    QProcess ff;
    ff.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-f"),
                                        QStringLiteral("s32le"), QStringLiteral("-acodec"), QStringLiteral("pcm_s32le"), QStringLiteral("-")});
    if (!ff.waitForFinished(30000) || ff.exitCode() != 0)
        return {};
    return ff.readAllStandardOutput();
}

} // namespace

// The real quillfen binary under Xvfb and a PulseAudio null sink, driven with real X input
// (xdotool), on a temporary home with a generated sample folder remembered in library.json.
// Controls are found where the running application reports them on its accessibility bus.
class TestEndToEnd : public QObject {
    Q_OBJECT
    QString home, samples, documentPath, artifacts, binary;
    AccessibilityBus a11y;
    QProcess app;
    // The app plays into a sink of this test's own: other tests of the suite play beside it.
    std::unique_ptr<TestSupport::PrivateSink> sink;
    QProcess windowManager, fileManager;
    quint32 windowID = 0;
    QPoint origin;

    QString sample(const char *name) const { return samples + QLatin1Char('/') + QString::fromUtf8(name); }
    std::optional<SavedLibrary> document() const
    {
        QFile f(documentPath);
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        return LibraryDocument::decode(f.readAll());
    }
    std::optional<Sound> record(const QString &path) const
    {
        if (auto doc = document())
            for (const Sound &s : doc->sounds)
                if (s.path == path)
                    return s;
        return std::nullopt;
    }
    void screenshot(const QString &name) const
    {
        QGuiApplication::primaryScreen()->grabWindow(0).copy(QRect(origin, QSize(1120, 720)))
            .save(artifacts + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    void screenshotAll(const QString &name) const
    {
        QGuiApplication::primaryScreen()->grabWindow(0).save(artifacts + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    void key(const QString &k) const { xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60"), k}); }
    void type(const QString &t) const { xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("80"), t}); }
    // The application's accessibility tree once ready holds for it (polled for up to a minute).
    QList<AccessibilityBus::Node> treeWhen(const std::function<bool(const QList<AccessibilityBus::Node> &)> &ready) const
    {
        return a11y.waitForTree(app.processId(), ready, 60000);
    }
    // Polls the tree until ready holds for it; false after a minute, with what was missing and
    // the tree in the log.
    bool treeShows(const std::function<bool(const QList<AccessibilityBus::Node> &)> &ready, const char *what) const
    {
        const QList<AccessibilityBus::Node> last = treeWhen(ready);
        if (ready(last))
            return true;
        qWarning("%s; the tree: %s", what, qPrintable(AccessibilityBus::describe(last)));
        return false;
    }
    // Where the application shows the control with this accessible role and name, on the screen,
    // once it is showing, (when given) its extents satisfy placed, and it has stopped moving (a
    // scroll or a layout in progress): the same extents in two reads in a row.
    QRect control(const QString &role, const QString &name, const std::function<bool(QRect)> &placed = {}) const
    {
        QRect found, before;
        const QList<AccessibilityBus::Node> last = treeWhen([&](const QList<AccessibilityBus::Node> &tree) {
            before = found;
            found = {};
            for (const AccessibilityBus::Node &n : tree)
                if (n.showing && n.role == role && n.name == name && !n.extents.isEmpty() && (!placed || placed(n.extents)))
                    found = n.extents;
            return !found.isEmpty() && found == before;
        });
        if (found.isEmpty() || found != before) {
            qWarning("no settled %s \"%s\" in: %s", qPrintable(role), qPrintable(name), qPrintable(AccessibilityBus::describe(last)));
            return {};
        }
        return found;
    }
    // A point on the screen: the pointer is moved there (xdotool waits until it is) and clicks.
    // The press and release reach the window before any later input, so nothing is waited for
    // here; callers wait for what the click does.
    void click(QPoint g, bool thenRest = true) const
    {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(g.x()), QString::number(g.y())});
        xdotool({QStringLiteral("click"), QStringLiteral("1")});
        if (thenRest)
            rest();
    }
    // Pointer off the controls (no tooltip window under it) and keyboard focus on the window,
    // until the application reports its window active.
    void rest() const
    {
        const QPoint g = origin + QPoint(1100, 700);
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(g.x()), QString::number(g.y())});
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(windowID)});
        const auto active = [](const QList<AccessibilityBus::Node> &tree) {
            return std::any_of(tree.begin(), tree.end(), [](const AccessibilityBus::Node &n) { return n.role == QLatin1String("frame") && n.active; });
        };
        (void)treeShows(active, "the window did not become active");
    }
    // Scrolls the preview panel to its end; control() waits until what it looks for stops moving.
    void scrollPanelToEnd() const
    {
        const QPoint g = origin + QPoint(800, 500);
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(g.x()), QString::number(g.y())});
        xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("20"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("5")});
    }

    bool startApp()
    {
        app.setProgram(binary);
        QProcessEnvironment env = a11y.environment();
        env.insert(QStringLiteral("PULSE_SINK"), sink->name); // libpulse's default sink for the process
        // The window's own save dialog even where the private bus could start a desktop portal
        // (tst_portal_chooser drives the portal's).
        env.insert(QStringLiteral("QT_NO_XDG_DESKTOP_PORTAL"), QStringLiteral("1"));
#if defined(__SANITIZE_ADDRESS__)
        // Mesa unloads its GL driver when the application's display connection closes, before
        // the leak check at exit, so the driver's own allocations are reported from an unknown
        // module that no suppression can name. Leaks in our code are caught by the other test
        // programs, which keep the driver loaded (tests/support/TestSupport.cpp).
        env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
#endif
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start();
        if (!app.waitForStarted(10000))
            return false;
        // The process's own window, polled: a start under a sanitizer on a loaded machine can
        // take longer than one xdotool run may wait.
        QStringList ids;
        if (!QTest::qWaitFor([&] { return !(ids = windowsOf(app.processId(), QStringLiteral("^Quillfen$"))).isEmpty()
                                          || app.state() == QProcess::NotRunning; }, 120000))
            return false;
        windowID = ids.isEmpty() ? 0 : ids.last().toUInt();
        if (!windowID)
            return false;
        // Top left, leaving the right of the screen to the file manager.
        xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), QString::number(windowID), QStringLiteral("0"), QStringLiteral("0")});
        origin = geometryOf(QString::number(windowID)).topLeft();
        // Ready once its controls are laid out where the window now is.
        const QRect window = geometryOf(QString::number(windowID));
        return !control(QStringLiteral("push button"), QStringLiteral("Rescan folders"), [&](QRect r) { return window.contains(r); }).isEmpty();
    }
    bool quitApp()
    {
        if (!XWindow::requestClose(windowID)) {
            qWarning("the close request could not be sent");
            return false;
        }
        // Up to two minutes: on a loaded machine the save and the end of background work take
        // their time.
        if (app.waitForFinished(120000)) {
            if (app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0)
                return true;
            qWarning("the app ended with %s, exit code %d", app.exitStatus() == QProcess::NormalExit ? "a normal exit" : "a crash",
                     app.exitCode());
            return false;
        }
        qWarning("the app was still running two minutes after the close request");
        app.kill();
        app.waitForFinished();
        return false;
    }

    // Drags the rendered trim from the card onto a real file manager (its own config in this
    // test's home, showing the empty folder `folderName`) with real input, and checks the file it
    // copied. The trim range is the one exported to `exported`: Start moved in, End at the end.
    void dragOutToFileManager(const QString &exported, const QString &program, const QStringList &options, const QString &folderName)
    {
        QVERIFY(TestSupport::haveProgram(program));
        const QString dropFolder = home + QLatin1Char('/') + folderName;
        QVERIFY(QDir().mkpath(dropFolder));
        const QString rendered = QStandardPaths::writableLocation(QStandardPaths::TempLocation) + QStringLiteral("/Quillfen-DragExports");
        const auto renderOfRange = [&]() -> QString {
            // The card is ready once the current range is rendered: same format and range as the export.
            for (const QFileInfo &dir : QDir(rendered).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                const QFileInfo f(dir.absoluteFilePath() + QStringLiteral("/Deep Rumble-trim.wav"));
                if (f.exists() && f.size() == QFileInfo(exported).size())
                    return f.absoluteFilePath();
            }
            return {};
        };
        QTRY_VERIFY_WITH_TIMEOUT(!renderOfRange().isEmpty(), 15000);
        const QString renderedFile = renderOfRange();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GIO_USE_VFS"), QStringLiteral("local")); // no desktop services to reach
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home + QStringLiteral("/no-session-bus"));
        fileManager.setProcessEnvironment(env);
        fileManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        fileManager.start(program, options + QStringList{dropFolder});
        QVERIFY(fileManager.waitForStarted());
        QStringList fm;
        // Titled after the folder (Thunar adds its own name).
        QTRY_VERIFY_WITH_TIMEOUT(!(fm = windowsOf(fileManager.processId(), QLatin1Char('^') + folderName)).isEmpty(), 20000);
        const QString fmWindow = fm.last();
        xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), fmWindow, QStringLiteral("640"), QStringLiteral("480")});
        xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), fmWindow, QString::number(origin.x() + 1160), QString::number(origin.y() + 80)});
        QRect fmGeometry;
        QTRY_VERIFY_WITH_TIMEOUT((fmGeometry = geometryOf(fmWindow)).left() >= origin.x() + 1120 && fmGeometry.width() == 640, 10000);
        // The folder view: right of the places pane, below the tool bar.
        const QPoint drop = fmGeometry.topLeft() + QPoint(fmGeometry.width() * 2 / 3, fmGeometry.height() / 2);
        screenshotAll(QStringLiteral("08a-") + program);

        // Press on the card and move 8 points: the drag starts and its image, 40 × 40, sits
        // centred under the pointer.
        const QRect card = control(QStringLiteral("push button"), QStringLiteral("Drag trimmed WAV"));
        QVERIFY(!card.isEmpty());
        const QPoint press = card.center();
        const QPoint moved = press + QPoint(8, 0);
        xdotool({QStringLiteral("mousemove"), QString::number(press.x()), QString::number(press.y())});
        xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
        xdotool({QStringLiteral("mousemove"), QString::number(moved.x()), QString::number(moved.y())});
        QRect image;
        const auto dragImage = [&] {
            for (const QString &w : windowsOf(app.processId()))
                if (w.toUInt() != windowID && (image = geometryOf(w)).size() == QSize(40, 40))
                    return true;
            return false;
        };
        const bool started = QTest::qWaitFor(dragImage, 15000);
        if (!started)
            xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        QVERIFY2(started, "no drag started from the card");
        QCOMPARE(image.topLeft(), moved - QPoint(20, 20));

        // Over to the folder view, until the drag cursor shows that the file manager takes a copy.
        for (int i = 1; i <= 12; ++i) {
            const QPoint p = moved + (drop - moved) * i / 12;
            xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
        }
        QString cursor;
        int nudge = 1;
        const bool accepted = QTest::qWaitFor([&] {
            if ((cursor = XCursor::currentName()) == QLatin1String("dnd-copy"))
                return true;
            // Receivers answer positions: keep offering new ones, a point up and down.
            xdotool({QStringLiteral("mousemove_relative"), QStringLiteral("--"), QStringLiteral("0"), QString::number(nudge = -nudge)});
            return false;
        }, 15000);
        screenshotAll(QStringLiteral("08b-over-") + program);
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        QVERIFY2(accepted, qPrintable(QStringLiteral("the file manager never accepted the drag (cursor \"%1\")").arg(cursor)));

        // The copy: named after the sample, 24-bit PCM, the range's frames, the source's samples.
        const QString copy = dropFolder + QStringLiteral("/Deep Rumble-trim.wav");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(copy).size() == QFileInfo(renderedFile).size(), 20000);
        screenshotAll(QStringLiteral("08c-dropped-") + program);
        QCOMPARE(QDir(dropFolder).entryList(QDir::Files), QStringList{QStringLiteral("Deep Rumble-trim.wav")});
        QString info;
        QVERIFY(TestSupport::run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                                             QStringLiteral("stream=codec_name,bits_per_sample,sample_rate,channels"),
                                                             QStringLiteral("-of"), QStringLiteral("default=nw=1"), copy}, &info));
        QVERIFY2(info.contains(QStringLiteral("codec_name=pcm_s24le")) && info.contains(QStringLiteral("bits_per_sample=24")), qPrintable(info));
        const QByteArray copied = decodedSamples(copy), source = decodedSamples(sample("Deep Rumble.wav"));
        const QByteArray sameRange = decodedSamples(exported);
        QVERIFY(!copied.isEmpty() && !source.isEmpty());
        QCOMPARE(copied.size(), sameRange.size()); // the trim range's frame count
        QVERIFY2(copied.size() < source.size() * 3 / 4 && copied.size() > source.size() / 4,
                 qPrintable(QStringLiteral("%1 of %2 frames").arg(copied.size() / 4).arg(source.size() / 4)));
        QVERIFY(copied == source.right(copied.size())); // End was left at the end of the file
        // Copied, not moved: the rendered file stays for the next drag.
        QVERIFY(QFileInfo::exists(renderedFile));

        fileManager.terminate();
        QVERIFY(fileManager.waitForFinished(10000));
        rest();
    }

private slots:
    void initTestCase()
    {
        home = TestSupport::isolateHome();
        binary = QStringLiteral(QUILLFEN_BINARY_DIR "/src/quillfen");
        QVERIFY2(QFileInfo::exists(binary), qPrintable(binary));
        QVERIFY(TestSupport::haveProgram(QStringLiteral("xdotool")));
        artifacts = QStringLiteral(QUILLFEN_BINARY_DIR "/e2e-artifacts");
        QDir(artifacts).removeRecursively();
        QVERIFY(QDir().mkpath(artifacts));
        samples = home + QStringLiteral("/Samples");
        QVERIFY(QDir().mkpath(samples));
        const int rate = 44100;
        QVERIFY(TestSupport::writeWav(sample("Deep Rumble.wav"), TestSupport::sine(55, rate, 3 * rate, 0.5), 1, rate));
        QVERIFY(TestSupport::writeWav(sample("Bright Hat.wav"), TestSupport::sine(9000, rate, rate / 2, 0.3), 1, rate));
        QVERIFY(TestSupport::writeWav(sample("Long Pad.wav"), TestSupport::sine(440, rate, 9 * rate, 0.2), 1, rate));
        documentPath = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Vexabin/library.json");
        QVERIFY(QDir().mkpath(QFileInfo(documentPath).path()));
        QFile doc(documentPath);
        QVERIFY(doc.open(QIODevice::WriteOnly));
        doc.write(*LibraryDocument::encode({samples.toUtf8()}, {}));
        doc.close();
        sink = std::make_unique<TestSupport::PrivateSink>(QStringLiteral("tst_e2e"));
        QVERIFY(!sink->module.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(sink->listed(), 20000);
        const Result<> bus = a11y.start();
        QVERIFY2(bus, qPrintable(bus.error()));

        // A small window manager, as on a desktop (the file manager needs one to be placed).
        // When the display already has one, that one stays and this one leaves at once.
        QVERIFY(TestSupport::haveProgram(QStringLiteral("openbox")));
        windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QVERIFY(windowManager.waitForStarted());
        QString check;
        QTRY_VERIFY_WITH_TIMEOUT((TestSupport::run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")}, &check),
                                  check.contains(QStringLiteral("window id"))), 20000);
    }

    void fullSession()
    {
        QVERIFY(startApp());
        rest();
        screenshot(QStringLiteral("01-started"));

        // Rescan lists the remembered folder.
        const QRect rescan = control(QStringLiteral("push button"), QStringLiteral("Rescan folders"));
        QVERIFY(!rescan.isEmpty());
        click(rescan.center());
        QTRY_VERIFY_WITH_TIMEOUT(document() && document()->sounds.size() == 3, 20000);
        screenshot(QStringLiteral("02-rescanned"));

        // Quick search: F, "deep" typed straight after it, Return selects the deep sample.
        key(QStringLiteral("f"));
        type(QStringLiteral("deep"));
        const auto typed = [](const QList<AccessibilityBus::Node> &tree) {
            return std::any_of(tree.begin(), tree.end(), [](const AccessibilityBus::Node &n) {
                return n.showing && n.role == QLatin1String("text") && n.name == QLatin1String("Search samples") && n.text == QLatin1String("deep");
            });
        };
        QVERIFY(treeShows(typed, "the quick search field never held \"deep\""));
        screenshot(QStringLiteral("03-quick-search"));
        key(QStringLiteral("Return"));
        // The search closes and the preview shows the deep sample: its trim ends at its length,
        // 3 s (the others are 0.5 and 9 s long).
        const auto selected = [](const QList<AccessibilityBus::Node> &tree) {
            const std::optional<AccessibilityBus::Node> end = AccessibilityBus::find(tree, QStringLiteral("slider"), QStringLiteral("Trim end"));
            return !AccessibilityBus::find(tree, QStringLiteral("push button"), QStringLiteral("Close search"))
                && end && end->value && std::abs(*end->value - 3.0) < 0.01;
        };
        QVERIFY(treeShows(selected, "the quick search did not select the deep sample"));
        screenshot(QStringLiteral("04-selected"));

        // The quick search analysed the samples; the sample plays at its matched loudness once
        // the musical stage after the feature pass has measured it and published it to the records.
        QTRY_VERIFY_WITH_TIMEOUT(record(sample("Deep Rumble.wav")) && record(sample("Deep Rumble.wav"))->features
                                     && record(sample("Deep Rumble.wav"))->features->loudness, 30000);
        // The level it should reach, from FFmpeg's own EBU R128 meter on the file: the reference
        // of -18 LUFS, the boost held where the true peak would pass -1 dBTP.
        QString meter;
        QVERIFY(TestSupport::run(QStringLiteral("ffmpeg"), {"-hide_banner", "-nostats", "-i", sample("Deep Rumble.wav"), "-af",
                                                            "ebur128=peak=true", "-f", "null", "-"}, &meter));
        const auto lastValue = [&](const QString &label) {
            double v = NAN;
            auto it = QRegularExpression(label + QStringLiteral("\\s+(-?[0-9.]+)")).globalMatch(meter);
            while (it.hasNext())
                v = it.next().captured(1).toDouble();
            return v;
        };
        // The file is mono and plays on both speakers: counted twice (+3.01 dB), where FFmpeg's
        // meter counts a mono file once.
        const double lufs = lastValue(QStringLiteral("I:")) + 10 * std::log10(2.0), peak = lastValue(QStringLiteral("Peak:"));
        QVERIFY2(std::isfinite(lufs) && std::isfinite(peak), qPrintable(meter));
        const double gainDb = -18 - lufs <= 0 ? -18 - lufs : std::min(-18 - lufs, std::max(0.0, -1 - peak));
        const double expectedRms = 0.5 / std::sqrt(2.0) * std::pow(10.0, gainDb / 20);

        // Space plays: a stream reaches the sink, and its monitor carries the tone. The recorder
        // delivers before the key is pressed, so the start of playback is never missed; its long
        // latency keeps data on the server until the rewind of a joining stream is applied.
        QProcess rec;
        rec.start(QStringLiteral("parec"), {QStringLiteral("-d"), sink->name + QStringLiteral(".monitor"), QStringLiteral("--raw"),
                                            QStringLiteral("--format=s16le"), QStringLiteral("--channels=1"), QStringLiteral("--rate=44100"),
                                            QStringLiteral("--latency-msec=1000")});
        QVERIFY(rec.waitForStarted());
        QByteArray pcm;
        QVERIFY2(QTest::qWaitFor([&] { return !(pcm += rec.readAllStandardOutput()).isEmpty(); }, 20000), "the recorder delivered nothing");
        pcm.clear(); // silence from before the key
        key(QStringLiteral("space"));
        QVERIFY2(QTest::qWaitFor([&] { return sink->playing(); }, 10000), "no stream reached the sink");
        // Recorded until half a second has followed the first audible sample (a busy machine
        // may take a while to start the stream), or the 3-second file has long been played out.
        const auto heardEnough = [&] {
            pcm += rec.readAllStandardOutput();
            const auto *r = reinterpret_cast<const qint16 *>(pcm.constData());
            const qsizetype frames = pcm.size() / 2;
            for (qsizetype i = 0; i < frames; ++i)
                if (std::abs(int(r[i])) >= 328)
                    return frames - i >= 22050;
            return false;
        };
        (void)QTest::qWaitFor(heardEnough, 20000); // judged below, with what was recorded
        rec.terminate();
        rec.waitForFinished(5000);
        pcm += rec.readAllStandardOutput();
        const auto *s = reinterpret_cast<const qint16 *>(pcm.constData());
        const qsizetype n = pcm.size() / 2;
        // RMS over up to half a second from the first audible sample: a 0.5 sine gives 0.354
        // unmatched, within a decibel and a half of expectedRms matched.
        qsizetype first = 0;
        while (first < n && std::abs(int(s[first])) < 328)
            ++first;
        const qsizetype count = std::min<qsizetype>(n - first, 22050);
        double sum = 0;
        for (qsizetype i = first; i < first + count; ++i)
            sum += double(s[i]) * s[i];
        const double rms = count ? std::sqrt(sum / double(count)) / 32768.0 : 0;
        qInfo("playback level: rms %.4f over %lld samples, expected %.4f", rms, (long long)count, expectedRms);
        QVERIFY2(count >= 4410 && std::fabs(20 * std::log10(std::max(rms, 1e-9) / expectedRms)) < 1.5,
                 qPrintable(QStringLiteral("recorded %1 samples, %2 audible, rms %3, expected %4").arg(n).arg(count).arg(rms).arg(expectedRms)));
        screenshot(QStringLiteral("05-playing"));
        key(QStringLiteral("space"));

        // Move the Start slider a third of the way in.
        const QRect start = control(QStringLiteral("slider"), QStringLiteral("Trim start"));
        QVERIFY(!start.isEmpty());
        const auto trimStart = [](const QList<AccessibilityBus::Node> &tree) {
            const std::optional<AccessibilityBus::Node> n = AccessibilityBus::find(tree, QStringLiteral("slider"), QStringLiteral("Trim start"));
            return n && n->value ? *n->value : -1.0;
        };
        const double before = trimStart(a11y.tree(app.processId()));
        QVERIFY2(before >= 0, "the Trim start slider reports no value");
        const QPoint from(start.left() + 8, start.center().y());
        const QPoint to = from + QPoint(start.width() / 3, 0);
        xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y())});
        xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
        for (int i = 1; i <= 6; ++i)
            xdotool({QStringLiteral("mousemove"), QString::number(from.x() + (to.x() - from.x()) * i / 6), QString::number(from.y())});
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        QVERIFY(treeShows([&](const QList<AccessibilityBus::Node> &tree) { return trimStart(tree) > before; }, "the Trim start slider did not move"));
        screenshot(QStringLiteral("06-trimmed"));

        // Export through the window's own save dialog, typing a name without an extension: the
        // file is still a .wav.
        const QString exported = home + QStringLiteral("/My Kick.wav");
        const QRect exportButton = control(QStringLiteral("push button"), QStringLiteral("Export WAV"));
        QVERIFY(!exportButton.isEmpty());
        click(exportButton.center(), false);
        QVERIFY2(!control(QStringLiteral("text"), QStringLiteral("File name")).isEmpty(), "the save dialog did not open");
        // Ready for the name once its name field has the keyboard focus.
        const auto nameFocused = [](const QList<AccessibilityBus::Node> &tree) {
            const std::optional<AccessibilityBus::Node> focus = AccessibilityBus::focusedControl(tree);
            return focus && focus->role == QLatin1String("text") && focus->name == QLatin1String("File name");
        };
        QVERIFY(treeShows(nameFocused, "the save dialog's name field never had the focus"));
        screenshot(QStringLiteral("07-save-dialog"));
        key(QStringLiteral("ctrl+a"));
        type(home + QStringLiteral("/My Kick"));
        key(QStringLiteral("Return"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(exported).size() > 44, 15000);
        // Written beside it and renamed into place: complete once it is there.
        QVERIFY(!QFileInfo::exists(home + QStringLiteral("/My Kick")));
        QString probeOut;
        QVERIFY(TestSupport::run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                                             QStringLiteral("stream=codec_name,sample_rate,channels:format=duration"),
                                                             QStringLiteral("-of"), QStringLiteral("default=nw=1"), exported}, &probeOut));
        QVERIFY2(probeOut.contains(QStringLiteral("codec_name=pcm_s24le")), qPrintable(probeOut));
        QVERIFY(probeOut.contains(QStringLiteral("sample_rate=44100")));
        const double seconds = probeOut.section(QStringLiteral("duration="), 1).section(QLatin1Char('\n'), 0, 0).toDouble();
        QVERIFY2(seconds > 0.5 && seconds < 2.7, qPrintable(probeOut)); // the trim start moved in
        screenshot(QStringLiteral("08-exported"));
        rest();
        key(QStringLiteral("Return")); // dismiss the "exported" alert if one is shown

        // Two file managers: GTK 2 (pcmanfm) and GTK 3 (Thunar) receivers.
        dragOutToFileManager(exported, QStringLiteral("pcmanfm"), {QStringLiteral("--new-win")}, QStringLiteral("Dropped in pcmanfm"));
        if (QTest::currentTestFailed())
            return;
        dragOutToFileManager(exported, QStringLiteral("thunar"), {}, QStringLiteral("Dropped in Thunar"));
        if (QTest::currentTestFailed())
            return;

        // Star and tag the selected sample.
        const QRect star = control(QStringLiteral("push button"), QStringLiteral("Add to favorites"));
        QVERIFY(!star.isEmpty());
        click(star.center());
        QTRY_VERIFY_WITH_TIMEOUT(record(sample("Deep Rumble.wav")) && record(sample("Deep Rumble.wav"))->favorite, 10000);
        scrollPanelToEnd();
        // Scrolled into the window.
        const QRect window = geometryOf(QString::number(windowID));
        const QRect tags = control(QStringLiteral("text"), QStringLiteral("Tags"), [&](QRect r) { return window.contains(r); });
        QVERIFY(!tags.isEmpty());
        click(tags.center());
        const auto tagsFocused = [](const QList<AccessibilityBus::Node> &tree) {
            const std::optional<AccessibilityBus::Node> focus = AccessibilityBus::focusedControl(tree);
            return focus && focus->role == QLatin1String("text") && focus->name == QLatin1String("Tags");
        };
        QVERIFY(treeShows(tagsFocused, "the Tags field did not take the focus"));
        type(QStringLiteral("sub, rumble"));
        key(QStringLiteral("Return"));
        QTRY_COMPARE_WITH_TIMEOUT(record(sample("Deep Rumble.wav"))->tags, (QStringList{"rumble", "sub"}), 10000);
        // Analysis ran when the quick search opened.
        const auto allAnalysed = [this] {
            const std::optional<SavedLibrary> saved = document(); // one read: begin and end of one list
            return saved && std::all_of(saved->sounds.begin(), saved->sounds.end(),
                                        [](const Sound &s) { return s.features.has_value(); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(allAnalysed(), 20000);
        screenshot(QStringLiteral("09-starred-tagged"));
        QVERIFY(quitApp());

        // Restart: everything survived.
        QVERIFY(startApp());
        screenshot(QStringLiteral("10-restarted"));
        QVERIFY(quitApp());
        const std::optional<Sound> deep = record(sample("Deep Rumble.wav"));
        QVERIFY(deep);
        QVERIFY(deep->favorite);
        QCOMPARE(deep->tags, (QStringList{"rumble", "sub"}));
        const std::optional<SavedLibrary> saved = document();
        QVERIFY(saved);
        QCOMPARE(saved->sounds.size(), 3);
        for (const Sound &s : saved->sounds) {
            QVERIFY2(s.features, qPrintable(s.path));
            if (s.path == sample("Deep Rumble.wav"))
                QVERIFY(std::abs(s.features->duration - 3.0) < 0.01);
        }
        QCOMPARE(saved->bookmarks, QList<QByteArray>{samples.toUtf8()});
    }

    void cleanupTestCase()
    {
        for (QProcess *p : {&app, &fileManager, &windowManager}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000)) {
                    p->kill();
                    p->waitForFinished();
                }
            }
        }
    }
};

QTEST_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
