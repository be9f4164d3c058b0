// One running application per library, with real processes of the real binary under Xvfb: a
// second launch on the same data folder brings the running window to the front and ends
// without opening one of its own; a launch on another data folder runs beside it; the lock of a
// killed instance is taken over by the next launch.

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRasterWindow>
#include <QtTest>
#include <csignal>

#include "support/TestSupport.h"

namespace {

constexpr int kTimeout = 30000;

QString xdotool(const QStringList &args)
{
    QString out;
    TestSupport::run(QStringLiteral("xdotool"), args, &out, 40000);
    return out.trimmed();
}

quint32 focusedWindow() { return xdotool({QStringLiteral("getwindowfocus"), QStringLiteral("-f")}).section(QLatin1Char('\n'), -1).toUInt(); }

// The visible "Quillfen" windows of a process.
QList<quint32> windowsOf(qint64 pid)
{
    QList<quint32> ids;
    // --all: both the process and the name must match (xdotool's default takes either).
    const QString out = xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                 QString::number(pid), QStringLiteral("--name"), QStringLiteral("^Quillfen$")});
    // Only the id lines: xdotool's output here carries its X error messages too.
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const quint32 id = line.trimmed().toUInt(&ok);
        if (ok && id)
            ids << id;
    }
    return ids;
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
    QString m_home, m_binary;
    std::vector<std::unique_ptr<QProcess>> m_apps;

    // Starts the binary with XDG_DATA_HOME at dataHome; output is collected.
    QProcess *launch(const QString &dataHome)
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
#if defined(__SANITIZE_ADDRESS__)
        // As in tst_e2e: Mesa's unloaded driver leaves leaks no suppression can name.
        env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
#endif
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(m_binary, {});
        m_apps.push_back(std::move(p));
        return m_apps.back().get();
    }
    // Launches and waits for its window; 0 when none appeared.
    quint32 launchWithWindow(const QString &dataHome, QProcess **process)
    {
        QProcess *p = launch(dataHome);
        *process = p;
        p->waitForStarted(kTimeout);
        const qint64 pid = p->processId();
        QList<quint32> ids;
        QTest::qWaitFor([&] { return p->state() == QProcess::NotRunning || !(ids = windowsOf(pid)).isEmpty(); }, kTimeout);
        if (ids.isEmpty())
            qWarning() << "no window:" << p->state() << p->error() << p->exitStatus() << p->exitCode() << p->readAll();
        return ids.isEmpty() ? 0 : ids.first();
    }
    // Focus on a window of this test process, away from the application.
    void focusElsewhere(QWindow &holder)
    {
        xdotool({QStringLiteral("windowfocus"), QString::number(holder.winId())});
        QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(), quint32(holder.winId()), kTimeout);
    }
    // A second launch on the same data: hands over, ends with success, opens no window, and the
    // running window gets the focus.
    void secondLaunchRaises(const QString &dataHome, quint32 runningWindow)
    {
        QProcess *second = launch(dataHome);
        QVERIFY(second->waitForFinished(kTimeout));
        const QString out = QString::fromUtf8(second->readAll());
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QVERIFY2(second->exitCode() == 0, qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("quillfen:")), qPrintable(out));
        QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(), runningWindow, kTimeout);
    }

private slots:
    void initTestCase()
    {
        m_home = TestSupport::isolateHome();
        m_binary = QStringLiteral(QUILLFEN_BINARY_DIR "/src/quillfen");
        QVERIFY2(QFileInfo::exists(m_binary), qPrintable(m_binary));
        QVERIFY(TestSupport::haveProgram(QStringLiteral("xdotool")));
    }
    void cleanup()
    {
        for (auto &p : m_apps) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(10000);
            }
        }
        m_apps.clear();
    }

    void secondLaunchBringsTheRunningWindowToTheFront()
    {
        const QString data = m_home + QStringLiteral("/one");
        QProcess *first = nullptr;
        const quint32 window = launchWithWindow(data, &first);
        QVERIFY2(window, qPrintable(QString::fromUtf8(first->readAll())));

        QRasterWindow holder;
        holder.setTitle(QStringLiteral("focus holder"));
        holder.resize(200, 200);
        holder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&holder));
        focusElsewhere(holder);
        secondLaunchRaises(data, window);
        // And again: the running instance keeps answering.
        focusElsewhere(holder);
        secondLaunchRaises(data, window);
        QCOMPARE(windowsOf(first->processId()).size(), 1);
        QCOMPARE(first->state(), QProcess::Running);
    }

    // The guard is per library: another data folder is another library, with its own window.
    void anotherDataFolderRunsBeside()
    {
        QProcess *a = nullptr, *b = nullptr;
        QVERIFY(launchWithWindow(m_home + QStringLiteral("/one"), &a));
        const quint32 other = launchWithWindow(m_home + QStringLiteral("/two"), &b);
        QVERIFY2(other, qPrintable(QString::fromUtf8(b->readAll())));
        QCOMPARE(a->state(), QProcess::Running);
        QCOMPARE(b->state(), QProcess::Running);
    }

    // A crashed instance leaves its lock (and socket) behind: the next launch takes them over
    // and is then the one later launches hand over to.
    void lockOfAKilledInstanceIsTakenOver()
    {
        const QString data = m_home + QStringLiteral("/three");
        QProcess *crashed = nullptr;
        QVERIFY(launchWithWindow(data, &crashed));
        const QString lock = data + QStringLiteral("/Vexabin/quillfen.lock");
        QVERIFY(QFileInfo::exists(lock));
        crashed->kill(); // SIGKILL: nothing is cleaned up
        QVERIFY(crashed->waitForFinished(kTimeout));
        QVERIFY(QFileInfo::exists(lock));

        QProcess *next = nullptr;
        const quint32 window = launchWithWindow(data, &next);
        QVERIFY2(window, qPrintable(QString::fromUtf8(next->readAll())));
        QRasterWindow holder;
        holder.resize(200, 200);
        holder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&holder));
        focusElsewhere(holder);
        secondLaunchRaises(data, window);
    }
};

QTEST_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
