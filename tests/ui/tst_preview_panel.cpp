#include <QFile>
#include <QFileInfo>
#include <QtQml/qqmlextensionplugin.h>
#include <cmath>
#include <limits>

#include "UiHarness.h"
#include "dragexport/TrimDragRenderer.h"
#include "ui/TimeFormat.h"
#include "ui/WaveformBars.h"

Q_IMPORT_QML_PLUGIN(QuillfenPlugin)

using UiHarness::text;

// The preview panel on a real library and real generated audio, in a real window.
class TestPreviewPanel : public QObject {
    Q_OBJECT
    std::unique_ptr<SoundLibrary> lib;
    QString folder;
    UiHarness::View v;

    AudioPreview *preview() const { return lib->preview(); }
    QString pathOf(const char *name) const { return folder + QLatin1Char('/') + QString::fromUtf8(name); }
    // Selects a file and waits until the preview has loaded it and the panel shows it.
    bool selectLoaded(const char *name)
    {
        lib->select(pathOf(name));
        return QTest::qWaitFor([&] { return preview()->duration() > 0 && !preview()->loading()
                                            && !preview()->waveform().isEmpty(); }, 15000);
    }
    bool showPanel()
    {
        return v.show("import QtQuick\nimport Quillfen\nPreviewPanel { library: SoundLibrary }", 460, 1000);
    }

private slots:
    void initTestCase()
    {
        const QString home = TestSupport::isolateHome();
        folder = home + QStringLiteral("/samples");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(UiHarness::writeTone(pathOf("Kick 01.wav"), 1.5, 60));
        QVERIFY(UiHarness::writeTone(pathOf("Pad Long.wav"), 10.0, 330, 0.3));
        QVERIFY(UiHarness::writeTone(pathOf("Vanishing.wav"), 2.0, 440));
        lib = std::make_unique<SoundLibrary>();
        SoundLibrary::setShared(lib.get());
        QVERIFY(UiHarness::addFolder(*lib, folder, 3));
    }
    void cleanup() { v = {}; preview()->stop(); }

    void timeLabel_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("label");
        QTest::newRow("zero") << 0.0 << "0:00";
        QTest::newRow("just under a minute") << 59.9 << "0:59";
        QTest::newRow("one minute one") << 61.0 << "1:01";
        QTest::newRow("an hour stays minutes") << 3600.0 << "60:00";
        QTest::newRow("truncated, not rounded") << 125.9 << "2:05";
        QTest::newRow("negative") << -3.0 << "0:00";
        QTest::newRow("not a number") << std::nan("") << "0:00";
        QTest::newRow("infinite stays defined") << std::numeric_limits<double>::infinity() << "76861433640456465:04";
    }
    void timeLabel()
    {
        QFETCH(double, seconds);
        QFETCH(QString, label);
        QCOMPARE(TimeFormat::time(seconds), label);
    }

    void headerAndTransportFollowLoading()
    {
        lib->select(pathOf("Kick 01.wav"));
        QVERIFY(showPanel());
        auto *play = v.item("playButton");
        QVERIFY(play);
        // Not loaded yet, or loaded: the sliders never span less than 0.01.
        QVERIFY(v.item("positionSlider")->property("to").toDouble() >= 0.01);
        QTRY_VERIFY_WITH_TIMEOUT(preview()->duration() > 0 && !preview()->loading(), 15000);
        QCOMPARE(text(v.item("sampleName")), QStringLiteral("Kick 01"));
        QCOMPARE(text(v.item("subtitle")), QStringLiteral("WAV  ·  0:01"));
        QCOMPARE(text(v.item("durationLabel")), QStringLiteral("0:01"));
        QCOMPARE(text(v.item("pathLabel")), pathOf("Kick 01.wav"));
        QVERIFY(play->isEnabled());
        QVERIFY(!v.item("errorLabel")->isVisible());

        // The star follows the record.
        auto *star = v.item("favoriteButton");
        QCOMPARE(star->property("iconName").toString(), QStringLiteral("star"));
        v.click(star);
        QTRY_VERIFY(lib->selected()->favorite);
        QTRY_COMPARE(star->property("iconName").toString(), QStringLiteral("star.fill"));
        v.click(star);
        QTRY_VERIFY(!lib->selected()->favorite);
    }

    void loadErrorShowsAndDisablesPlay()
    {
        const QString broken = pathOf("Broken.wav");
        QFile f(broken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("RIFF\x10\0\0\0WAVEjunkjunkjunk", 24);
        f.close();
        lib->rescan();
        QTRY_VERIFY_WITH_TIMEOUT(!lib->scanning() && lib->soundCount() == 4, 15000);
        lib->select(broken);
        QVERIFY(showPanel());
        QTRY_VERIFY_WITH_TIMEOUT(!preview()->error().isEmpty(), 15000);
        auto *error = v.item("errorLabel");
        QTRY_VERIFY(error->isVisible());
        QCOMPARE(text(error), preview()->error());
        QVERIFY(!v.item("playButton")->isEnabled());
        QFile::remove(broken);
        lib->rescan();
        QTRY_VERIFY_WITH_TIMEOUT(!lib->scanning() && lib->soundCount() == 3, 15000);
    }

    void trimSlidersHoldOneMillisecondApart()
    {
        QVERIFY(selectLoaded("Pad Long.wav"));
        QVERIFY(showPanel());
        auto *startSlider = v.item("startRow")->property("slider").value<QQuickItem *>();
        auto *endSlider = v.item("endRow")->property("slider").value<QQuickItem *>();
        QVERIFY(startSlider && endSlider);
        QCOMPARE(preview()->trimEnd(), preview()->duration());

        preview()->setTrimEnd(4.0);
        // Drag Start far past End: held at End − 1 ms.
        v.drag(v.at(startSlider, 0.0), v.at(startSlider, 1.0) + QPoint(40, 0));
        QTRY_COMPARE(preview()->trimStart(), 4.0 - 0.001);
        QTRY_COMPARE(startSlider->property("value").toDouble(), 4.0 - 0.001);
        // Drag End far below Start: held at Start + 1 ms.
        v.drag(v.at(endSlider, 0.4), v.at(endSlider, 0.0) - QPoint(40, 0));
        QTRY_COMPARE(preview()->trimEnd(), preview()->trimStart() + 0.001);
        QCOMPARE(text(v.item("startRow")->findChildren<QQuickItem *>().last()), QStringLiteral("0:03"));

        // Back to the whole file by dragging each slider to its end.
        v.drag(v.at(endSlider, 0.4), v.at(endSlider, 1.0) + QPoint(40, 0));
        QTRY_COMPARE(preview()->trimEnd(), preview()->duration());
        v.drag(v.at(startSlider, 0.4), v.at(startSlider, 0.0) - QPoint(40, 0));
        QTRY_COMPARE(preview()->trimStart(), 0.0);

        // Start = End (set elsewhere): nothing to export.
        QVERIFY(v.item("exportButton")->isEnabled());
        preview()->setTrimStart(2.0);
        preview()->setTrimEnd(2.0);
        QTRY_VERIFY(!v.item("exportButton")->isEnabled());
        QTRY_COMPARE(text(v.item("dragText")), QStringLiteral("Select a sample to enable dragging"));
        preview()->setTrimStart(0);
        preview()->setTrimEnd(preview()->duration());
    }

    void waveformClicksSeek()
    {
        QVERIFY(selectLoaded("Pad Long.wav"));
        QVERIFY(showPanel());
        auto *wave = v.item("waveform");
        v.click(wave, 0.5);
        QTRY_VERIFY(std::abs(preview()->position() - 5.0) < 10.0 / wave->width());
        v.drag(v.at(wave, 0.5), v.at(wave, 1.0) + QPoint(60, 0));
        QTRY_COMPARE(preview()->position(), 10.0);
        v.drag(v.at(wave, 0.5), v.at(wave, 0.0) - QPoint(60, 0));
        QTRY_COMPARE(preview()->position(), 0.0);
    }

    void barsAreNormalisedAndCentred_data()
    {
        QTest::addColumn<QList<float>>("peaks");
        QTest::addColumn<QList<qreal>>("heights");
        QTest::newRow("loudest 0.5 reaches full height") << QList<float>{0.5f, 0.25f, 0.0f} << QList<qreal>{112, 56, 2};
        QTest::newRow("all zero: 2 points each") << QList<float>{0, 0, 0, 0} << QList<qreal>{2, 2, 2, 2};
        QTest::newRow("tiny peaks scale to the 0.001 floor") << QList<float>{0.0005f, 0.001f} << QList<qreal>{56, 112};
    }
    void barsAreNormalisedAndCentred()
    {
        QFETCH(QList<float>, peaks);
        QFETCH(QList<qreal>, heights);
        const qreal W = 300, H = 130;
        const QList<QRectF> rects = WaveformBars::barRects(peaks, W, H);
        QCOMPARE(rects.size(), heights.size());
        const qreal slot = W / peaks.size();
        for (int i = 0; i < rects.size(); ++i) {
            QCOMPARE(rects[i].height(), heights[i]);
            QCOMPARE(rects[i].center().y(), H / 2);
            QCOMPARE(rects[i].x(), i * slot);
            QCOMPARE(rects[i].width(), std::max(0.65 * slot, 1.0));
        }
        QVERIFY(WaveformBars::barRects({}, W, H).isEmpty());
        // 160 peaks in 100 points: bars never thinner than 1.
        QCOMPARE(WaveformBars::barRects(QList<float>(160, 0.3f), 100, H).first().width(), 1.0);
    }

    void playbackMovesPlayheadWithoutRepaintingBars()
    {
        QVERIFY(selectLoaded("Pad Long.wav"));
        QVERIFY(showPanel());
        auto *bars = v.item("waveform")->property("bars").value<WaveformBars *>();
        auto *playhead = v.item("playhead");
        QVERIFY(bars && playhead);
        QTRY_VERIFY(bars->paintCount() >= 1);
        // The panel has settled: no frame drawn for 300 ms.
        QElapsedTimer sinceFrame;
        sinceFrame.start();
        {
            const auto frames = connect(v.view.get(), &QQuickWindow::frameSwapped, this, [&] { sinceFrame.restart(); },
                                        Qt::DirectConnection);
            QVERIFY(QTest::qWaitFor([&] { return sinceFrame.elapsed() >= 300; }, 20000));
            disconnect(frames);
        }
        const int painted = bars->paintCount();
        const qreal x0 = playhead->x();
        v.click(v.item("playButton"));
        QTRY_VERIFY_WITH_TIMEOUT(preview()->playing(), 10000);
        QTRY_VERIFY(v.item("playButton")->findChild<QQuickItem *>()); // glyph present
        QTRY_VERIFY_WITH_TIMEOUT(preview()->position() > 0.6, 10000);
        QVERIFY(playhead->x() > x0);
        QCOMPARE(bars->paintCount(), painted);
        v.click(v.item("playButton"));
        QTRY_VERIFY(!preview()->playing());
        // New peaks repaint; equal peaks do not.
        QList<float> same = bars->peaks();
        bars->setPeaks(same);
        // A frame drawn after it: had the bars been marked for repainting, they were repainted.
        QSignalSpy frame(v.view.get(), &QQuickWindow::frameSwapped);
        v.view->update();
        QVERIFY(frame.wait(10000));
        QCOMPARE(bars->paintCount(), painted);
        same[0] = same[0] + 0.1f;
        bars->setPeaks(same);
        QTRY_COMPARE(bars->paintCount(), painted + 1);
    }

    void tagsSaveWithReturnAndButton()
    {
        QVERIFY(selectLoaded("Kick 01.wav"));
        QVERIFY(showPanel());
        auto *field = v.item("tagField");
        v.click(field);
        QTRY_VERIFY(field->hasActiveFocus());
        UiHarness::type(v.view.get(), "punchy, dark ,punchy");
        QCOMPARE(lib->tagText(), QStringLiteral("punchy, dark ,punchy"));
        QTest::keyClick(v.view.get(), Qt::Key_Return);
        QCOMPARE(lib->selected()->tags, (QStringList{"dark", "punchy"}));
        QTRY_COMPARE(text(field), QStringLiteral("dark, punchy"));
        UiHarness::type(v.view.get(), ", low");
        v.click(v.item("saveTagsButton"));
        QTRY_COMPARE(lib->selected()->tags, (QStringList{"dark", "low", "punchy"}));
        QCOMPARE(text(field), QStringLiteral("dark, low, punchy"));
    }

    void dragHandleFollowsRenderer()
    {
        QVERIFY(selectLoaded("Vanishing.wav"));
        QVERIFY(showPanel());
        auto *renderer = v.root->property("dragRenderer").value<TrimDragRenderer *>();
        QVERIFY(renderer);
        QTRY_VERIFY_WITH_TIMEOUT(renderer->url().isValid(), 15000);
        QCOMPARE(text(v.item("dragText")), QStringLiteral("Drag trimmed WAV to DAW or folder"));
        QCOMPARE(v.item("dragIcon")->property("name").toString(), QStringLiteral("waveform"));
        QVERIFY(v.item("dragGrip")->isVisible());
        QTRY_VERIFY(v.item("dragSource"));
        QCOMPARE(v.item("dragSource")->property("url").toUrl(), renderer->url());
        QCOMPARE(QFileInfo(renderer->url().toLocalFile()).fileName(), QStringLiteral("Vanishing-trim.wav"));

        // A new range: spinner and "Preparing…", and nothing to drag until it is rendered.
        preview()->setTrimEnd(1.0);
        QTRY_COMPARE(text(v.item("dragText")), QStringLiteral("Preparing trimmed WAV…"));
        QVERIFY(v.item("dragSpinner")->isVisible());
        QVERIFY(!v.item("dragGrip")->isVisible());
        QTRY_VERIFY(!v.item("dragSource"));
        QCOMPARE(v.item("dragIcon")->property("name").toString(), QStringLiteral("arrow.triangle.2.circlepath"));
        QTRY_VERIFY_WITH_TIMEOUT(renderer->url().isValid(), 15000);
        QTRY_VERIFY(v.item("dragSource"));

        // The source file vanishes: the next render fails and the error line says why.
        QVERIFY(!v.item("dragError")->isVisible());
        const QString path = pathOf("Vanishing.wav");
        QVERIFY(QFile::rename(path, path + QStringLiteral(".away")));
        preview()->setTrimEnd(1.5);
        QTRY_VERIFY_WITH_TIMEOUT(!renderer->error().isEmpty(), 15000);
        QTRY_VERIFY(v.item("dragError")->isVisible());
        QCOMPARE(text(v.item("dragError")), QStringLiteral("Could not prepare WAV: ") + renderer->error());
        QCOMPARE(text(v.item("dragText")), QStringLiteral("Select a sample to enable dragging"));
        QVERIFY(!v.item("dragSource"));
        QVERIFY(QFile::rename(path + QStringLiteral(".away"), path));
    }

    void panelGoesWithItsSample()
    {
        QVERIFY(selectLoaded("Kick 01.wav"));
        QVERIFY(showPanel());
        auto *renderer = v.root->property("dragRenderer").value<TrimDragRenderer *>();
        QTRY_VERIFY_WITH_TIMEOUT(renderer->url().isValid() || renderer->preparing(), 5000);
        // Another selection: this panel keeps showing its sample and drops its render.
        lib->select(pathOf("Pad Long.wav"));
        QTRY_VERIFY(!renderer->url().isValid() && !renderer->preparing());
        QCOMPARE(text(v.item("sampleName")), QStringLiteral("Kick 01"));
        QTest::qWait(TrimDragRenderer::debounceMs + 300);
        TestSupport::drainBackgroundWork(); // a render the debounce had started is over and handed back
        QVERIFY(!renderer->url().isValid());
        QCOMPARE(renderer->latest()->path, pathOf("Kick 01.wav"));
    }
};

QTEST_MAIN(TestPreviewPanel)
#include "tst_preview_panel.moc"
