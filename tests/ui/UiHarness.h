#pragma once
// Helpers shared by the view tests: a sample folder of generated audio added to a real library
// through the injected folder chooser, a real QQuickView showing one QML component, and the
// application's main window launched on a library document written beforehand.

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QStyleHints>
#include <QtQuickTest/quicktest.h>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "audio/AudioPreview.h"
#include "library/LibraryDocument.h"
#include "library/SoundLibrary.h"
#include "platform/AppPaths.h"
#include "platform/Dialogs.h"
#include "platform/Jobs.h"
#include "support/TestSupport.h"

namespace UiHarness {

class FixedChooser : public FolderChooser {
public:
    QStringList folders;
    std::optional<QStringList> chooseFolders() override { return folders; }
};

// Adds folder to lib through the folder chooser and waits for the scan to list count sounds.
inline bool addFolder(SoundLibrary &lib, const QString &folder, int count)
{
    static FixedChooser chooser;
    chooser.folders = {folder};
    FolderChooser::setInstance(&chooser);
    lib.addFolder();
    FolderChooser::setInstance(nullptr);
    return QTest::qWaitFor([&] { return !lib.scanning() && lib.soundCount() == count; }, 20000);
}

// The folders the choosers are shown: samples/Alpha, Beta and Gamma with a short hit each, an
// exports folder, and library/Pack with a 3-second bass loop, whose path is returned.
inline QString writeChooserFolders(const QString &home)
{
    for (const char *name : {"Alpha", "Beta", "Gamma"}) {
        const QString dir = home + "/samples/" + name;
        if (!QDir().mkpath(dir) || !TestSupport::writeWav(dir + "/" + name + " Hit.wav", TestSupport::sine(220, 22050, 4410), 1, 22050))
            return {};
    }
    const QString loop = home + "/library/Pack/Bass Loop Long.wav";
    if (!QDir().mkpath(home + "/exports") || !QDir().mkpath(home + "/library/Pack")
        || !TestSupport::writeWav(loop, TestSupport::sine(110, 22050, 22050 * 3), 1, 22050))
        return {};
    return loop;
}

// A mono 44.1 kHz 16-bit sine file of the given length.
inline bool writeTone(const QString &path, double seconds, double freq = 220, double amp = 0.5)
{
    const int rate = 44100;
    return TestSupport::writeWav(path, TestSupport::sine(freq, rate, (long long)(seconds * rate), amp), 1, rate);
}

// A window showing `qml` (a document importing Quillfen) sized w × h, with initial properties.
struct View {
    std::unique_ptr<QQuickView> view;
    QQuickItem *root = nullptr;

    bool show(const QByteArray &qml, int w, int h, const QVariantMap &props = {})
    {
        view = std::make_unique<QQuickView>();
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setColor(QColor(13, 15, 20));
        view->resize(w, h);
        QQmlComponent component(view->engine());
        component.setData(qml, QUrl(QStringLiteral("qrc:/Quillfen/TestHost.qml")));
        if (component.isError()) {
            qWarning() << component.errors();
            return false;
        }
        QObject *obj = component.createWithInitialProperties(props, view->rootContext());
        root = qobject_cast<QQuickItem *>(obj);
        if (!root) {
            qWarning() << component.errors();
            return false;
        }
        view->setContent(QUrl(), nullptr, root);
        view->show();
        view->requestActivate();
        return QTest::qWaitForWindowExposed(view.get()) && QTest::qWaitForWindowActive(view.get());
    }

    // The item named name in the visual tree (delegates have no QObject parent) or below it.
    template <typename T = QQuickItem> T *item(const char *name) const
    {
        return qobject_cast<T *>(find(root, QString::fromLatin1(name)));
    }
    static QQuickItem *find(QQuickItem *from, const QString &name)
    {
        if (!from)
            return nullptr;
        if (from->objectName() == name)
            return from;
        for (QQuickItem *child : from->childItems())
            if (QQuickItem *hit = find(child, name))
                return hit;
        return from->findChild<QQuickItem *>(name, Qt::FindDirectChildrenOnly);
    }

    // The item's point at (fx, fy) of its size, in window coordinates.
    static QPoint at(QQuickItem *item, qreal fx = 0.5, qreal fy = 0.5)
    {
        return item->mapToScene(QPointF(item->width() * fx, item->height() * fy)).toPoint();
    }
    void click(QQuickItem *item, qreal fx = 0.5, qreal fy = 0.5) const
    {
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, at(item, fx, fy));
    }
    // Press at from, move in steps to to, release there.
    void drag(QPoint from, QPoint to, int steps = 8) const
    {
        QTest::mousePress(view.get(), Qt::LeftButton, {}, from);
        for (int i = 1; i <= steps; ++i)
            QTest::mouseMove(view.get(), from + (to - from) * i / steps, 5);
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, to);
    }
};

inline QString text(QQuickItem *item) { return item ? item->property("text").toString() : QStringLiteral("<missing>"); }

} // namespace UiHarness

namespace UiHarness {
// Types text into the window's focused item, one key event per character.
inline void type(QWindow *w, const QString &text)
{
    for (QChar c : text)
        QTest::keyClick(w, c.toLatin1());
}

// WCAG relative luminance and contrast ratio.
inline double luminance(QColor c)
{
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}
inline double contrast(QColor a, QColor b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The commonest colour inside the item's rectangle (its ground) and the pixel that stands out
// most from it (its ink), over a grab of the window.
struct Reading {
    QColor ground;
    QColor ink;
    double ratio = 1;
};
inline Reading read(const QImage &shot, QQuickItem *item)
{
    const qreal dpr = shot.devicePixelRatio();
    const QRectF r(item->mapToScene(QPointF(0, 0)), item->size());
    QHash<QRgb, int> counts;
    for (int y = int(r.top() * dpr) + 1; y < int(r.bottom() * dpr) - 1; ++y)
        for (int x = int(r.left() * dpr) + 1; x < int(r.right() * dpr) - 1; ++x)
            ++counts[shot.pixel(x, y)];
    Reading out;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most)
            most = it.value(), out.ground = QColor(it.key());
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (double k = contrast(QColor(it.key()), out.ground); k > out.ratio)
            out.ratio = k, out.ink = QColor(it.key());
    return out;
}

// The pixel of a grab under a point in window coordinates.
inline QColor pixel(const QImage &shot, QPointF scenePoint)
{
    const qreal dpr = shot.devicePixelRatio();
    return shot.pixelColor(int(scenePoint.x() * dpr), int(scenePoint.y() * dpr));
}

// The items of the tree below from (from included) named name, in tree order; a null name
// takes every item.
inline void collect(QQuickItem *from, const QString &name, QList<QQuickItem *> &out)
{
    if (name.isNull() || from->objectName() == name)
        out.append(from);
    for (QQuickItem *child : from->childItems())
        collect(child, name, out);
}

// The application's window (Main.qml) as a launch finds it: the library document is written
// into the isolated home first, the shared store reads it, then the window loads.
class MainWindow {
public:
    SoundLibrary *library = nullptr;
    QQmlApplicationEngine *engine = nullptr;
    QQuickWindow *window = nullptr;

    MainWindow() = default;
    MainWindow(const MainWindow &) = delete;
    MainWindow &operator=(const MainWindow &) = delete;
    ~MainWindow() { close(); }

    // Writes the document with these folders and sounds, makes the store (which must list every
    // sound), loads the window and waits until it is exposed and active.
    bool open(const QStringList &folders = {}, const QList<Sound> &sounds = {})
    {
        close();
        QList<QByteArray> bookmarks;
        for (const QString &f : folders)
            bookmarks.append(f.toUtf8());
        const auto bytes = LibraryDocument::encode(bookmarks, sounds);
        if (!bytes || !TestSupport::writeFile(AppPaths::applicationSupportDirectory() + "/Vexabin/library.json", *bytes)) {
            qWarning() << "the library document could not be written";
            return false;
        }
        library = new SoundLibrary;
        SoundLibrary::setShared(library);
        if (library->soundCount() != sounds.size()) {
            qWarning() << "the store lists" << library->soundCount() << "of the document's" << sounds.size() << "sounds";
            return false;
        }
        engine = new QQmlApplicationEngine;
        engine->load(QUrl(QStringLiteral("qrc:/Quillfen/Main.qml")));
        if (engine->rootObjects().isEmpty())
            return false;
        window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
        if (!window || !QTest::qWaitForWindowExposed(window))
            return false;
        window->requestActivate();
        return QTest::qWaitForWindowActive(window);
    }

    // Stops playback and ends the window; queued saves of the library finish before the store
    // goes, so that the next launch's document is not overwritten.
    void close()
    {
        if (library)
            library->preview()->stop();
        delete engine;
        engine = nullptr;
        window = nullptr;
        if (library) {
            Jobs::saveQueue()->waitForDone();
            QCoreApplication::processEvents();
            delete library;
            library = nullptr;
        }
    }

    // Resizes the window and waits until the layout is current: the window has the size and no
    // item waits for its polish.
    bool resize(QSize size) const
    {
        window->resize(size);
        return QTest::qWaitFor([&] {
            return window->size() == size && window->contentItem()->width() == size.width()
                && !QQuickTest::qIsPolishScheduled(window);
        }, 5000);
    }

    // Selects the sound at path and waits until the preview panel shows it loaded: its waveform
    // drawn, the panel faded in, its export button on.
    bool showSelected(const QString &path) const
    {
        library->select(path);
        return QTest::qWaitFor([&] {
            AudioPreview *p = library->preview();
            QQuickItem *panel = item(QStringLiteral("previewPanel"));
            QQuickItem *exportButton = visibleItem(QStringLiteral("exportButton"));
            return !p->loading() && p->duration() > 0 && !p->waveform().isEmpty() && panel && panel->opacity() == 1.0
                && exportButton && exportButton->isEnabled();
        }, 10000);
    }

    // The tab chips in order once all have come to rest, faded in and side by side 5 points
    // apart (a chip just added fades in and slides on a spring, and may lie over another on its
    // way); none while they move.
    QList<QQuickItem *> tabChipsAtRest() const
    {
        const QList<QQuickItem *> chips = items(QStringLiteral("tabChip"));
        for (int i = 0; i < chips.size(); ++i) {
            if (chips[i]->opacity() < 1.0)
                return {};
            if (i > 0 && std::abs(chips[i]->x() - (chips[i - 1]->x() + chips[i - 1]->width() + 5)) > 0.5)
                return {};
        }
        return chips;
    }

    // The window's root item: the content and the popup overlay.
    QQuickItem *root() const
    {
        QQuickItem *content = window->contentItem();
        return content->parentItem() ? content->parentItem() : content;
    }
    // Every item named name below from (the root), shown or not; a null name takes all.
    QList<QQuickItem *> items(const QString &name, QQuickItem *from = nullptr) const
    {
        QList<QQuickItem *> out;
        collect(from ? from : root(), name, out);
        return out;
    }
    // The first shown item named name outside a replaced preview (see visibleItem), else the
    // first one at all.
    QQuickItem *item(const QString &name) const
    {
        if (QQuickItem *shown = visibleItem(name))
            return shown;
        const auto all = items(name);
        return all.isEmpty() ? nullptr : all.first();
    }
    // The first shown item named name below from, or null. Items of a preview that the column
    // has replaced are passed over: that preview still shows while it fades out, and goes when
    // the fade ends (which, on a slow machine, can be seconds later).
    QQuickItem *visibleItem(const QString &name, QQuickItem *from = nullptr) const
    {
        for (QQuickItem *i : items(name, from))
            if (i->isVisible() && !inReplacedPreview(i))
                return i;
        return nullptr;
    }
    static bool inReplacedPreview(const QQuickItem *item)
    {
        for (const QQuickItem *a = item; a && a->parentItem(); a = a->parentItem())
            if (a->parentItem()->objectName() == QLatin1String("previewColumn"))
                return a->parentItem()->property("current").value<QQuickItem *>() != a;
        return false;
    }
    // One of the window's stores (appearance, spotlight, …).
    QObject *store(const char *name) const { return window->property(name).value<QObject *>(); }
    // A popup (dialog, sheet, alert, menu) by name: popups are objects, not items of the tree.
    QObject *popup(const QString &name) const
    {
        if (QObject *p = window->findChild<QObject *>(name))
            return p;
        for (QQuickItem *i : items(QString()))
            if (QObject *p = i->findChild<QObject *>(name))
                return p;
        return nullptr;
    }
    // The named popup is open and fully faded in.
    bool popupShown(const QString &name) const
    {
        QObject *p = popup(name);
        return p && p->property("visible").toBool() && p->property("opacity").toDouble() == 1.0;
    }
    // Some popup (a menu, a tooltip) shows, other than one that holds keep.
    bool anyPopupShown(QQuickItem *keep = nullptr) const
    {
        for (QQuickItem *i : items(QString()))
            if (i->isVisible() && QByteArray(i->metaObject()->className()).contains("PopupItem") && !(keep && i->isAncestorOf(keep)))
                return true;
        return false;
    }
    // Moves the pointer to the window's bottom-left corner, over nothing that shows a tooltip, and
    // waits until no popup shows but one that holds keep (a tooltip fading out would take the
    // next press).
    bool pointerAway(QQuickItem *keep = nullptr) const
    {
        QTest::mouseMove(window, QPoint(2, window->height() - 2));
        return QTest::qWaitFor([&] { return !anyPopupShown(keep); }, 10000);
    }

    // A click at the item's point (fx, fy) of its size.
    void click(QQuickItem *target, Qt::KeyboardModifiers mods = {}, qreal fx = 0.5, qreal fy = 0.5) const
    {
        QVERIFY(target);
        QTest::mouseClick(window, Qt::LeftButton, mods, View::at(target, fx, fy));
    }
    // The pointer moved onto the item's middle, then a click there that is never taken as the
    // second half of a double click.
    void clickOnce(QQuickItem *target, Qt::MouseButton button = Qt::LeftButton) const
    {
        QVERIFY(target);
        const QPoint p = View::at(target);
        QTest::mouseMove(window, p);
        QTest::mouseClick(window, button, {}, p, QGuiApplication::styleHints()->mouseDoubleClickInterval() + 1);
    }

    // Waits until the window has drawn no frame for quietMs (at most timeoutMs); the number of
    // frames drawn in the last quietMs before giving up is returned (0 once quiet).
    int framesUntilQuiet(int quietMs, int timeoutMs) const
    {
        QList<qint64> stamps;
        QElapsedTimer clock;
        clock.start();
        auto conn = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { stamps.append(clock.elapsed()); },
                                     Qt::DirectConnection);
        int recent = 0;
        (void)QTest::qWaitFor( // false on timeout; the count returned says it
            [&] {
                const qint64 now = clock.elapsed();
                if (now < quietMs)
                    return false;
                recent = int(std::count_if(stamps.begin(), stamps.end(), [&](qint64 t) { return t > now - quietMs; }));
                return recent == 0;
            },
            timeoutMs);
        QObject::disconnect(conn);
        return recent;
    }
    QImage grab() const { return window->grabWindow(); }
};
} // namespace UiHarness
