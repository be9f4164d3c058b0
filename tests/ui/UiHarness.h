#pragma once
// Helpers shared by the view tests: a sample folder of generated audio added to a real library
// through the injected folder chooser, and a real QQuickView showing one QML component.

#include <QDir>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "library/SoundLibrary.h"
#include "platform/Dialogs.h"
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
} // namespace UiHarness
