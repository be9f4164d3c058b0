// The real main window at the sizes and in the states a user meets: every column fits from the
// 760 × 480 minimum up, spinners and sliders are visible in the accent, the customization sheet
// stays put and scrolls to its last row, playback moves nothing, the empty-preview badge is a
// circle, an unchanging window draws no frames, and the finishing touches show (the trim range
// lit against the dimmed rest, "1 sample", the quick search's choice scrolled into the list, a
// cut-short folder name's tooltip). Screenshots of each state at 760 × 480,
// 1120 × 720 and (in a child run) QT_SCALE_FACTOR=2 go to the build's test-artifacts folder.

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <QtQml/qqmlextensionplugin.h>

#include "audio/AudioPreview.h"
#include "library/SoundLibrary.h"
#include "support/TestSupport.h"
#include "support/XCursor.h"
#include "support/XInputScript.h"
#include "UiHarness.h"
#include "workspace/SpotlightSearch.h"

Q_IMPORT_QML_PLUGIN(QuillfenPlugin)

namespace {

using UiHarness::contrast;
using UiHarness::luminance;
using UiHarness::pixel;

double distance(QColor a, QColor b)
{
    return std::abs(a.redF() - b.redF()) + std::abs(a.greenF() - b.greenF()) + std::abs(a.blueF() - b.blueF());
}

// Creates the folder on every call. A child run of this program computes the same path, so the
// parent can look for the files the child saved.
QString artifactsDir()
{
    const QString dir = QStringLiteral(QUILLFEN_BINARY_DIR) + "/test-artifacts/window-states";
    QDir().mkpath(dir);
    return dir;
}

} // namespace

class WindowStatesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void columnsFitFromTheMinimumWidth();
    void spinnerIsVisibleAndTurns();
    void slidersFollowTheAccent_data();
    void slidersFollowTheAccent();
    void textContrastInEveryTheme_data();
    void textContrastInEveryTheme();
    void customizationSheetStaysPutAndShowsItsLastRow();
    void playbackMovesNothing();
    void emptyPreviewBadgeIsACircle();
    void idleWindowDrawsNoFrames_data();
    void idleWindowDrawsNoFrames();
    void finishingTouches_data();
    void finishingTouches();
    void screenshots_data();
    void screenshots();
    void screenshotsAtScaleFactorTwo();

private:
    void open(bool filled, QSize size = QSize(1120, 720))
    {
        QVERIFY(w.open(filled ? m_folders : QStringList(), filled ? m_sounds : QList<Sound>()));
        QVERIFY(w.resize(size));
    }
    void selectLong();
    void dragDivider(const QString &column, qreal least, qreal most);
    // The window's point in global coordinates, for the real pointer.
    QPoint global(QPointF scenePoint) const { return w.window->mapToGlobal(scenePoint.toPoint()); }
    // Runs the script of real input to its end; its steps wait on what they change.
    void run(XInputScript &script)
    {
        script.finally({QStringLiteral("mouseup"), QStringLiteral("1")});
        script.start(20000);
        QTRY_VERIFY_WITH_TIMEOUT(script.finished(), 60000);
        QVERIFY2(script.succeeded(), qPrintable(script.failure()));
    }

    UiHarness::MainWindow w;
    QString m_home;
    QStringList m_folders;
    QList<Sound> m_sounds;
    QString m_longPath;
};

void WindowStatesTest::initTestCase()
{
    m_home = TestSupport::isolateHome();
    const QStringList names = {"Bass Loop Long", "Chord Stab", "Clap Wide", "Hat Closed", "Kick Deep",
                               "Pad Evening", "Perc Wood", "Snare Crack", "Sub Drop", "Vox Chop"};
    const QString dir = m_home + "/samples/Producer Pack Vol 1";
    QVERIFY(QDir().mkpath(dir));
    m_folders.append(dir);
    for (const QString &n : names) {
        const QString path = dir + "/" + n + ".wav";
        // One sound lasts six seconds (132300 samples at 22050 Hz), the others 0.2 s. selectLong()
        // tells them apart by duration, and playback has time to be observed.
        const bool isLong = n.endsWith("Long");
        QVERIFY(TestSupport::writeWav(path, TestSupport::sine(isLong ? 110 : 330, 22050, isLong ? 22050 * 6 : 4410), 1, 22050));
        Sound s(path);
        // Marks Chord Stab and Clap Wide.
        s.favorite = n.startsWith("C");
        m_sounds.append(s);
        if (isLong)
            m_longPath = path;
    }
}

void WindowStatesTest::cleanup()
{
    w.close();
}

void WindowStatesTest::selectLong()
{
    QVERIFY(w.showSelected(m_longPath));
    QVERIFY(w.library->preview()->duration() > 5);
}

// Every width from the minimum up: each column, and the controls at the right of the browser
// and the preview, end inside the window; with the browser dragged wide first, too.
void WindowStatesTest::columnsFitFromTheMinimumWidth()
{
    open(true, QSize(760, 480));
    if (QTest::currentTestFailed())
        return;
    selectLong();
    const QStringList rightmost = {"sidebarColumn", "browserColumn", "previewColumn", "rescanButton",
                                   "favoriteButton", "dragCard", "waveform"};
    auto checkAll = [&](int width) {
        for (const QString &name : rightmost) {
            QQuickItem *i = w.item(name);
            QVERIFY2(i, qPrintable(name));
            const qreal right = i->mapToScene(QPointF(i->width(), 0)).x();
            QVERIFY2(right <= width - 12 + 0.5,
                     qPrintable(QStringLiteral("%1 ends at %2 in a window %3 wide").arg(name).arg(right).arg(width)));
        }
        QVERIFY(w.item("sidebarColumn")->width() >= 158 - 0.5);
        QVERIFY(w.item("browserColumn")->width() >= 225 - 0.5);
        QVERIFY(w.item("previewColumn")->width() >= 320 - 0.5);
    };
    for (int width = 760; width <= 1240; width += 12) {
        QVERIFY(w.resize(QSize(width, 480)));
        checkAll(width);
        if (QTest::currentTestFailed())
            return;
    }
    // Drag the divider between the browser and the preview 150 points to the right.
    QQuickItem *browser = w.item("browserColumn");
    const QPoint handle = browser->mapToScene(QPointF(browser->width() + 2.5, browser->height() / 2)).toPoint();
    const qreal before = browser->width();
    QTest::mousePress(w.window, Qt::LeftButton, {}, handle);
    for (int i = 1; i <= 10; ++i)
        QTest::mouseMove(w.window, handle + QPoint(15 * i, 0), 5);
    QTest::mouseRelease(w.window, Qt::LeftButton, {}, handle + QPoint(150, 0));
    QTRY_VERIFY(browser->width() > before + 100);
    for (int width = 1240; width >= 760; width -= 24) {
        QVERIFY(w.resize(QSize(width, 480)));
        checkAll(width);
        if (QTest::currentTestFailed())
            return;
    }
    // Widening again gives the browser back the width the user chose.
    QVERIFY(w.resize(QSize(1240, 480)));
    QTRY_VERIFY(browser->width() > before + 100);
}

// The spinner drawn in the accent over a dark background: plainly visible, and turning.
void WindowStatesTest::spinnerIsVisibleAndTurns()
{
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setColor(QColor(30, 32, 40));
    view.resize(80, 80);
    QQmlComponent component(view.engine());
    // The root's alias lets the test stop the spinner with setProperty(). The URL names no
    // existing file: it only gives the inline text a place within the module.
    component.setData("import QtQuick\nimport Quillfen\nItem { property alias running: s.running\n"
                      " Spinner { id: s; objectName: \"spinner\"; x: 20; y: 20; width: 18; height: 18;"
                      " color: \"#ff5a30\"; running: true } }",
                      QUrl(QStringLiteral("qrc:/Quillfen/SpinnerHost.qml")));
    // Declared after the view, so the object and its component are destroyed before the view whose
    // engine made them.
    QScopedPointer<QObject> obj(component.create());
    QVERIFY2(obj, qPrintable(component.errorString()));
    view.setContent(QUrl(), nullptr, obj.get());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QColor accent(0xff, 0x5a, 0x30);
    // The tolerance of 0.25 also accepts slightly blended pixels on the edge of the arc, but not
    // the dark background.
    auto accentPixels = [&](const QImage &img) {
        QList<QPoint> hits;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (distance(img.pixelColor(x, y), accent) < 0.25)
                    hits.append(QPoint(x, y));
        return hits;
    };
    QImage first;
    // At least twenty matching pixels are asked for, so a stray dot does not pass as a visible
    // spinner. The grab is repeated because the first frames may come before the arc is drawn.
    QVERIFY2(QTest::qWaitFor([&] { first = view.grabWindow(); return accentPixels(first).size() >= 20; }, 5000),
             qPrintable(QString::number(accentPixels(first).size())));
    // The arc turns: some later frame differs from the first.
    QVERIFY(QTest::qWaitFor([&] { return view.grabWindow() != first; }, 5000));
    // Stopped, it is gone and draws nothing more.
    obj->setProperty("running", false);
    QTRY_VERIFY(accentPixels(view.grabWindow()).isEmpty());
}

// The theme names are passed to applyTheme() as they stand. The text contrast test takes its rows
// from here as well.
void WindowStatesTest::slidersFollowTheAccent_data()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("Midnight") << "Midnight";
    QTest::newRow("Ocean") << "Ocean";
    QTest::newRow("Plum") << "Plum";
}

// The End slider is full (the trim ends at the end): its track shows the accent; the Start knob
// at 0 stands out from the card around it.
void WindowStatesTest::slidersFollowTheAccent()
{
    QFETCH(QString, theme);
    open(true);
    if (QTest::currentTestFailed())
        return;
    QMetaObject::invokeMethod(w.store("appearance"), "applyTheme", Q_ARG(QString, theme));
    const QColor accent = w.store("appearance")->property("color").value<QColor>();
    selectLong();
    QQuickItem *endSlider = w.item("endRow")->property("slider").value<QQuickItem *>();
    QQuickItem *startSlider = w.item("startRow")->property("slider").value<QQuickItem *>();
    QVERIFY(endSlider && startSlider);
    QTRY_COMPARE(endSlider->property("position").toDouble(), 1.0);
    QTRY_COMPARE(startSlider->property("position").toDouble(), 0.0);
    const QImage shot = w.grab();
    // Along the track's middle, between the knobs.
    const QColor track = pixel(shot, endSlider->mapToScene(QPointF(endSlider->width() * 0.5, endSlider->height() / 2)));
    QVERIFY2(distance(track, accent) < 0.12, qPrintable(track.name() + " vs " + accent.name()));
    QQuickItem *knob = startSlider->property("handle").value<QQuickItem *>();
    QVERIFY(knob);
    const QColor knobColour = pixel(shot, knob->mapToScene(QPointF(knob->width() / 2, knob->height() / 2)));
    const QColor card = pixel(shot, knob->mapToScene(QPointF(knob->width() / 2, -8)));
    QVERIFY2(contrast(knobColour, card) >= 3.0, qPrintable(knobColour.name() + " on " + card.name()));
}

void WindowStatesTest::textContrastInEveryTheme_data()
{
    slidersFollowTheAccent_data();
}

// Over the rendered pixels of each labelled control: the ground is the commonest colour inside
// it, the ink the pixel that stands out most; WCAG asks 4.5 : 1 for text.
void WindowStatesTest::textContrastInEveryTheme()
{
    QFETCH(QString, theme);
    open(true);
    if (QTest::currentTestFailed())
        return;
    QMetaObject::invokeMethod(w.store("appearance"), "applyTheme", Q_ARG(QString, theme));
    selectLong();
    QQuickItem *selectedRow = nullptr;
    const QList<QQuickItem *> all = w.items(QString());
    for (QQuickItem *i : all)
        if (i->property("selected").toBool() && i->property("path").toString() == m_longPath && i->isVisible())
            selectedRow = i;
    QVERIFY(selectedRow);
    QTest::mouseMove(w.window, QPoint(w.window->width() - 2, w.window->height() - 2));
    w.framesUntilQuiet(300, 3000);
    const QImage shot = w.grab();
    struct Case { const char *what; QQuickItem *item; };
    QQuickItem *rowName = nullptr;
    for (QQuickItem *i : all)
        if (i->isVisible() && i->property("text").toString() == "Bass Loop Long" && selectedRow->isAncestorOf(i))
            rowName = i;
    QVERIFY(rowName);
    const QList<Case> cases = {
        {"prominent button text", w.item("addFolderButton")},
        {"glass button text", w.item("customizeButton")},
        {"secondary count text", w.item("sampleCount")},
        {"selected row name", rowName},
        {"preview subtitle", w.item("subtitle")},
        {"position time", w.item("positionLabel")},
        {"glass button in the trim card", w.item("exportButton")},
    };
    for (const Case &c : cases) {
        QVERIFY2(c.item, c.what);
        const UiHarness::Reading r = UiHarness::read(shot, c.item);
        QVERIFY2(r.ratio >= 4.5, qPrintable(QStringLiteral("%1: %2 : 1 (%3 on %4)")
                                                .arg(c.what).arg(r.ratio, 0, 'f', 2).arg(r.ink.name(), r.ground.name())));
    }
}

// Twelve workflows: the sheet's controls do not move as rows are added, and scrolled to the
// end the last row (with its trash button) is wholly inside the scroll area.
void WindowStatesTest::customizationSheetStaysPutAndShowsItsLastRow()
{
    open(true);
    if (QTest::currentTestFailed())
        return;
    QObject *appearance = w.store("appearance");
    w.window->setProperty("showPanel", true);
    QTRY_VERIFY(w.item("workflowNameField") && w.item("workflowNameField")->isVisible());
    QQuickItem *field = w.item("workflowNameField");
    QQuickItem *done = w.item("doneButton");
    QTRY_VERIFY(w.popupShown("sheetHost"));
    const QPointF fieldAt = field->mapToScene(QPointF(0, 0));
    const QPointF doneAt = done->mapToScene(QPointF(0, 0));
    for (int i = 1; i <= 12; ++i) {
        appearance->setProperty("workflowName", QStringLiteral("Workflow number %1").arg(i));
        QMetaObject::invokeMethod(appearance, "addWorkflow");
        QTRY_VERIFY(w.item(QStringLiteral("deleteWorkflow%1").arg(i - 1)));
        QTRY_VERIFY(!QQuickTest::qIsPolishScheduled(w.window));
        QCoreApplication::processEvents();
        QCOMPARE(field->mapToScene(QPointF(0, 0)), fieldAt);
        QCOMPARE(done->mapToScene(QPointF(0, 0)), doneAt);
    }
    QQuickItem *scroller = w.item("editorScroll");
    auto *flick = scroller->property("contentItem").value<QQuickItem *>();
    QVERIFY(flick);
    QTRY_VERIFY(flick->property("contentHeight").toDouble() > scroller->height());
    flick->setProperty("contentY", flick->property("contentHeight").toDouble() - flick->height());
    QQuickItem *trash = w.item("deleteWorkflow11");
    QQuickItem *row = w.item("workflowRow11");
    QTRY_VERIFY(trash && row);
    const qreal viewBottom = scroller->mapToScene(QPointF(0, scroller->height())).y();
    const qreal viewTop = scroller->mapToScene(QPointF(0, 0)).y();
    QTRY_VERIFY(row->mapToScene(QPointF(0, row->height())).y() <= viewBottom + 0.5);
    QVERIFY(trash->mapToScene(QPointF(0, trash->height())).y() <= viewBottom + 0.5);
    QVERIFY(row->mapToScene(QPointF(0, 0)).y() >= viewTop - 0.5);
    // The scroll range ends below the last row by the editor's bottom inset.
    QVERIFY(viewBottom - row->mapToScene(QPointF(0, row->height())).y() >= 3.5);
}

// Starting and stopping playback leaves every part of the panel where it was.
void WindowStatesTest::playbackMovesNothing()
{
    open(true);
    if (QTest::currentTestFailed())
        return;
    selectLong();
    const QStringList names = {"waveform", "positionSlider", "startRow", "dragCard", "exportButton", "favoriteButton", "sampleName"};
    auto positions = [&] {
        QList<QRectF> out;
        for (const QString &n : names) {
            QQuickItem *i = w.item(n);
            out.append(i ? QRectF(i->mapToScene(QPointF(0, 0)), i->size()) : QRectF());
        }
        return out;
    };
    const auto before = positions();
    AudioPreview *preview = w.library->preview();
    preview->togglePlayback();
    QTRY_VERIFY(preview->playing());
    QTRY_VERIFY(w.item("playButton") && w.item("playButton")->opacity() == 1.0);
    QTRY_VERIFY(!QQuickTest::qIsPolishScheduled(w.window));
    QCoreApplication::processEvents();
    const auto playing = positions();
    for (int i = 0; i < names.size(); ++i)
        QVERIFY2(playing[i] == before[i], qPrintable(names[i]));
    preview->togglePlayback();
    QTRY_VERIFY(!preview->playing());
    QCoreApplication::processEvents();
    QCOMPARE(positions(), before);
}

// Pixels just outside the 76-point circle (on its diagonals) show the window, not glass.
void WindowStatesTest::emptyPreviewBadgeIsACircle()
{
    open(true);
    if (QTest::currentTestFailed())
        return;
    QQuickItem *badge = w.item("emptyBadge");
    QVERIFY(badge);
    QCOMPARE(badge->size(), QSizeF(76, 76));
    QTRY_COMPARE(w.item("emptyPreview")->opacity(), 1.0);
    const QImage shot = w.grab();
    const QPointF centre = badge->mapToScene(QPointF(38, 38));
    for (QPointF dir : {QPointF(1, 1), QPointF(-1, 1), QPointF(1, -1), QPointF(-1, -1)}) {
        const QPointF unit = dir / std::sqrt(2.0);
        const QColor outside = pixel(shot, centre + unit * 40.5);
        const QColor farOut = pixel(shot, centre + unit * 47);
        const QColor inside = pixel(shot, centre + unit * 34);
        QVERIFY2(distance(outside, farOut) < 0.03, qPrintable(outside.name() + " vs " + farOut.name()));
        QVERIFY2(distance(inside, farOut) > 0.03, qPrintable(inside.name() + " vs " + farOut.name()));
    }
}

void WindowStatesTest::idleWindowDrawsNoFrames_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("empty library") << "empty";
    QTest::newRow("sample selected") << "selected";
    QTest::newRow("quick search open") << "search";
    QTest::newRow("quick search with a query") << "query";
    QTest::newRow("customization sheet") << "sheet";
    QTest::newRow("tag field being edited") << "tags";
    QTest::newRow("tooltip shown") << "tooltip";
}

// Once a state has settled (the text cursor's blinking included), no frame is drawn at all.
void WindowStatesTest::idleWindowDrawsNoFrames()
{
    QFETCH(QString, state);
    open(state != "empty");
    if (QTest::currentTestFailed())
        return;
    auto *spotlight = qobject_cast<SpotlightSearch *>(w.store("spotlight"));
    if (state == "selected") {
        selectLong();
    } else if (state == "search" || state == "query") {
        QTest::keyClick(w.window, Qt::Key_F);
        QTRY_VERIFY(spotlight->isOpen());
        if (state == "query") {
            for (QChar c : QStringLiteral("pad"))
                QTest::keyClick(w.window, c.toLatin1());
            QTRY_COMPARE(spotlight->results().size(), qsizetype(1));
        }
    } else if (state == "sheet") {
        w.window->setProperty("showPanel", true);
        QTRY_VERIFY(w.item("workflowNameField"));
    } else if (state == "tags") {
        selectLong();
        QQuickItem *field = w.item("tagField");
        field->forceActiveFocus();
        QTRY_VERIFY(field->hasActiveFocus());
        QTest::keyClick(w.window, Qt::Key_A);
    } else if (state == "tooltip") {
        QQuickItem *rescan = w.item("rescanButton");
        QTest::mouseMove(w.window, rescan->mapToScene(QPointF(rescan->width() / 2, rescan->height() / 2)).toPoint());
    }
    const int frames = w.framesUntilQuiet(1500, 20000);
    QVERIFY2(frames == 0, qPrintable(QStringLiteral("%1 frames in the last 1.5 s after 20 s").arg(frames)));
}

void WindowStatesTest::finishingTouches_data()
{
    QTest::addColumn<QString>("touch");
    QTest::newRow("the waveform outside the trim range is dimmed") << "trim";
    QTest::newRow("one sample is counted in the singular") << "count";
    QTest::newRow("the quick search's choice is scrolled into the list") << "scroll";
    QTest::newRow("a folder name cut short shows in full under the pointer") << "tooltip";
    QTest::newRow("the sidebar's divider drags its width between 155 and 290 and keeps it") << "sidebar divider";
    QTest::newRow("the browser's divider drags its width between 225 and 480 and keeps it") << "browser divider";
    QTest::newRow("a sidebar row under the pointer is lit") << "row hover";
    QTest::newRow("a tab's close button takes clicks around its glyph") << "close target";
}

void WindowStatesTest::finishingTouches()
{
    QFETCH(QString, touch);
    if (touch == "trim") {
        open(true);
        if (QTest::currentTestFailed())
            return;
        selectLong();
        QQuickItem *before = w.item("trimDimBefore");
        QVERIFY(before);
        QQuickItem *display = before->parentItem();
        // The brightest pixel of a vertical strip of the waveform, from fraction x0 to x1.
        auto brightest = [&](const QImage &shot, qreal x0, qreal x1) {
            const QPointF a = display->mapToScene(QPointF(display->width() * x0, 0));
            const QPointF b = display->mapToScene(QPointF(display->width() * x1, display->height()));
            double most = 0;
            const qreal dpr = shot.devicePixelRatio();
            for (int y = int(a.y() * dpr); y < int(b.y() * dpr); ++y)
                for (int x = int(a.x() * dpr); x < int(b.x() * dpr); ++x)
                    most = std::max(most, luminance(QColor(shot.pixel(x, y))));
            return most;
        };
        QTest::mouseMove(w.window, QPoint(w.window->width() - 2, w.window->height() - 2));
        w.framesUntilQuiet(300, 3000);
        QImage shot = w.grab();
        // A steady tone: the same bars all along while the range is the whole sound.
        const double wholeOutside = brightest(shot, 0.05, 0.25), wholeInside = brightest(shot, 0.4, 0.6);
        QVERIFY2(std::abs(wholeOutside - wholeInside) < 0.2 * wholeInside,
                 qPrintable(QStringLiteral("%1 against %2").arg(wholeOutside).arg(wholeInside)));
        w.library->preview()->setTrimStart(2);
        w.library->preview()->setTrimEnd(4);
        QTRY_VERIFY(before->width() > display->width() * 0.3);
        w.framesUntilQuiet(300, 3000);
        shot = w.grab();
        const double inside = brightest(shot, 0.4, 0.6);
        for (auto [x0, x1] : {std::pair{0.05, 0.25}, std::pair{0.75, 0.95}}) {
            const double outside = brightest(shot, x0, x1);
            QVERIFY2(inside > 1.6 * outside, qPrintable(QStringLiteral("%1 outside at %2, %3 inside").arg(outside).arg(x0).arg(inside)));
        }
    } else if (touch == "count") {
        open(true);
        if (QTest::currentTestFailed())
            return;
        QQuickItem *count = w.item("sampleCount");
        QVERIFY(count);
        for (auto [search, shown] : {std::pair{"Wide", "1 sample"}, std::pair{"Cl", "2 samples"}, std::pair{"", "10 samples"},
                                     std::pair{"nothing like it", "0 samples"}}) {
            w.library->setSearch(QString::fromLatin1(search));
            QTRY_COMPARE(count->property("text").toString(), QString::fromLatin1(shown));
        }
    } else if (touch == "scroll") {
        open(true, QSize(760, 480));
        if (QTest::currentTestFailed())
            return;
        QQuickItem *list = w.item("soundList");
        QVERIFY(list);
        const QString vox = m_folders.first() + "/Vox Chop.wav";
        auto rowShown = [&] {
            for (QQuickItem *r : w.items(QString(), list))
                if (r->isVisible() && r->property("path").toString() == vox && r->property("selected").isValid()) {
                    const qreal top = r->mapToItem(list, QPointF()).y();
                    return top >= -0.5 && top + r->height() <= list->height() + 0.5;
                }
            return false;
        };
        QTRY_VERIFY(list->property("count").toInt() == 10);
        QVERIFY(!rowShown()); // the last of ten rows lies below a short window's list
        for (char c : {'f', 'v', 'o', 'x'})
            QTest::keyClick(w.window, c);
        QObject *spotlight = w.store("spotlight");
        QTRY_COMPARE(spotlight->property("count").toInt(), 1);
        QTest::keyClick(w.window, Qt::Key_Return);
        QTRY_COMPARE(w.library->selectedIDVariant().toString(), vox);
        QTRY_VERIFY(!spotlight->property("isOpen").toBool());
        QTRY_VERIFY(rowShown());
    } else if (touch == "tooltip") {
        const QString longName = "Field Recordings From The Harbour At Dawn";
        const QString longDir = m_home + "/samples/" + longName;
        QVERIFY(QDir().mkpath(longDir));
        m_folders.append(longDir);
        open(true, QSize(760, 480));
        m_folders.removeLast();
        if (QTest::currentTestFailed())
            return;
        QQuickItem *folder = nullptr;
        QTRY_VERIFY([&] {
            for (QQuickItem *i : w.items(QStringLiteral("folderItem")))
                if (i->isVisible() && i->property("title").toString() == longName)
                    folder = i;
            return folder != nullptr;
        }());
        QTest::mouseMove(w.window, folder->mapToScene(QPointF(folder->width() / 2, folder->height() / 2)).toPoint());
        // The tooltip's text lies outside the sidebar row (popups live in the window's overlay).
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            for (QQuickItem *i : w.items(QString()))
                if (i->isVisible() && i->opacity() > 0 && i->inherits("QQuickText") && i->property("text").toString() == longName
                    && !folder->isAncestorOf(i))
                    return true;
            return false;
        }(), 5000);
    } else if (touch == "sidebar divider") {
        dragDivider(QStringLiteral("sidebarColumn"), 155 + 3, 290 + 3);
    } else if (touch == "browser divider") {
        dragDivider(QStringLiteral("browserColumn"), 225, 480);
    } else if (touch == "row hover") {
        open(true);
        if (QTest::currentTestFailed())
            return;
        QQuickItem *folder = w.visibleItem("folderItem");
        QVERIFY(folder && !folder->property("active").toBool());
        // The row's ground and the sidebar's just below it, once nothing moves.
        auto grounds = [&] {
            w.framesUntilQuiet(300, 3000);
            const QImage shot = w.grab();
            return std::pair{UiHarness::read(shot, folder).ground,
                             pixel(shot, folder->mapToScene(QPointF(folder->width() / 2, folder->height() + 3)))};
        };
        QVERIFY(w.pointerAway());
        const auto [rowBefore, belowBefore] = grounds();
        XInputScript script;
        script.then(XInputScript::moveTo(global(folder->mapToScene(QPointF(folder->width() * 0.7, folder->height() / 2)))),
                    [&] { return folder->property("hovered").toBool(); }, QStringLiteral("the row to be hovered"));
        run(script);
        if (QTest::currentTestFailed())
            return;
        const auto [rowLit, belowLit] = grounds();
        // White at 0.06 over the row's ground: each channel a sixteenth of the way to white.
        auto lit = [](int c) { return c + (255 - c) * 0.06; };
        for (auto [got, from] : {std::pair{rowLit.red(), rowBefore.red()}, std::pair{rowLit.green(), rowBefore.green()},
                                 std::pair{rowLit.blue(), rowBefore.blue()}})
            QVERIFY2(std::abs(got - lit(from)) <= 3 && got > from,
                     qPrintable(QStringLiteral("row %1 under the pointer, %2 without").arg(rowLit.name(), rowBefore.name())));
        QCOMPARE(belowLit, belowBefore);
        // The pointer gone, the row is as it was.
        XInputScript away;
        away.then(XInputScript::moveTo(global(QPointF(w.window->width() / 2, w.window->height() - 4))),
                  [&] { return !folder->property("hovered").toBool(); }, QStringLiteral("the row to be left"));
        run(away);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(grounds().first, rowBefore);
    } else if (touch == "close target") {
        open(true);
        if (QTest::currentTestFailed())
            return;
        QObject *tabs = w.store("workspaceTabs");
        for (int i = 0; i < 5; ++i)
            QMetaObject::invokeMethod(tabs, "add", Q_ARG(SoundLibrary *, w.library));
        QTRY_COMPARE(tabs->property("count").toInt(), 6);
        auto chips = [&] { return w.items("tabChip"); };
        // The chips fade in and slide; aimed at once all are in place side by side.
        auto settled = [&] { return !w.tabChipsAtRest().isEmpty(); };
        auto titles = [&] {
            QStringList out;
            for (QQuickItem *c : chips())
                out << c->property("title").toString();
            return out;
        };
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        // The window's button releases, to know when a click that changes nothing has been handled.
        struct Releases : QObject {
            int count = 0;
            bool eventFilter(QObject *, QEvent *e) override
            {
                count += e->type() == QEvent::MouseButtonRelease;
                return false;
            }
        } releases;
        w.window->installEventFilter(&releases);
        // The 9-point glyph with 4 points around it on every side.
        QQuickItem *first = w.visibleItem("tabCloseButton", chips().last());
        QVERIFY(first);
        QVERIFY2(first->width() >= 9 + 8 && first->height() >= 9 + 8,
                 qPrintable(QStringLiteral("%1 × %2").arg(first->width()).arg(first->height())));
        // A real click 1.5 points inside each edge, outside the glyph, closes that chip's tab; one
        // 3 points beyond the right edge closes nothing.
        struct Aim { qreal fx, fy, dx, dy; bool closes; };
        const Aim aims[] = {{1, 0.5, 3, 0, false}, {0, 0.5, 1.5, 0, true}, {1, 0.5, -1.5, 0, true},
                            {0.5, 0, 0, 1.5, true}, {0.5, 1, 0, -1.5, true}};
        for (const Aim &a : aims) {
            QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
            const QStringList before = titles();
            QQuickItem *chip = chips().last();
            QQuickItem *close = w.visibleItem("tabCloseButton", chip);
            QVERIFY(close);
            const QPointF at = close->mapToScene(QPointF(close->width() * a.fx + a.dx, close->height() * a.fy + a.dy));
            QStringList after = before;
            if (a.closes)
                after.removeLast();
            const int released = releases.count;
            XInputScript script;
            script.then(XInputScript::moveTo(global(at)))
                .then({QStringLiteral("click"), QStringLiteral("1")}, [&] { return releases.count > released && titles() == after; },
                      QStringLiteral("the click to leave the tabs %1").arg(after.join(", ")));
            run(script);
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(tabs->property("count").toInt(), 2);
    }
}

// A divider dragged with the real pointer: it shows the resize cursor, the column left of it
// follows the pointer, stops at its least and greatest widths, and keeps the width it was left
// at through a narrow window.
void WindowStatesTest::dragDivider(const QString &column, qreal least, qreal most)
{
    open(true, QSize(1240, 720));
    if (QTest::currentTestFailed())
        return;
    QQuickItem *left = w.item(column);
    QQuickItem *split = left->parentItem() ? left->parentItem()->parentItem() : nullptr;
    QVERIFY(left && split && split->inherits("QQuickSplitView"));
    QQuickItem *sidebar = w.item("sidebarColumn"), *browser = w.item("browserColumn"), *preview = w.item("previewColumn");
    // Three columns and two 5-point dividers fill the split.
    auto filled = [&] {
        return std::abs(sidebar->width() + browser->width() + preview->width() + 10 - split->width()) < 0.5;
    };
    const qreal ideal = column == "sidebarColumn" ? 195 + 3 : 300;
    QCOMPARE(left->width(), ideal);
    QVERIFY(filled());
    auto near = [](qreal a, qreal b) { return std::abs(a - b) <= 1; };
    // Press on the divider's middle, move to each x in turn (each step waits for the column to
    // follow), let go.
    auto drag = [&](const QList<qreal> &widths) {
        const qreal startWidth = left->width();
        const QPointF handle = left->mapToScene(QPointF(startWidth + 2.5, left->height() / 2));
        XInputScript script;
        // Over the divider the pointer shows the resize cursor (the name depends on the theme).
        script.then(XInputScript::moveTo(global(handle)),
                    [] {
                        static const QStringList resize{"col-resize", "split_h", "ew-resize", "sb_h_double_arrow", "h_double_arrow"};
                        return resize.contains(XCursor::currentName());
                    },
                    QStringLiteral("the resize cursor over the divider"))
            .then({QStringLiteral("mousedown"), QStringLiteral("1")}, [&] { return split->property("resizing").toBool(); },
                  QStringLiteral("the divider to take the press"));
        for (qreal width : widths) {
            const qreal aim = std::clamp(width, least, most);
            script.then(XInputScript::moveTo(global(handle + QPointF(width - startWidth, 0))),
                        [&, aim] { return near(left->width(), aim); }, QStringLiteral("%1 at %2").arg(column).arg(aim));
        }
        script.then({QStringLiteral("mouseup"), QStringLiteral("1")}, [&] { return !split->property("resizing").toBool(); },
                    QStringLiteral("the divider to let go"));
        run(script);
    };
    // Wider by 60, past the greatest width, narrower by 60, past the least.
    drag({ideal + 30, ideal + 60, most + 40, most + 200});
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY(near(left->width(), most) && filled());
    drag({most - 60, least + 20, least - 40, least - 100});
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY(near(left->width(), least) && filled());
    // Left at a width between: a window too narrow for it shrinks it to make room for the
    // preview's 320, and widening gives it back.
    const qreal chosen = least + 45;
    drag({chosen});
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY(near(left->width(), chosen) && filled());
    const qreal kept = left->width();
    QVERIFY(w.resize(QSize(760, 720)));
    QTRY_VERIFY(filled());
    QVERIFY2(left->width() <= kept && left->width() >= least - 0.5, qPrintable(QString::number(left->width())));
    QVERIFY(preview->width() >= 320 - 0.5);
    QVERIFY(w.resize(QSize(1240, 720)));
    QTRY_COMPARE(left->width(), kept);
    QVERIFY(filled());
}

void WindowStatesTest::screenshots_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QSize>("size");
    for (QSize size : {QSize(760, 480), QSize(1120, 720)}) {
        for (const char *state : {"empty", "selected", "playing", "search", "sheet", "alert", "menu"}) {
            // Two sizes with seven states give fourteen rows. The tag, such as selected-760x480,
            // is also the name of the saved file.
            const QString tag = QStringLiteral("%1-%2x%3").arg(state).arg(size.width()).arg(size.height());
            QTest::newRow(qPrintable(tag)) << QString::fromLatin1(state) << size;
        }
    }
}

// Not compared pixel by pixel: each state is saved for review, and must not be one flat colour.
void WindowStatesTest::screenshots()
{
    QFETCH(QString, state);
    QFETCH(QSize, size);
    open(state != "empty", size);
    if (QTest::currentTestFailed())
        return;
    QMetaObject::invokeMethod(w.store("appearance"), "applyTheme", Q_ARG(QString, QStringLiteral("Midnight")));
    if (state == "selected" || state == "playing") {
        selectLong();
        if (state == "playing") {
            w.library->preview()->seek(2.0);
            w.library->preview()->togglePlayback();
            QTRY_VERIFY(w.library->preview()->playing());
        }
    } else if (state == "search") {
        QTest::keyClick(w.window, Qt::Key_F);
        QTRY_VERIFY(w.item("spotlightPanel") && w.item("overlayHost")->opacity() == 1.0);
    } else if (state == "sheet") {
        for (int i = 1; i <= 5; ++i) {
            w.store("appearance")->setProperty("workflowName", QStringLiteral("Trailer hits %1").arg(i));
            QMetaObject::invokeMethod(w.store("appearance"), "addWorkflow");
        }
        w.window->setProperty("showPanel", true);
        QTRY_VERIFY(w.popupShown("sheetHost"));
    } else if (state == "alert") {
        w.library->setProperty("message", QStringLiteral("The folder could not be opened."));
        QTRY_VERIFY(w.popupShown("messageAlert"));
    } else if (state == "menu") {
        QQuickItem *folder = w.item("folderItem");
        QVERIFY(folder);
        QTest::mouseClick(w.window, Qt::RightButton, {}, folder->mapToScene(QPointF(30, folder->height() / 2)).toPoint());
        QTRY_VERIFY(w.popupShown("folderMenu"));
    }
    w.framesUntilQuiet(300, 3000);
    const QImage shot = w.grab();
    QCOMPARE(shot.size(), size * shot.devicePixelRatio());
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 29)
        for (int x = 0; x < shot.width(); x += 31)
            colours.insert(shot.pixel(x, y));
    QVERIFY(colours.size() > 20);
    const QString suffix = shot.devicePixelRatio() > 1 ? QStringLiteral("@%1x").arg(shot.devicePixelRatio()) : QString();
    const QString path = artifactsDir() + "/" + QTest::currentDataTag() + suffix + ".png";
    QVERIFY(shot.save(path));
}

// The same states drawn at twice the pixel density, by a child run of this program.
void WindowStatesTest::screenshotsAtScaleFactorTwo()
{
    // The child inherits this variable, so it can never start a child of its own. A run that was
    // scaled from outside skips here too.
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
        QSKIP("already the scaled run");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_SCALE_FACTOR", "2");
    child.setProcessEnvironment(env);
    // Both output streams end up in one buffer, which becomes the failure message below.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The argument limits the child to the screenshots function, with all of its rows.
    child.start(QCoreApplication::applicationFilePath(), {"screenshots"});
    // Five minutes at most. This is also false if the child could not be started.
    QVERIFY(child.waitForFinished(300000));
    const QByteArray out = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, out.constData());
    QVERIFY(QFile::exists(artifactsDir() + "/selected-760x480@2x.png"));
    // Twice 760 × 480: proves that the scale factor reached the child's window and not only the
    // file name.
    QCOMPARE(QImage(artifactsDir() + "/selected-760x480@2x.png").size(), QSize(1520, 960));
}

QTEST_MAIN(WindowStatesTest)
#include "tst_window_states.moc"
