// Where the session has a desktop portal, "Add folder" and "Export WAV" in the real window open
// the portal's file chooser (xdg-desktop-portal with its GTK backend, on a private session bus),
// and what the user picks there with the keyboard (xdotool, from outside the process) is what
// the library adds or writes; a save name without an extension still gives a .wav.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include "audio/AudioPreview.h"
#include "library/LibraryDocument.h"
#include "library/SoundLibrary.h"
#include "platform/AppPaths.h"
#include "platform/FileChooserPortal.h"
#include "platform/Jobs.h"
#include "support/TestSupport.h"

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
    void open(bool filled);
    QQuickItem *item(const QString &name) const
    {
        QList<QQuickItem *> stack{m_window->contentItem()};
        while (!stack.isEmpty()) {
            QQuickItem *i = stack.takeLast();
            if (i->objectName() == name && i->isVisible())
                return i;
            stack.append(i->childItems());
        }
        return nullptr;
    }
    // Clicks the item; the portal's dialog titled `title` is focused and `script` run in a shell
    // with $1 = text (xdotool key and type commands), from a separate process while the window
    // waits for the portal's answer. A dialog still open after a minute is cancelled, so that
    // the wait ends.
    void clickAndAnswer(QQuickItem *button, const QString &title, const QString &script, const QString &text);

    QString m_home;
    QProcess m_bus;
    QString m_soundPath;
    SoundLibrary *m_library = nullptr;
    QQmlApplicationEngine *m_engine = nullptr;
    QQuickWindow *m_window = nullptr;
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

void PortalChooserTest::open(bool filled)
{
    const QString docDir = AppPaths::applicationSupportDirectory() + "/Vexabin";
    QVERIFY(QDir().mkpath(docDir));
    QList<QByteArray> bookmarks;
    QList<Sound> sounds;
    if (filled) {
        bookmarks.append((m_home + "/library/Pack").toUtf8());
        sounds.append(Sound(m_soundPath));
    }
    const auto bytes = LibraryDocument::encode(bookmarks, sounds);
    QVERIFY(bytes);
    QVERIFY(TestSupport::writeFile(docDir + "/library.json", *bytes));
    m_library = new SoundLibrary;
    SoundLibrary::setShared(m_library);
    m_engine = new QQmlApplicationEngine;
    m_engine->load(QUrl(QStringLiteral("qrc:/Quillfen/Main.qml")));
    QVERIFY(!m_engine->rootObjects().isEmpty());
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
}

void PortalChooserTest::cleanup()
{
    if (m_library)
        m_library->preview()->stop();
    delete m_engine;
    m_engine = nullptr;
    m_window = nullptr;
    Jobs::saveQueue()->waitForDone();
    QCoreApplication::processEvents();
    delete m_library;
    m_library = nullptr;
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
    QTest::mouseClick(m_window, Qt::LeftButton, {}, button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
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
    clickAndAnswer(item("addFolderButton"), QStringLiteral("Add folder"),
                   QStringLiteral("xdotool key --delay 150 alt+Home ctrl+l && xdotool type --delay 40 \"$1\" && sleep 0.3 && xdotool key Return"),
                   QStringLiteral("samples/Beta"));
    QTRY_COMPARE_WITH_TIMEOUT(m_library->folders(), QStringList{m_home + "/samples/Beta"}, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_library->soundCount(), 1, 20000);
}

void PortalChooserTest::exportWritesTheWavNamedInThePortal()
{
    open(true);
    if (QTest::currentTestFailed())
        return;
    m_library->select(m_soundPath);
    QTRY_VERIFY_WITH_TIMEOUT(!m_library->preview()->loading() && m_library->preview()->duration() > 2
                                 && item("exportButton") && item("exportButton")->isEnabled(), 10000);
    const QString target = m_home + "/exports/My Kick";
    clickAndAnswer(item("exportButton"), QStringLiteral("Export WAV"),
                   QStringLiteral("xdotool key ctrl+a && xdotool type --delay 40 \"$1\" && sleep 0.3 && xdotool key Return"), target);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(target + ".wav").size() > 44, 15000);
    QVERIFY(!QFileInfo::exists(target));
    QTRY_COMPARE(m_library->message(), QStringLiteral("WAV exported successfully."));
}

QTEST_MAIN(PortalChooserTest)
#include "tst_portal_chooser.moc"
