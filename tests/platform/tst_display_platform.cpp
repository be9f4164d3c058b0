// The start-up choice of display platform: XWayland for drag-out on Wayland with an older Qt.

#include <QTest>

#include "platform/DisplayPlatform.h"

class DisplayPlatformTest : public QObject {
    Q_OBJECT
private slots:
    void forcedPlatform_data()
    {
        QTest::addColumn<QStringList>("env"); // NAME=value
        QTest::addColumn<QString>("qt");
        QTest::addColumn<QByteArray>("expected");
        const QStringList waylandSession{"WAYLAND_DISPLAY=wayland-0", "XDG_SESSION_TYPE=wayland", "DISPLAY=:0"};
        QTest::newRow("Wayland, Qt 6.4.2") << waylandSession << "6.4.2" << QByteArray("xcb");
        QTest::newRow("Wayland, Qt 6.5.2") << waylandSession << "6.5.2" << QByteArray("xcb");
        QTest::newRow("Wayland, Qt 6.5.3") << waylandSession << "6.5.3" << QByteArray();
        QTest::newRow("Wayland, Qt 6.6.0") << waylandSession << "6.6.0" << QByteArray();
        QTest::newRow("session type only") << QStringList{"XDG_SESSION_TYPE=wayland", "DISPLAY=:0"} << "6.4.2" << QByteArray("xcb");
        QTest::newRow("socket only") << QStringList{"WAYLAND_DISPLAY=wayland-1", "DISPLAY=:1"} << "6.4.2" << QByteArray("xcb");
        QTest::newRow("user chose wayland") << (waylandSession + QStringList{"QT_QPA_PLATFORM=wayland"}) << "6.4.2" << QByteArray();
        QTest::newRow("user chose offscreen") << (waylandSession + QStringList{"QT_QPA_PLATFORM=offscreen"}) << "6.4.2" << QByteArray();
        QTest::newRow("empty choice is no choice") << (waylandSession + QStringList{"QT_QPA_PLATFORM="}) << "6.4.2" << QByteArray("xcb");
        QTest::newRow("no XWayland") << QStringList{"WAYLAND_DISPLAY=wayland-0", "XDG_SESSION_TYPE=wayland"} << "6.4.2" << QByteArray();
        QTest::newRow("X11 session") << QStringList{"XDG_SESSION_TYPE=x11", "DISPLAY=:0"} << "6.4.2" << QByteArray();
        QTest::newRow("no session at all") << QStringList{} << "6.4.2" << QByteArray();
    }
    void forcedPlatform()
    {
        QFETCH(QStringList, env);
        QFETCH(QString, qt);
        QFETCH(QByteArray, expected);
        QProcessEnvironment e;
        for (const QString &kv : env)
            e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        QCOMPARE(DisplayPlatform::forcedPlatform(e, QVersionNumber::fromString(qt)), expected);
    }
};

QTEST_GUILESS_MAIN(DisplayPlatformTest)
#include "tst_display_platform.moc"
