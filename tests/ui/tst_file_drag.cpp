#include <QCryptographicHash>
#include <QDrag>
#include <QImage>
#include <QJsonArray>
#include <QMimeData>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include "UiHarness.h"
#include "support/DropTargetProcess.h"
#include "support/XInputScript.h"
#include "ui/FileDragSource.h"

Q_IMPORT_QML_PLUGIN(QuillfenPlugin)

namespace {
QString sha256(const QString &path)
{
    return QString::fromLatin1(QCryptographicHash::hash(TestSupport::readFile(path), QCryptographicHash::Sha256).toHex());
}

// The desktop's drag image window of a drag this process runs, if one is shown.
QWindow *dragImageWindow()
{
    for (QWindow *w : QGuiApplication::topLevelWindows())
        if (w->inherits("QShapedPixmapWindow") && w->isVisible())
            return w;
    return nullptr;
}

// A window's geometry as the X server has it.
QRect xGeometry(WId id)
{
    QString out;
    if (!TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(id)}, &out, 10000))
        return {};
    QMap<QString, int> g;
    for (const QString &line : out.split(QLatin1Char('\n')))
        g.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
    return QRect(g.value(QStringLiteral("X")), g.value(QStringLiteral("Y")), g.value(QStringLiteral("WIDTH")), g.value(QStringLiteral("HEIGHT")));
}

QColor centre(const QPixmap &pm)
{
    const QImage img = pm.toImage();
    return img.pixelColor(img.width() / 2, img.height() / 2);
}

// An icon theme of our own in dir: name/48x48/mimetypes/<icon>.png in a solid colour each.
bool writeIconTheme(const QString &dir, const QString &name, const QMap<QString, QColor> &icons)
{
    const QString theme = dir + QLatin1Char('/') + name;
    if (!QDir().mkpath(theme + QStringLiteral("/48x48/mimetypes")))
        return false;
    const QByteArray index = "[Icon Theme]\nName=" + name.toUtf8() + "\nDirectories=48x48/mimetypes\n\n"
                             "[48x48/mimetypes]\nSize=48\nContext=MimeTypes\nType=Fixed\n";
    if (!TestSupport::writeFile(theme + QStringLiteral("/index.theme"), index))
        return false;
    for (auto it = icons.begin(); it != icons.end(); ++it) {
        QImage img(48, 48, QImage::Format_ARGB32);
        img.fill(it.value());
        if (!img.save(theme + QStringLiteral("/48x48/mimetypes/") + it.key() + QStringLiteral(".png")))
            return false;
    }
    return true;
}
} // namespace

// The file drag source on the real X11 drag machinery, dropping onto a drop target that runs as
// a process of its own (as every real receiver does), moved by real X input (xdotool). Within one
// process Qt hands the drop over inside exec(); only another process shows whether the source
// still serves the data when the receiver asks for it after the drop.
class TestFileDrag : public QObject {
    Q_OBJECT
    QString home;
    QString file;      // a rendered trim, with characters that must survive the URL
    QString original;  // a sample as the browser lists it
    UiHarness::View v;
    FileDragSource *source = nullptr;
    DropTargetProcess target;

    bool showSource(const QByteArray &qml, int w, int h, const QVariantMap &props, const char *sourceName = nullptr)
    {
        const bool ok = v.show(qml, w, h, props);
        source = sourceName ? v.item<FileDragSource>(sourceName) : qobject_cast<FileDragSource *>(v.root);
        v.view->setPosition(0, 0);
        return ok && source && QTest::qWaitFor([&] { return v.view->position() == QPoint(0, 0); });
    }
    bool showFileSource() { return showSource("import QtQuick\nimport Quillfen\nFileDragSource {}", 240, 120, {{"url", QUrl::fromLocalFile(file)}}); }

    // Drags from `from` (in the source window) onto the middle of the drop target with real
    // input while `keys` are held, and waits for the end of the drag. Returns the drop the target
    // reported, or fails the test; *image is the drag image window's geometry just after the start.
    std::optional<QJsonObject> dragToTarget(QPoint from, const QStringList &keys, QRect *image = nullptr, QPoint *imageAt = nullptr)
    {
        const QPoint press = v.view->mapToGlobal(from);
        const QPoint started = press + QPoint(5, 0);
        const QPoint aim = target.window().center();
        const int drags = source->dragCount();
        const qsizetype drops = target.events(QStringLiteral("drop")).size();
        int accepted = 0;
        XInputScript script;
        script.then(XInputScript::moveTo(press));
        for (const QString &k : keys)
            script.then({QStringLiteral("keydown"), k});
        script.then({QStringLiteral("mousedown"), QStringLiteral("1")}, [&] { return source->tracking(); }, QStringLiteral("the press"))
            .then(XInputScript::moveTo(started),
                  [&] {
                      QWindow *w = dragImageWindow();
                      if (source->dragCount() != drags + 1 || !w)
                          return false;
                      if (image)
                          *image = xGeometry(w->winId());
                      if (imageAt)
                          *imageAt = started;
                      return true;
                  },
                  QStringLiteral("the drag to start"))
            .then(XInputScript::moveTo((started + aim) / 2))
            .then(XInputScript::moveTo(aim - QPoint(10, 0)),
                  [&] { return (accepted = target.acceptedPositions()) > 0; }, QStringLiteral("the target to accept the drag"))
            .then(XInputScript::moveTo(aim), [&] { return target.acceptedPositions() > accepted; },
                  QStringLiteral("the target to accept the last position"))
            .then({QStringLiteral("mouseup"), QStringLiteral("1")},
                  [&] { return target.events(QStringLiteral("drop")).size() > drops; }, QStringLiteral("the drop to arrive"));
        script.finally({QStringLiteral("mouseup"), QStringLiteral("1")});
        for (const QString &k : keys)
            script.finally({QStringLiteral("keyup"), k});
        script.start();
        if (!QTest::qWaitFor([&] { return script.finished(); }, 120000) || !script.succeeded()) {
            qWarning() << "drag failed:" << script.failure() << "target saw" << target.events();
            return std::nullopt;
        }
        return target.events(QStringLiteral("drop")).last();
    }

private slots:
    void initTestCase()
    {
        home = TestSupport::isolateHome();
        QVERIFY(QDir().mkpath(home + QStringLiteral("/render #1")));
        file = home + QStringLiteral("/render #1/Kick #2-trim.wav");
        QVERIFY(UiHarness::writeTone(file, 0.3));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/Samples")));
        original = home + QStringLiteral("/Samples/Snare 100%.wav");
        QVERIFY(UiHarness::writeTone(original, 0.2, 440));
        QVERIFY(TestSupport::haveProgram(QStringLiteral("xdotool")));
        QVERIFY(target.start(QRect(500, 40, 320, 220)));
        QVERIFY2(target.waitReady(), "the drop target window never showed");
    }
    void cleanup() { v = {}; }

    void threshold_data()
    {
        QTest::addColumn<QPoint>("move");
        QTest::addColumn<int>("drags");
        QTest::newRow("3 points across") << QPoint(3, 0) << 0;
        QTest::newRow("3 points diagonally (2,2)") << QPoint(2, 2) << 0;
        QTest::newRow("4 points down") << QPoint(0, 4) << 1;
        QTest::newRow("(3,3) is 4.24 away") << QPoint(3, 3) << 1;
    }
    void threshold()
    {
        QFETCH(QPoint, move);
        QFETCH(int, drags);
        QVERIFY(showFileSource());
        QSignalSpy clicks(source, &FileDragSource::clicked);
        QList<QDrag *> started;
        connect(source, &FileDragSource::dragStarted, this, [&](QDrag *d) {
            started << d;
            // Runs inside the drag loop: keep moving (no second drag may start), then cancel.
            QTimer::singleShot(50, this, [this] {
                for (int i = 1; i <= 5; ++i)
                    QTest::mouseMove(v.view.get(), QPoint(60 + 10 * i, 60), 5);
                QTimer::singleShot(50, [] { QDrag::cancel(); });
            });
        });
        const QPoint press(60, 60);
        QTest::mousePress(v.view.get(), Qt::LeftButton, {}, press);
        QVERIFY(source->tracking());
        QTest::mouseMove(v.view.get(), press + move, 5);
        QTest::mouseRelease(v.view.get(), Qt::LeftButton, {}, press + move);
        QTRY_COMPARE(source->dragCount(), drags);
        QTest::qWait(200);
        QCOMPARE(source->dragCount(), drags);
        QCOMPARE(started.size(), drags);
        QVERIFY(!source->tracking());
        // A press that started no drag is a click; one that did is not.
        QCOMPARE(clicks.size(), drags ? 0 : 1);
    }

    // Whatever modifiers are held (Shift is a move and Ctrl+Shift a link to most receivers),
    // the receiver is offered a copy and gets the file and its path.
    void dropReachesAnotherProcess_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("no modifier") << QStringList{};
        QTest::newRow("shift") << QStringList{QStringLiteral("shift")};
        QTest::newRow("ctrl+shift") << QStringList{QStringLiteral("ctrl"), QStringLiteral("shift")};
    }
    void dropReachesAnotherProcess()
    {
        QFETCH(QStringList, keys);
        QVERIFY(showFileSource());
        const qsizetype enters = target.events(QStringLiteral("enter")).size();
        QRect image;
        QPoint pointer;
        const std::optional<QJsonObject> drop = dragToTarget(QPoint(60, 60), keys, &image, &pointer);
        QVERIFY2(drop, "the drop never reached the other process");

        const QJsonObject enter = target.events(QStringLiteral("enter")).value(enters);
        const QStringList types = enter.value(QStringLiteral("types")).toVariant().toStringList();
        QVERIFY2(types.contains(QStringLiteral("text/uri-list")) && types.contains(QStringLiteral("text/plain")), qPrintable(types.join(' ')));
        QCOMPARE(drop->value(QStringLiteral("proposed")).toString(), QStringLiteral("copy"));
        QCOMPARE(drop->value(QStringLiteral("action")).toString(), QStringLiteral("copy"));
        QCOMPARE(drop->value(QStringLiteral("actions")).toArray(), QJsonArray{QStringLiteral("copy")});
        QCOMPARE(drop->value(QStringLiteral("urls")).toArray(),
                 QJsonArray{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)});
        QCOMPARE(drop->value(QStringLiteral("text")).toString(), file);
        const QJsonArray files = drop->value(QStringLiteral("files")).toArray();
        QCOMPARE(files.size(), 1);
        QCOMPARE(files[0].toObject().value(QStringLiteral("path")).toString(), file);
        QCOMPARE(files[0].toObject().value(QStringLiteral("sha256")).toString(), sha256(file));
        QTRY_COMPARE(source->lastResult(), Qt::CopyAction);
        QCOMPARE(source->dragCount(), 1);
        QVERIFY(!source->tracking());
        // The drag image: 40 × 40, centred on the pointer where the drag began to move.
        QCOMPARE(image.size(), QSize(40, 40));
        QCOMPARE(image.topLeft(), pointer - QPoint(20, 20));
    }

    // A browser row: a drag hands over the original file; a plain click selects.
    void rowDragsTheOriginalFile()
    {
        const QByteArray qml = "import QtQuick\nimport Quillfen\n"
                               "SoundRow { property int clicks: 0; onClicked: clicks++ }";
        QVERIFY(showSource(qml, 320, 48, {{"path", original}, {"name", "Snare 100%"}, {"ext", "WAV"}, {"favorite", false},
                                            {"duration", -1.0}, {"bpm", QString()}, {"key", QString()}},
                           "rowDragSource"));
        QCOMPARE(source->url(), QUrl::fromLocalFile(original));
        const std::optional<QJsonObject> drop = dragToTarget(QPoint(100, 24), {});
        QVERIFY2(drop, "the drop never reached the other process");
        QCOMPARE(drop->value(QStringLiteral("urls")).toArray(), QJsonArray{QUrl::fromLocalFile(original).toString(QUrl::FullyEncoded)});
        QCOMPARE(drop->value(QStringLiteral("action")).toString(), QStringLiteral("copy"));
        const QJsonArray files = drop->value(QStringLiteral("files")).toArray();
        QCOMPARE(files.size(), 1);
        QCOMPARE(files[0].toObject().value(QStringLiteral("sha256")).toString(), sha256(original));
        QCOMPARE(v.root->property("clicks").toInt(), 0);

        // Press, a 3-point slip and release: a click, no drag.
        QTest::mousePress(v.view.get(), Qt::LeftButton, {}, QPoint(100, 24));
        QTest::mouseMove(v.view.get(), QPoint(103, 24), 5);
        QTest::mouseRelease(v.view.get(), Qt::LeftButton, {}, QPoint(103, 24));
        QTRY_COMPARE(v.root->property("clicks").toInt(), 1);
        QCOMPARE(source->dragCount(), 1);
    }

    // The drag image is the type's icon from the icon theme, or the shipped icon without one.
    void dragImageIsTheFileTypeIcon()
    {
        const QString themes = home + QStringLiteral("/icons");
        QVERIFY(writeIconTheme(themes, QStringLiteral("Full"), {{"audio-x-wav", Qt::red}, {"audio-x-generic", Qt::blue}}));
        QVERIFY(writeIconTheme(themes, QStringLiteral("Generic"), {{"audio-x-generic", Qt::blue}}));
        QVERIFY(writeIconTheme(themes, QStringLiteral("Bare"), {{"text-x-generic", Qt::green}}));
        const QStringList searchPaths = QIcon::themeSearchPaths();
        const QString themeName = QIcon::themeName();
        QIcon::setThemeSearchPaths({themes});
        const QPixmap shipped = QIcon(QStringLiteral(":/Quillfen/icons/audio-file.svg")).pixmap(QSize(40, 40), 1.0);
        QVERIFY(!shipped.isNull());
        struct Case { const char *theme; QColor colour; bool shipped; };
        for (const Case &c : {Case{"Full", Qt::red, false}, Case{"Generic", Qt::blue, false}, Case{"Bare", {}, true}}) {
            QIcon::setThemeName(QString::fromLatin1(c.theme));
            for (qreal dpr : {1.0, 2.0}) {
                const QPixmap pm = FileDragSource::dragImage(file, dpr);
                QCOMPARE(pm.deviceIndependentSize().toSize(), QSize(40, 40));
                QCOMPARE(pm.devicePixelRatio(), dpr);
                if (c.shipped) {
                    if (dpr == 1.0)
                        QCOMPARE(pm.toImage().convertToFormat(QImage::Format_ARGB32), shipped.toImage().convertToFormat(QImage::Format_ARGB32));
                } else {
                    QCOMPARE(centre(pm), c.colour);
                }
            }
        }
        QIcon::setThemeSearchPaths(searchPaths);
        QIcon::setThemeName(themeName);
    }
};

QTEST_MAIN(TestFileDrag)
#include "tst_file_drag.moc"
