// The real binary started the ways a desktop, a terminal or a broken session start it: the
// informational options answer without a window, and a display that is missing or cannot be
// opened ends with the application's own one line and status 2.

#include <QDir>
#include <QProcess>
#include <QtTest>

#include "support/TestSupport.h"

using Env = QList<QPair<QString, QString>>;

class TestLaunch : public QObject {
    Q_OBJECT
    QString m_home, m_binary;

    struct Outcome {
        bool finished = false;
        int code = -1;
        QString out, err;
    };

    // Runs the binary with the display variables replaced by env.
    Outcome launch(const QStringList &args, const Env &env)
    {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_QPA_PLATFORM_PLUGIN_PATH"})
            e.remove(QString::fromLatin1(name));
        for (const auto &[name, value] : env)
            e.insert(name, value);
#if defined(__SANITIZE_ADDRESS__)
        e.insert(QStringLiteral("ASAN_OPTIONS"), e.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
#endif
        p.setProcessEnvironment(e);
        p.start(m_binary, args);
        Outcome o;
        o.finished = p.waitForFinished(60000);
        if (!o.finished) {
            p.kill();
            p.waitForFinished();
        }
        o.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        o.out = QString::fromUtf8(p.readAllStandardOutput());
        o.err = QString::fromUtf8(p.readAllStandardError());
        return o;
    }

private slots:
    void initTestCase()
    {
        m_home = TestSupport::isolateHome();
        m_binary = QStringLiteral(QUILLFEN_BINARY_DIR "/src/quillfen");
        QVERIFY2(QFileInfo::exists(m_binary), qPrintable(m_binary));
    }

    // No display in the environment: were a window opened, these would end with status 2.
    void informationalOptionsNeedNoWindow_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("expected");
        QTest::newRow("--version") << QStringLiteral("--version") << QStringLiteral("Quillfen 0.1.0\n");
        QTest::newRow("-v") << QStringLiteral("-v") << QStringLiteral("Quillfen 0.1.0\n");
        QTest::newRow("--help") << QStringLiteral("--help") << QStringLiteral("Usage: quillfen [options]\n");
        QTest::newRow("-h") << QStringLiteral("-h") << QStringLiteral("Usage: quillfen [options]\n");
        QTest::newRow("--help-all") << QStringLiteral("--help-all") << QStringLiteral("Usage: quillfen [options]\n");
    }
    void informationalOptionsNeedNoWindow()
    {
        QFETCH(QString, option);
        QFETCH(QString, expected);
        const Outcome o = launch({option}, {});
        QVERIFY(o.finished);
        QVERIFY2(o.code == 0, qPrintable(o.err));
        QVERIFY2(o.out.startsWith(expected), qPrintable(o.out));
        QVERIFY2(o.err.isEmpty(), qPrintable(o.err));
        if (expected.startsWith(QLatin1String("Usage")))
            QVERIFY(o.out.contains(QStringLiteral("--version")));
        else
            QCOMPARE(o.out, expected);
    }

    // Checked once Qt took its own options, so on a display: the offscreen one.
    void unknownOptionIsAnError()
    {
        const Outcome o = launch({QStringLiteral("--no-such-option")}, {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}});
        QVERIFY(o.finished);
        QCOMPARE(o.code, 1);
        QVERIFY2(o.err.contains(QStringLiteral("no-such-option")), qPrintable(o.err));
    }

    void displayThatCannotBeOpened_data()
    {
        QTest::addColumn<Env>("env");
        QTest::addColumn<QString>("message");
        const QString emptyPlugins = m_home + QStringLiteral("/no-plugins");
        QDir().mkpath(emptyPlugins);
        QTest::newRow("nothing set") << Env{} << QStringLiteral("quillfen: no display found");
        QTest::newRow("dead X server") << Env{{QStringLiteral("DISPLAY"), QStringLiteral(":7301")}}
                                       << QStringLiteral("quillfen: cannot open the X display \":7301\"");
        QTest::newRow("dead Wayland socket") << Env{{QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("no-such-wayland")}}
                                             << QStringLiteral("quillfen: cannot open the Wayland display \"no-such-wayland\"");
        // Only WAYLAND_DISPLAY, and no platform plugin to be found (as without qt6-wayland).
        QTest::newRow("no Wayland plugin") << Env{{QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0")},
                                                  {QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH"), emptyPlugins}}
                                           << QStringLiteral("quillfen: cannot open the Wayland display \"wayland-0\"");
    }
    void displayThatCannotBeOpened()
    {
        QFETCH(Env, env);
        QFETCH(QString, message);
        const Outcome o = launch({}, env);
        QVERIFY(o.finished);
        QCOMPARE(o.code, 2);
        QVERIFY2(o.err.startsWith(message), qPrintable(o.err));
        QVERIFY2(o.err.count(QLatin1Char('\n')) == 1, qPrintable(o.err)); // one line, none of Qt's
    }
};

QTEST_GUILESS_MAIN(TestLaunch)
#include "tst_launch.moc"
