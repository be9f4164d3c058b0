// Where the session has a desktop portal, "Add folder" and "Export WAV" in the real window open
// the portal's file chooser (xdg-desktop-portal with its GTK backend, on a private session bus),
// and what the user picks there with the keyboard (xdotool, from outside the process) is what
// the library adds or writes; a save name without an extension still gives a .wav.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include "audio/AudioPreview.h"
#include "library/SoundLibrary.h"
#include "platform/FileChooserPortal.h"
#include "support/TestSupport.h"
#include "UiHarness.h"

Q_IMPORT_QML_PLUGIN(QuillfenPlugin)

class PortalChooserTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void addFolderTakesTheFolderPickedInThePortal();
    void exportWritesTheWavNamedInThePortal();

private:
    void open(bool filled)
    {
        QVERIFY(w.open(filled ? QStringList{m_home + "/library/Pack"} : QStringList(), filled ? QList<Sound>{Sound(m_soundPath)} : QList<Sound>()));
    }
    // Clicks the item; the portal's dialog titled `title` is focused and `script` run in a shell
    // with $1 = text (xdotool key and type commands), from a separate process while the window
    // waits for the portal's answer. A dialog still open after a minute is cancelled, so that
    // the wait ends.
    void clickAndAnswer(QQuickItem *button, const QString &title, const QString &script, const QString &text);

    QString m_home;
    QProcess m_bus;
    QString m_soundPath;
    UiHarness::MainWindow w;
};

void PortalChooserTest::initTestCase()
{
    m_home = TestSupport::isolateHome();
    for (const char *name : {"Alpha", "Beta"}) {
        const QString dir = m_home + "/samples/" + name;
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(TestSupport::writeWav(dir + "/" + name + " Hit.wav", TestSupport::sine(220, 22050, 4410), 1, 22050));
    }
    QVERIFY(QDir().mkpath(m_home + "/exports"));
    QVERIFY(QDir().mkpath(m_home + "/library/Pack"));
    m_soundPath = m_home + "/library/Pack/Bass Loop Long.wav";
    QVERIFY(TestSupport::writeWav(m_soundPath, TestSupport::sine(110, 22050, 22050 * 3), 1, 22050));

    // A session bus of our own, from which the portal and its GTK backend are started on
    // demand, on this display; the GTK backend serves the GNOME desktop.
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    QVERIFY2(m_bus.waitForStarted(), "dbus-daemon did not start");
    QVERIFY(QTest::qWaitFor([&] { return m_bus.canReadLine(); }, 10000));
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.readLine().trimmed());
    QVERIFY2(FileChooserPortal::available(), "no file chooser portal (xdg-desktop-portal-gtk, scripts/install-deps)");
}

void PortalChooserTest::cleanupTestCase()
{
    // The portal's services end with their bus.
    m_bus.terminate();
    m_bus.waitForFinished(5000);
}

void PortalChooserTest::cleanup()
{
    w.close();
}

void PortalChooserTest::clickAndAnswer(QQuickItem *button, const QString &title, const QString &script, const QString &text)
{
    QVERIFY(button);
    QProcess user;
    user.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString focus = QStringLiteral("xdotool search --sync --name '^%1$' windowfocus --sync && sleep 0.5 && ").arg(title);
    user.start(QStringLiteral("bash"), {QStringLiteral("-c"), focus + script, QStringLiteral("answer"), text});
    QVERIFY(user.waitForStarted());
    bool cancelled = false;
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, this, [&] {
        cancelled = true;
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$'),
                                                      QStringLiteral("windowfocus"), QStringLiteral("key"), QStringLiteral("Escape")});
    });
    guard.start(60000);
    w.click(button);
    QVERIFY(user.state() == QProcess::NotRunning || user.waitForFinished(30000));
    QCOMPARE(user.exitCode(), 0);
    QVERIFY2(!cancelled, "the portal's dialog did not take the answer");
}

void PortalChooserTest::addFolderTakesTheFolderPickedInThePortal()
{
    open(false);
    if (QTest::currentTestFailed())
        return;
    // Home, then the location typed and Return: the folder is chosen.
    clickAndAnswer(w.visibleItem("addFolderButton"), QStringLiteral("Add folder"),
                   QStringLiteral("xdotool key --delay 150 alt+Home ctrl+l && xdotool type --delay 40 \"$1\" && sleep 0.3 && xdotool key Return"),
                   QStringLiteral("samples/Beta"));
    QTRY_COMPARE_WITH_TIMEOUT(w.library->folders(), QStringList{m_home + "/samples/Beta"}, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(w.library->soundCount(), 1, 20000);
}

void PortalChooserTest::exportWritesTheWavNamedInThePortal()
{
    open(true);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(w.showSelected(m_soundPath));
    QVERIFY(w.library->preview()->duration() > 2);
    const QString target = m_home + "/exports/My Kick";
    clickAndAnswer(w.visibleItem("exportButton"), QStringLiteral("Export WAV"),
                   QStringLiteral("xdotool key ctrl+a && xdotool type --delay 40 \"$1\" && sleep 0.3 && xdotool key Return"), target);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(target + ".wav").size() > 44, 15000);
    QVERIFY(!QFileInfo::exists(target));
    QTRY_COMPARE(w.library->message(), QStringLiteral("WAV exported successfully."));
}

QTEST_MAIN(PortalChooserTest)
#include "tst_portal_chooser.moc"
