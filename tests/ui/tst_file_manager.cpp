// Showing a sample in the file manager, against real file managers in processes of their own on
// a private session bus: Thunar answering the FileManager1 service, and, where no service
// answers, the folder opened by the desktop's default handler (pcmanfm through xdg-open).

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <optional>

#include "platform/FileManager.h"
#include "support/TestSupport.h"

namespace {

// A session bus of the test's own that activates nothing: only the programs the test starts
// answer on it. Set up before the application connects to any bus.
struct PrivateBus {
    QTemporaryDir dir;
    pid_t pid = 0;

    bool start()
    {
        const QString services = dir.filePath(QStringLiteral("services"));
        QDir().mkpath(services);
        // The system's session configuration, with the test's own service folder only.
        QByteArray xml = TestSupport::readFile(QStringLiteral("/usr/share/dbus-1/session.conf"));
        xml.replace("<standard_session_servicedirs />", "<servicedir>" + services.toUtf8() + "</servicedir>");
        xml.replace("unix:tmpdir=/tmp", "unix:tmpdir=" + dir.path().toUtf8());
        const QString config = dir.filePath(QStringLiteral("session.conf"));
        if (!xml.contains(services.toUtf8()) || !TestSupport::writeFile(config, xml))
            return false;
        const QByteArray command = "dbus-daemon --fork --print-address=1 --print-pid=1 --config-file='" + config.toUtf8() + "'";
        FILE *out = popen(command.constData(), "r");
        if (!out)
            return false;
        char address[512] = {}, pidLine[64] = {};
        const bool read = std::fgets(address, sizeof address, out) && std::fgets(pidLine, sizeof pidLine, out);
        pclose(out);
        if (!read)
            return false;
        pid = pid_t(QByteArray(pidLine).trimmed().toInt());
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray(address).trimmed());
        return pid > 0;
    }
    ~PrivateBus()
    {
        if (pid > 0)
            ::kill(pid, SIGTERM);
    }
};

// The ids of the windows on the display whose name matches pattern.
QStringList windowsNamed(const QString &pattern)
{
    QString out;
    if (!TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"), pattern}, &out, 20000))
        return {};
    return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Asks the display (one xdotool run at a time) until a window named pattern is there.
QStringList waitForWindows(const QString &pattern, int timeoutMs = 60000)
{
    QStringList ids;
    QTest::qWaitFor([&] { return !(ids = windowsNamed(pattern)).isEmpty(); }, timeoutMs);
    return ids;
}

// Ends the programs that own the windows named pattern.
void closeWindowsNamed(const QString &pattern)
{
    for (const QString &id : windowsNamed(pattern)) {
        QString pid;
        if (TestSupport::run(QStringLiteral("xdotool"), {QStringLiteral("getwindowpid"), id}, &pid, 20000) && pid.trimmed().toInt() > 0)
            ::kill(pid.trimmed().toInt(), SIGTERM);
    }
    QTest::qWaitFor([&] { return windowsNamed(pattern).isEmpty(); }, 20000);
}

std::optional<FileManager::Shown> showAndWait(const QString &path)
{
    std::optional<FileManager::Shown> outcome;
    QObject context;
    FileManager::showItem(path, &context, [&](FileManager::Shown s) { outcome = s; });
    QTest::qWaitFor([&] { return outcome.has_value(); }, 60000);
    return outcome;
}

} // namespace

class FileManagerTest : public QObject {
    Q_OBJECT
    QString m_folder, m_file;

private slots:
    void initTestCase()
    {
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        const QString home = TestSupport::isolateHome();
        // A folder name no other window on the display carries.
        m_folder = home + QStringLiteral("/samples/Quillfen Drums");
        QVERIFY(QDir().mkpath(m_folder));
        m_file = m_folder + QStringLiteral("/Kick 01.wav");
        QVERIFY(TestSupport::writeWav(m_file, TestSupport::sine(60, 22050, 2205), 1, 22050));
        // Folders open in pcmanfm for xdg-open.
        QVERIFY(TestSupport::writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/mimeapps.list"),
                                       "[Default Applications]\ninode/directory=pcmanfm.desktop\n"));
    }

    // No service on the bus: the folder is opened by its default handler.
    void withoutAFileManagerServiceTheFolderOpens()
    {
        const QString title = QStringLiteral("^Quillfen Drums$");
        QVERIFY(windowsNamed(title).isEmpty());
        QCOMPARE(showAndWait(m_file), FileManager::Shown::FolderOpened);
        QVERIFY2(!waitForWindows(title).isEmpty(), "pcmanfm showed no window for the folder");
        closeWindowsNamed(title);
    }

    // Thunar owns org.freedesktop.FileManager1: it opens the folder with the file selected.
    void thunarShowsTheFile()
    {
        QProcess thunar;
        thunar.setProcessChannelMode(QProcess::ForwardedChannels);
        thunar.start(QStringLiteral("thunar"), {QStringLiteral("--daemon")});
        QVERIFY(thunar.waitForStarted(10000));
        const auto owned = [] {
            return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1")).value();
        };
        QVERIFY2(QTest::qWaitFor(owned, 60000), "Thunar did not take the FileManager1 name");
        const QString title = QStringLiteral("^Quillfen Drums - Thunar$");
        QCOMPARE(showAndWait(m_file), FileManager::Shown::Selected);
        const bool shown = !waitForWindows(title).isEmpty();
        thunar.terminate();
        if (!thunar.waitForFinished(10000))
            thunar.kill();
        closeWindowsNamed(title);
        QVERIFY2(shown, "Thunar showed no window for the folder");
    }

    void aFolderThatIsGoneFails()
    {
        QCOMPARE(showAndWait(QDir::tempPath() + QStringLiteral("/no such folder/Kick.wav")), FileManager::Shown::Failed);
    }
};

int main(int argc, char *argv[])
{
    PrivateBus bus;
    if (!bus.start()) {
        std::fprintf(stderr, "could not start a private session bus (dbus-daemon)\n");
        return 1;
    }
    QGuiApplication app(argc, argv);
    FileManagerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_file_manager.moc"
