// The signals a desktop session sends at logout (SIGTERM), and SIGINT and SIGHUP, end the
// application as a clean quit that finishes the pending save, tested on a real process.
//
// The test program runs itself a second time as a helper ("--star-and-run"): it loads a large
// library with a real SoundLibrary, installs the quit signals the application installs, stars
// one sample, reports it and runs its event loop, then ends as the application does. The test
// sends the signal the moment the star is reported, while the save of the star is still queued
// or running.

#include <QApplication>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <sys/types.h>

#include "library/LibraryDocument.h"
#include "library/SoundLibrary.h"
#include "platform/Jobs.h"
#include "platform/QuitSignals.h"
#include "support/TestSupport.h"

namespace {

constexpr int kRecords = 100000;

QString pathOf(int i)
{
    return QStringLiteral("/Volumes/Samples/Pack %1/Hit %2.wav").arg(i % 400).arg(i);
}

// The helper: what Application::run does around the event loop, with a star in between.
int starAndRun(const QString &documentPath, const QString &path)
{
    SoundLibrary lib(documentPath);
    QuitSignals::install();
    lib.select(path);
    if (!lib.selected())
        return 3;
    lib.toggleFavorite();
    std::printf("starred\n");
    std::fflush(stdout);
    const int code = QApplication::exec();
    Jobs::finishSaves();
    return code;
}

} // namespace

class TestQuitSignals : public QObject {
    Q_OBJECT
    QString m_home;

private slots:
    void initTestCase() { m_home = TestSupport::isolateHome(); }

    void signalQuitsAfterThePendingSave_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void signalQuitsAfterThePendingSave()
    {
        QFETCH(int, sig);
        const QString doc = m_home + QStringLiteral("/data/Vexabin/library.json");
        QList<Sound> sounds;
        sounds.reserve(kRecords);
        for (int i = 0; i < kRecords; ++i)
            sounds.append(Sound(pathOf(i), {QStringLiteral("t%1").arg(i % 13)}, false, SoundFeatures{1.0 + i % 7, 0.25, 0.5}));
        QVERIFY(TestSupport::writeFile(doc, *LibraryDocument::encode({}, sounds)));
        const QString starred = pathOf(kRecords / 2 + 7);

        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--star-and-run"), doc, starred});
        QVERIFY2(helper.waitForStarted(10000), qPrintable(helper.errorString()));
        QByteArray out;
        QVERIFY(QTest::qWaitFor([&] {
            helper.waitForReadyRead(20);
            out += helper.readAll();
            return out.contains("starred") || helper.state() == QProcess::NotRunning;
        }, 240000));
        QVERIFY2(out.contains("starred"), out.constData());
        ::kill(pid_t(helper.processId()), sig);
        QVERIFY(helper.waitForFinished(60000));
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), 0);

        const std::optional<SavedLibrary> saved = TestSupport::readLibrary(doc);
        QVERIFY(saved);
        QCOMPARE(saved->sounds.size(), qsizetype(kRecords));
        qsizetype favourites = 0;
        for (const Sound &s : saved->sounds)
            favourites += s.favorite ? 1 : 0;
        QCOMPARE(favourites, qsizetype(1));
        QVERIFY(saved->sounds.at(kRecords / 2 + 7).favorite);
    }
};

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--star-and-run") == 0) {
        QApplication app(argc, argv);
        return starAndRun(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QApplication app(argc, argv);
    TestQuitSignals test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quit_signals.moc"
