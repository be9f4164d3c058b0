// The drag renderer: debounce, equal requests, file names, failures and the cache clean-up, with
// real renders into the temporary folder read back by Python's wave module.

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <cmath>

#include "dragexport/TrimDragRenderer.h"
#include "platform/Jobs.h"
#include "support/TestSupport.h"

namespace {

constexpr int kRate = 44100;

QStringList cacheFolders()
{
    return QDir(TrimDragRenderer::cacheRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// Frames in a WAV file as Python's wave module counts them; -1 when it cannot read the file.
long long waveFrames(const QString &path, int *sampleWidth = nullptr)
{
    QString out;
    if (!TestSupport::run(QStringLiteral("python3"),
                          {QStringLiteral("-c"),
                           QStringLiteral("import sys, wave\nw = wave.open(sys.argv[1])\nprint(w.getnframes(), w.getsampwidth())"),
                           path},
                          &out))
        return -1;
    const QStringList parts = out.trimmed().split(QLatin1Char(' '));
    if (parts.size() != 2)
        return -1;
    if (sampleWidth)
        *sampleWidth = parts[1].toInt();
    return parts[0].toLongLong();
}

// Sets the modification time of path itself (not of a link's target) to now minus hours.
bool age(const QString &path, double hours)
{
    const qint64 stamp = QDateTime::currentSecsSinceEpoch() - qint64(hours * 3600);
    return TestSupport::run(QStringLiteral("touch"), {QStringLiteral("-h"), QStringLiteral("-d"),
                                                      QStringLiteral("@%1").arg(stamp), path});
}

} // namespace

class TestRenderer : public QObject {
    Q_OBJECT
    QString m_home;
    QString m_source;

private slots:
    void initTestCase()
    {
        m_home = TestSupport::isolateHome();
        m_source = m_home + QStringLiteral("/tone.wav");
        const auto tone = TestSupport::sine(440, kRate, 2 * kRate);
        QVERIFY(TestSupport::writeWav(m_source, TestSupport::interleave({tone, tone}), 2, kRate));
    }

    // Must run before any other test creates a renderer: the clean-up runs once per process.
    void cleanupRemovesRendersOlderThanADay()
    {
        const QString root = TrimDragRenderer::cacheRoot();
        QVERIFY(root.startsWith(m_home));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/OLD/inner")));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/RECENT")));
        const QString outside = m_home + QStringLiteral("/keep");
        QVERIFY(QDir().mkpath(outside));
        QFile keep(outside + QStringLiteral("/precious.txt"));
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.write("x");
        keep.close();
        QVERIFY(QFile::link(outside, root + QStringLiteral("/LINK")));
        QFile file(root + QStringLiteral("/OLD/inner/a-trim.wav"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(age(root + QStringLiteral("/OLD"), 25));
        QVERIFY(age(root + QStringLiteral("/RECENT"), 23));
        QVERIFY(age(root + QStringLiteral("/LINK"), 25));

        TrimDragRenderer first;
        Jobs::waitForIdle();
        QCOMPARE(cacheFolders(), QStringList{QStringLiteral("RECENT")});
        QVERIFY(QFile::exists(outside + QStringLiteral("/precious.txt")));

        // Only the first renderer of the process cleans.
        QVERIFY(QDir().mkpath(root + QStringLiteral("/OLD2")));
        QVERIFY(age(root + QStringLiteral("/OLD2"), 30));
        TrimDragRenderer second;
        Jobs::waitForIdle();
        QVERIFY(QDir(root + QStringLiteral("/OLD2")).exists());
        QVERIFY(QDir(root + QStringLiteral("/OLD2")).removeRecursively());
    }

    void fileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "Kick 01" << "Kick 01-trim.wav";
        QTest::newRow("slash") << "Kick/Snare" << "Kick-Snare-trim.wav";
        QTest::newRow("only a slash") << "/" << "--trim.wav";
        QTest::newRow("empty") << "" << "Sample-trim.wav";
        QTest::newRow("200 characters") << QString(200, QLatin1Char('a')) << QString(160, QLatin1Char('a')) + "-trim.wav";
        QTest::newRow("exactly 160") << QString(160, QLatin1Char('b')) << QString(160, QLatin1Char('b')) + "-trim.wav";
        QString emoji;
        for (int i = 0; i < 170; ++i)
            emoji += QString::fromUtf8("\xF0\x9F\xA5\x81"); // a drum, two UTF-16 units
        QTest::newRow("cut between characters, not inside one") << emoji << emoji.left(320) + "-trim.wav";
    }

    void fileName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(TrimDragRenderer::fileName(name), expected);
    }

    void rendersOnceAfterABurstForTheLastRange()
    {
        TrimDragRenderer renderer;
        const QStringList before = cacheFolders();
        QSignalSpy urls(&renderer, &TrimDragRenderer::urlChanged);
        // Requests 20 ms apart, within the pause. A loaded machine can stretch a gap past it
        // (an earlier range then renders too); "once" is checked only when every gap was short.
        QElapsedTimer gap;
        bool burst = true;
        for (int i = 1; i <= 5; ++i) {
            if (i > 1)
                burst = burst && gap.elapsed() < TrimDragRenderer::debounceMs / 2;
            renderer.prepare(m_source, QStringLiteral("Kick 01"), 0.5, 1.0 + 0.1 * i);
            gap.start();
            QVERIFY(renderer.preparing());
            QTest::qWait(20);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!renderer.url().isEmpty(), 10000);
        QTest::qWait(600);
        Jobs::waitForIdle();
        QCoreApplication::processEvents();
        if (burst) {
            QCOMPARE(cacheFolders().size(), before.size() + 1);
            QCOMPARE(urls.count(), 1);
        }
        QVERIFY(!renderer.preparing());
        QVERIFY(renderer.error().isEmpty());

        const QString file = renderer.url().toLocalFile();
        QCOMPARE(QFileInfo(file).fileName(), QStringLiteral("Kick 01-trim.wav"));
        const QString folder = QFileInfo(file).dir().dirName();
        QCOMPARE(QFileInfo(file).dir().absolutePath(), QDir(TrimDragRenderer::cacheRoot()).filePath(folder));
        QCOMPARE(folder, folder.toUpper());
        QVERIFY(!QUuid::fromString(folder).isNull());
        int width = 0;
        QCOMPARE(waveFrames(file, &width), (long long)(1.5 * kRate) - (long long)(0.5 * kRate));
        QCOMPARE(width, 3);
    }

    void equalRequestsRenderOnce()
    {
        TrimDragRenderer renderer;
        const TrimRenderRequest request{m_source, QStringLiteral("Snare"), 0.25, 0.75};
        const int before = int(cacheFolders().size());
        renderer.prepare(request);
        QTRY_VERIFY_WITH_TIMEOUT(!renderer.url().isEmpty(), 10000);
        const QUrl first = renderer.url();

        renderer.prepare(request);
        QVERIFY(!renderer.preparing());
        QTest::qWait(500);
        TestSupport::drainBackgroundWork();
        QCOMPARE(renderer.url(), first);
        QCOMPARE(int(cacheFolders().size()), before + 1);

        // Any difference in the end renders again, into a new folder.
        renderer.prepare(TrimRenderRequest{request.path, request.name, request.start, std::nextafter(request.end, 1.0)});
        QVERIFY(renderer.url().isEmpty());
        QVERIFY(renderer.preparing());
        QTRY_VERIFY_WITH_TIMEOUT(!renderer.url().isEmpty(), 10000);
        QVERIFY(renderer.url() != first);
        QVERIFY(QFile::exists(first.toLocalFile())); // superseded renders stay
        QCOMPARE(int(cacheFolders().size()), before + 2);
    }

    void emptyOrInvertedRangesRenderNothing_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::newRow("start = end") << 1.0 << 1.0;
        QTest::newRow("inverted") << 1.5 << 0.5;
        QTest::newRow("negative start") << -0.5 << 1.0;
    }

    void emptyOrInvertedRangesRenderNothing()
    {
        QFETCH(double, start);
        QFETCH(double, end);
        TrimDragRenderer renderer;
        const int before = int(cacheFolders().size());
        renderer.prepare(m_source, QStringLiteral("Hat"), start, end);
        QVERIFY(!renderer.preparing());
        QTest::qWait(400);
        Jobs::waitForIdle();
        QCoreApplication::processEvents();
        QVERIFY(!renderer.preparing());
        QVERIFY(renderer.url().isEmpty());
        QVERIFY(renderer.error().isEmpty());
        QCOMPARE(int(cacheFolders().size()), before);
    }

    void failedRenderLeavesNoFolder()
    {
        TrimDragRenderer renderer;
        const QStringList before = cacheFolders();
        renderer.prepare(m_home + QStringLiteral("/missing.wav"), QStringLiteral("Gone"), 0, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!renderer.error().isEmpty(), 10000);
        QVERIFY(!renderer.preparing());
        QVERIFY(renderer.url().isEmpty());
        Jobs::waitForIdle();
        QCOMPARE(cacheFolders(), before);

        // A new request clears the error.
        renderer.prepare(m_source, QStringLiteral("Back"), 0, 1);
        QVERIFY(renderer.error().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!renderer.url().isEmpty(), 10000);
    }

    void cancelDropsTheRenderAndTheSameRequestRendersAgain()
    {
        TrimDragRenderer renderer;
        const TrimRenderRequest request{m_source, QStringLiteral("Tom"), 0, 0.5};
        const int before = int(cacheFolders().size());

        // Cancelled within the debounce: nothing is written.
        renderer.prepare(request);
        renderer.cancel();
        QVERIFY(!renderer.preparing());
        QTest::qWait(500);
        Jobs::waitForIdle();
        QCoreApplication::processEvents();
        QVERIFY(renderer.url().isEmpty());
        QCOMPARE(int(cacheFolders().size()), before);

        renderer.prepare(request);
        QTRY_VERIFY_WITH_TIMEOUT(!renderer.url().isEmpty(), 10000);
        const QUrl first = renderer.url();
        renderer.cancel();
        QVERIFY(renderer.url().isEmpty());
        QVERIFY(!renderer.preparing());

        renderer.prepare(request);
        QVERIFY(renderer.preparing());
        QTRY_VERIFY_WITH_TIMEOUT(!renderer.url().isEmpty(), 10000);
        QVERIFY(renderer.url() != first);
        QCOMPARE(int(cacheFolders().size()), before + 2);
    }
};

QTEST_MAIN(TestRenderer)
#include "tst_renderer.moc"
