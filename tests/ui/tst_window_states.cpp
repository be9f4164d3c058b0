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
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <QtQml/qqmlextensionplugin.h>

#include "audio/AudioPreview.h"
#include "library/LibraryDocument.h"
#include "library/SoundLibrary.h"
#include "platform/AppPaths.h"
#include "platform/Jobs.h"
#include "support/TestSupport.h"
#include "workspace/SpotlightSearch.h"

Q_IMPORT_QML_PLUGIN(QuillfenPlugin)

namespace {

void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &out)
{
    if (name.isNull() || item->objectName() == name)
        out.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, name, out);
}

// WCAG relative luminance and contrast ratio.
double luminance(QColor c)
{
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}
double contrast(QColor a, QColor b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
double distance(QColor a, QColor b)
{
    return std::abs(a.redF() - b.redF()) + std::abs(a.greenF() - b.greenF()) + std::abs(a.blueF() - b.blueF());
}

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
    void open(bool filled, QSize size = QSize(1120, 720));
    QQuickItem *root() const
    {
        QQuickItem *content = m_window->contentItem();
        return content->parentItem() ? content->parentItem() : content;
    }
    QQuickItem *item(const QString &name) const
    {
        QList<QQuickItem *> all;
        collect(root(), name, all);
        for (QQuickItem *i : all)
            if (i->isVisible())
                return i;
        return all.isEmpty() ? nullptr : all.first();
    }
    QObject *store(const char *name) const { return m_window->property(name).value<QObject *>(); }
    // A popup (sheet, alert, menu) by name: popups are objects, not items of the visual tree.
    QObject *popup(const QString &name) const
    {
        if (QObject *p = m_window->findChild<QObject *>(name))
            return p;
        QList<QQuickItem *> all;
        collect(root(), QString(), all);
        for (QQuickItem *i : all)
            if (QObject *p = i->findChild<QObject *>(name, Qt::FindDirectChildrenOnly))
                return p;
        return nullptr;
    }
    bool popupShown(const QString &name) const
    {
        QObject *p = popup(name);
        return p && p->property("visible").toBool() && p->property("opacity").toDouble() == 1.0;
    }
    bool resize(QSize size);
    // Waits until the window has drawn no frame for quietMs (at most timeoutMs); the number of
    // frames drawn in the last quietMs before giving up is returned (0 once quiet).
    int framesUntilQuiet(int quietMs, int timeoutMs);
    void selectLong();
    QImage grab() const { return m_window->grabWindow(); }
    QColor pixel(const QImage &shot, QPointF scenePoint) const
    {
        const qreal dpr = shot.devicePixelRatio();
        return shot.pixelColor(int(scenePoint.x() * dpr), int(scenePoint.y() * dpr));
    }

    QString m_home;
    QStringList m_folders;
    QList<Sound> m_sounds;
    QString m_longPath;
    SoundLibrary *m_library = nullptr;
    QQmlApplicationEngine *m_engine = nullptr;
    QQuickWindow *m_window = nullptr;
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
        const bool isLong = n.endsWith("Long");
        QVERIFY(TestSupport::writeWav(path, TestSupport::sine(isLong ? 110 : 330, 22050, isLong ? 22050 * 6 : 4410), 1, 22050));
        Sound s(path);
        s.favorite = n.startsWith("C");
        m_sounds.append(s);
        if (isLong)
            m_longPath = path;
    }
}

void WindowStatesTest::open(bool filled, QSize size)
{
    const QString docDir = AppPaths::applicationSupportDirectory() + "/Vexabin";
    QVERIFY(QDir().mkpath(docDir));
    QList<QByteArray> bookmarks;
    QList<Sound> sounds;
    if (filled) {
        for (const QString &f : m_folders)
            bookmarks.append(f.toUtf8());
        sounds = m_sounds;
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
    QVERIFY(resize(size));
}

void WindowStatesTest::cleanup()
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

bool WindowStatesTest::resize(QSize size)
{
    m_window->resize(size);
    // The layout is current once the window has the size and no item waits for its polish.
    return QTest::qWaitFor([&] {
        return m_window->size() == size && m_window->contentItem()->width() == size.width()
            && !QQuickTest::qIsPolishScheduled(m_window);
    }, 5000);
}

int WindowStatesTest::framesUntilQuiet(int quietMs, int timeoutMs)
{
    QList<qint64> stamps;
    QElapsedTimer clock;
    clock.start();
    auto conn = connect(m_window, &QQuickWindow::frameSwapped, this, [&] { stamps.append(clock.elapsed()); },
                        Qt::DirectConnection);
    QElapsedTimer waited;
    waited.start();
    int recent = 0;
    while (waited.elapsed() < timeoutMs) {
        QTest::qWait(50);
        const qint64 now = clock.elapsed();
        if (now < quietMs)
            continue;
        recent = int(std::count_if(stamps.begin(), stamps.end(), [&](qint64 t) { return t > now - quietMs; }));
        if (recent == 0)
            break;
    }
    disconnect(conn);
    return recent;
}

void WindowStatesTest::selectLong()
{
    m_library->select(m_longPath);
    QVERIFY(QTest::qWaitFor([&] {
        AudioPreview *p = m_library->preview();
        QQuickItem *panel = item("previewPanel");
        return !p->loading() && p->duration() > 5 && !p->waveform().isEmpty() && panel && panel->opacity() == 1.0;
    }, 10000));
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
            QQuickItem *i = item(name);
            QVERIFY2(i, qPrintable(name));
            const qreal right = i->mapToScene(QPointF(i->width(), 0)).x();
            QVERIFY2(right <= width - 12 + 0.5,
                     qPrintable(QStringLiteral("%1 ends at %2 in a window %3 wide").arg(name).arg(right).arg(width)));
        }
        QVERIFY(item("sidebarColumn")->width() >= 158 - 0.5);
        QVERIFY(item("browserColumn")->width() >= 225 - 0.5);
        QVERIFY(item("previewColumn")->width() >= 320 - 0.5);
    };
    for (int w = 760; w <= 1240; w += 12) {
        QVERIFY(resize(QSize(w, 480)));
        checkAll(w);
        if (QTest::currentTestFailed())
            return;
    }
    // Drag the divider between the browser and the preview 150 points to the right.
    QQuickItem *browser = item("browserColumn");
    const QPoint handle = browser->mapToScene(QPointF(browser->width() + 2.5, browser->height() / 2)).toPoint();
    const qreal before = browser->width();
    QTest::mousePress(m_window, Qt::LeftButton, {}, handle);
    for (int i = 1; i <= 10; ++i)
        QTest::mouseMove(m_window, handle + QPoint(15 * i, 0), 5);
    QTest::mouseRelease(m_window, Qt::LeftButton, {}, handle + QPoint(150, 0));
    QTRY_VERIFY(browser->width() > before + 100);
    for (int w = 1240; w >= 760; w -= 24) {
        QVERIFY(resize(QSize(w, 480)));
        checkAll(w);
        if (QTest::currentTestFailed())
            return;
    }
    // Widening again gives the browser back the width the user chose.
    QVERIFY(resize(QSize(1240, 480)));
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
    component.setData("import QtQuick\nimport Quillfen\nItem { property alias running: s.running\n"
                      " Spinner { id: s; objectName: \"spinner\"; x: 20; y: 20; width: 18; height: 18;"
                      " color: \"#ff5a30\"; running: true } }",
                      QUrl(QStringLiteral("qrc:/Quillfen/SpinnerHost.qml")));
    QScopedPointer<QObject> obj(component.create());
    QVERIFY2(obj, qPrintable(component.errorString()));
    view.setContent(QUrl(), nullptr, obj.get());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QColor accent(0xff, 0x5a, 0x30);
    auto accentPixels = [&](const QImage &img) {
        QList<QPoint> hits;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (distance(img.pixelColor(x, y), accent) < 0.25)
                    hits.append(QPoint(x, y));
        return hits;
    };
    QImage first;
    QVERIFY2(QTest::qWaitFor([&] { first = view.grabWindow(); return accentPixels(first).size() >= 20; }, 5000),
             qPrintable(QString::number(accentPixels(first).size())));
    // The arc turns: some later frame differs from the first.
    QVERIFY(QTest::qWaitFor([&] { return view.grabWindow() != first; }, 5000));
    // Stopped, it is gone and draws nothing more.
    obj->setProperty("running", false);
    QTRY_VERIFY(accentPixels(view.grabWindow()).isEmpty());
}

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
    QMetaObject::invokeMethod(store("appearance"), "applyTheme", Q_ARG(QString, theme));
    const QColor accent = store("appearance")->property("color").value<QColor>();
    selectLong();
    QQuickItem *endSlider = item("endRow")->property("slider").value<QQuickItem *>();
    QQuickItem *startSlider = item("startRow")->property("slider").value<QQuickItem *>();
    QVERIFY(endSlider && startSlider);
    QTRY_COMPARE(endSlider->property("position").toDouble(), 1.0);
    QTRY_COMPARE(startSlider->property("position").toDouble(), 0.0);
    const QImage shot = grab();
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
    QMetaObject::invokeMethod(store("appearance"), "applyTheme", Q_ARG(QString, theme));
    selectLong();
    QQuickItem *selectedRow = nullptr;
    QList<QQuickItem *> all;
    collect(root(), QString(), all);
    for (QQuickItem *i : all)
        if (i->property("selected").toBool() && i->property("path").toString() == m_longPath && i->isVisible())
            selectedRow = i;
    QVERIFY(selectedRow);
    QTest::mouseMove(m_window, QPoint(m_window->width() - 2, m_window->height() - 2));
    framesUntilQuiet(300, 3000);
    const QImage shot = grab();
    const qreal dpr = shot.devicePixelRatio();
    auto worst = [&](QQuickItem *item, QString *detail) {
        const QRectF r(item->mapToScene(QPointF(0, 0)), item->size());
        QHash<QRgb, int> counts;
        QList<QColor> pixels;
        for (int y = int(r.top() * dpr) + 1; y < int(r.bottom() * dpr) - 1; ++y)
            for (int x = int(r.left() * dpr) + 1; x < int(r.right() * dpr) - 1; ++x) {
                const QRgb p = shot.pixel(x, y);
                ++counts[p];
                pixels.append(QColor(p));
            }
        QRgb ground = 0;
        int most = -1;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > most)
                most = it.value(), ground = it.key();
        double best = 1;
        QColor ink;
        for (const QColor &c : pixels)
            if (double k = contrast(c, QColor(ground)); k > best)
                best = k, ink = c;
        *detail = QStringLiteral("%1 on %2").arg(ink.name(), QColor(ground).name());
        return best;
    };
    struct Case { const char *what; QQuickItem *item; };
    QQuickItem *rowName = nullptr;
    for (QQuickItem *i : all)
        if (i->isVisible() && i->property("text").toString() == "Bass Loop Long" && selectedRow->isAncestorOf(i))
            rowName = i;
    QVERIFY(rowName);
    const QList<Case> cases = {
        {"prominent button text", item("addFolderButton")},
        {"glass button text", item("customizeButton")},
        {"secondary count text", item("sampleCount")},
        {"selected row name", rowName},
        {"preview subtitle", item("subtitle")},
        {"position time", item("positionLabel")},
        {"glass button in the trim card", item("exportButton")},
    };
    for (const Case &c : cases) {
        QVERIFY2(c.item, c.what);
        QString detail;
        const double k = worst(c.item, &detail);
        QVERIFY2(k >= 4.5, qPrintable(QStringLiteral("%1: %2 : 1 (%3)").arg(c.what).arg(k, 0, 'f', 2).arg(detail)));
    }
}

// Twelve workflows: the sheet's controls do not move as rows are added, and scrolled to the
// end the last row (with its trash button) is wholly inside the scroll area.
void WindowStatesTest::customizationSheetStaysPutAndShowsItsLastRow()
{
    open(true);
    if (QTest::currentTestFailed())
        return;
    QObject *appearance = store("appearance");
    m_window->setProperty("showPanel", true);
    QTRY_VERIFY(item("workflowNameField") && item("workflowNameField")->isVisible());
    QQuickItem *field = item("workflowNameField");
    QQuickItem *done = item("doneButton");
    QTRY_VERIFY(popupShown("sheetHost"));
    const QPointF fieldAt = field->mapToScene(QPointF(0, 0));
    const QPointF doneAt = done->mapToScene(QPointF(0, 0));
    for (int i = 1; i <= 12; ++i) {
        appearance->setProperty("workflowName", QStringLiteral("Workflow number %1").arg(i));
        QMetaObject::invokeMethod(appearance, "addWorkflow");
        QTRY_VERIFY(item(QStringLiteral("deleteWorkflow%1").arg(i - 1)));
        QTRY_VERIFY(!QQuickTest::qIsPolishScheduled(m_window));
        QCoreApplication::processEvents();
        QCOMPARE(field->mapToScene(QPointF(0, 0)), fieldAt);
        QCOMPARE(done->mapToScene(QPointF(0, 0)), doneAt);
    }
    QQuickItem *scroller = item("editorScroll");
    auto *flick = scroller->property("contentItem").value<QQuickItem *>();
    QVERIFY(flick);
    QTRY_VERIFY(flick->property("contentHeight").toDouble() > scroller->height());
    flick->setProperty("contentY", flick->property("contentHeight").toDouble() - flick->height());
    QQuickItem *trash = item("deleteWorkflow11");
    QQuickItem *row = item("workflowRow11");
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
            QQuickItem *i = item(n);
            out.append(i ? QRectF(i->mapToScene(QPointF(0, 0)), i->size()) : QRectF());
        }
        return out;
    };
    const auto before = positions();
    AudioPreview *preview = m_library->preview();
    preview->togglePlayback();
    QTRY_VERIFY(preview->playing());
    QTRY_VERIFY(item("playButton") && item("playButton")->opacity() == 1.0);
    QTRY_VERIFY(!QQuickTest::qIsPolishScheduled(m_window));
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
    QQuickItem *badge = item("emptyBadge");
    QVERIFY(badge);
    QCOMPARE(badge->size(), QSizeF(76, 76));
    QTRY_COMPARE(item("emptyPreview")->opacity(), 1.0);
    const QImage shot = grab();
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
    auto *spotlight = qobject_cast<SpotlightSearch *>(store("spotlight"));
    if (state == "selected") {
        selectLong();
    } else if (state == "search" || state == "query") {
        QTest::keyClick(m_window, Qt::Key_F);
        QTRY_VERIFY(spotlight->isOpen());
        if (state == "query") {
            for (QChar c : QStringLiteral("pad"))
                QTest::keyClick(m_window, c.toLatin1());
            QTRY_COMPARE(spotlight->results().size(), qsizetype(1));
        }
    } else if (state == "sheet") {
        m_window->setProperty("showPanel", true);
        QTRY_VERIFY(item("workflowNameField"));
    } else if (state == "tags") {
        selectLong();
        QQuickItem *field = item("tagField");
        field->forceActiveFocus();
        QTRY_VERIFY(field->hasActiveFocus());
        QTest::keyClick(m_window, Qt::Key_A);
    } else if (state == "tooltip") {
        QQuickItem *rescan = item("rescanButton");
        QTest::mouseMove(m_window, rescan->mapToScene(QPointF(rescan->width() / 2, rescan->height() / 2)).toPoint());
    }
    const int frames = framesUntilQuiet(1500, 20000);
    QVERIFY2(frames == 0, qPrintable(QStringLiteral("%1 frames in the last 1.5 s after 20 s").arg(frames)));
}

void WindowStatesTest::finishingTouches_data()
{
    QTest::addColumn<QString>("touch");
    QTest::newRow("the waveform outside the trim range is dimmed") << "trim";
    QTest::newRow("one sample is counted in the singular") << "count";
    QTest::newRow("the quick search's choice is scrolled into the list") << "scroll";
    QTest::newRow("a folder name cut short shows in full under the pointer") << "tooltip";
}

void WindowStatesTest::finishingTouches()
{
    QFETCH(QString, touch);
    if (touch == "trim") {
        open(true);
        if (QTest::currentTestFailed())
            return;
        selectLong();
        QQuickItem *before = item("trimDimBefore");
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
        QTest::mouseMove(m_window, QPoint(m_window->width() - 2, m_window->height() - 2));
        framesUntilQuiet(300, 3000);
        QImage shot = grab();
        // A steady tone: the same bars all along while the range is the whole sound.
        const double wholeOutside = brightest(shot, 0.05, 0.25), wholeInside = brightest(shot, 0.4, 0.6);
        QVERIFY2(std::abs(wholeOutside - wholeInside) < 0.2 * wholeInside,
                 qPrintable(QStringLiteral("%1 against %2").arg(wholeOutside).arg(wholeInside)));
        m_library->preview()->setTrimStart(2);
        m_library->preview()->setTrimEnd(4);
        QTRY_VERIFY(before->width() > display->width() * 0.3);
        framesUntilQuiet(300, 3000);
        shot = grab();
        const double inside = brightest(shot, 0.4, 0.6);
        for (auto [x0, x1] : {std::pair{0.05, 0.25}, std::pair{0.75, 0.95}}) {
            const double outside = brightest(shot, x0, x1);
            QVERIFY2(inside > 1.6 * outside, qPrintable(QStringLiteral("%1 outside at %2, %3 inside").arg(outside).arg(x0).arg(inside)));
        }
    } else if (touch == "count") {
        open(true);
        if (QTest::currentTestFailed())
            return;
        QQuickItem *count = item("sampleCount");
        QVERIFY(count);
        for (auto [search, shown] : {std::pair{"Wide", "1 sample"}, std::pair{"Cl", "2 samples"}, std::pair{"", "10 samples"},
                                     std::pair{"nothing like it", "0 samples"}}) {
            m_library->setSearch(QString::fromLatin1(search));
            QTRY_COMPARE(count->property("text").toString(), QString::fromLatin1(shown));
        }
    } else if (touch == "scroll") {
        open(true, QSize(760, 480));
        if (QTest::currentTestFailed())
            return;
        QQuickItem *list = item("soundList");
        QVERIFY(list);
        const QString vox = m_folders.first() + "/Vox Chop.wav";
        auto rowShown = [&] {
            QList<QQuickItem *> rows;
            collect(list, QString(), rows);
            for (QQuickItem *r : rows)
                if (r->isVisible() && r->property("path").toString() == vox && r->property("selected").isValid()) {
                    const qreal top = r->mapToItem(list, QPointF()).y();
                    return top >= -0.5 && top + r->height() <= list->height() + 0.5;
                }
            return false;
        };
        QTRY_VERIFY(list->property("count").toInt() == 10);
        QVERIFY(!rowShown()); // the last of ten rows lies below a short window's list
        for (char c : {'f', 'v', 'o', 'x'})
            QTest::keyClick(m_window, c);
        QObject *spotlight = store("spotlight");
        QTRY_COMPARE(spotlight->property("count").toInt(), 1);
        QTest::keyClick(m_window, Qt::Key_Return);
        QTRY_COMPARE(m_library->selectedIDVariant().toString(), vox);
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
            QList<QQuickItem *> items;
            collect(root(), QStringLiteral("folderItem"), items);
            for (QQuickItem *i : items)
                if (i->isVisible() && i->property("title").toString() == longName)
                    folder = i;
            return folder != nullptr;
        }());
        QTest::mouseMove(m_window, folder->mapToScene(QPointF(folder->width() / 2, folder->height() / 2)).toPoint());
        // The tooltip's text lies outside the sidebar row (popups live in the window's overlay).
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            QList<QQuickItem *> items;
            collect(root(), QString(), items);
            for (QQuickItem *i : items)
                if (i->isVisible() && i->opacity() > 0 && i->inherits("QQuickText") && i->property("text").toString() == longName
                    && !folder->isAncestorOf(i))
                    return true;
            return false;
        }(), 5000);
    }
}

void WindowStatesTest::screenshots_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QSize>("size");
    for (QSize size : {QSize(760, 480), QSize(1120, 720)}) {
        for (const char *state : {"empty", "selected", "playing", "search", "sheet", "alert", "menu"}) {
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
    QMetaObject::invokeMethod(store("appearance"), "applyTheme", Q_ARG(QString, QStringLiteral("Midnight")));
    if (state == "selected" || state == "playing") {
        selectLong();
        if (state == "playing") {
            m_library->preview()->seek(2.0);
            m_library->preview()->togglePlayback();
            QTRY_VERIFY(m_library->preview()->playing());
        }
    } else if (state == "search") {
        QTest::keyClick(m_window, Qt::Key_F);
        QTRY_VERIFY(item("spotlightPanel") && item("overlayHost")->opacity() == 1.0);
    } else if (state == "sheet") {
        for (int i = 1; i <= 5; ++i) {
            store("appearance")->setProperty("workflowName", QStringLiteral("Trailer hits %1").arg(i));
            QMetaObject::invokeMethod(store("appearance"), "addWorkflow");
        }
        m_window->setProperty("showPanel", true);
        QTRY_VERIFY(popupShown("sheetHost"));
    } else if (state == "alert") {
        m_library->setProperty("message", QStringLiteral("The folder could not be opened."));
        QTRY_VERIFY(popupShown("messageAlert"));
    } else if (state == "menu") {
        QQuickItem *folder = item("folderItem");
        QVERIFY(folder);
        QTest::mouseClick(m_window, Qt::RightButton, {}, folder->mapToScene(QPointF(30, folder->height() / 2)).toPoint());
        QTRY_VERIFY(popupShown("folderMenu"));
    }
    framesUntilQuiet(300, 3000);
    const QImage shot = grab();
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
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
        QSKIP("already the scaled run");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_SCALE_FACTOR", "2");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"screenshots"});
    QVERIFY(child.waitForFinished(300000));
    const QByteArray out = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, out.constData());
    QVERIFY(QFile::exists(artifactsDir() + "/selected-760x480@2x.png"));
    QCOMPARE(QImage(artifactsDir() + "/selected-760x480@2x.png").size(), QSize(1520, 960));
}

QTEST_MAIN(WindowStatesTest)
#include "tst_window_states.moc"
