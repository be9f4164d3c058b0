#include <QDrag>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTimer>
#include <QWidget>
#include <QtQml/qqmlextensionplugin.h>

#include "UiHarness.h"
#include "ui/FileDragSource.h"

Q_IMPORT_QML_PLUGIN(QuillfenPlugin)

namespace {
// Stands in for a file manager's folder: copies each dropped file into folder and accepts the
// drop with the action the source proposed.
class FolderDropTarget : public QWidget {
public:
    QString folder;
    QList<Qt::DropAction> proposed;
    Qt::DropActions offered;
    explicit FolderDropTarget(QString f) : folder(std::move(f)) { setAcceptDrops(true); }

protected:
    void dragEnterEvent(QDragEnterEvent *e) override
    {
        if (e->mimeData()->hasUrls())
            e->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent *e) override { e->acceptProposedAction(); }
    void dropEvent(QDropEvent *e) override
    {
        proposed << e->proposedAction();
        offered = e->possibleActions();
        for (const QUrl &u : e->mimeData()->urls())
            QFile::copy(u.toLocalFile(), folder + QLatin1Char('/') + QFileInfo(u.toLocalFile()).fileName());
        e->acceptProposedAction();
    }
};
} // namespace

// The file drag source on the real X11 drag machinery. A QDrag runs the desktop's nested drag
// loop inside exec(); the pointer events that move and drop it are Qt's own synthetic events
// (QTest), which the xcb drag filters like real ones, so the whole drag runs inside one test.
class TestFileDrag : public QObject {
    Q_OBJECT
    QString file;
    QString dropFolder;
    UiHarness::View v;
    FileDragSource *source = nullptr;

    bool showSource()
    {
        const bool ok = v.show("import QtQuick\nimport Quillfen\nFileDragSource {}", 240, 120,
                               {{"url", QUrl::fromLocalFile(file)}});
        source = qobject_cast<FileDragSource *>(v.root);
        v.view->setPosition(0, 0);
        return ok && source && QTest::qWaitFor([&] { return v.view->position() == QPoint(0, 0); });
    }

private slots:
    void initTestCase()
    {
        const QString home = TestSupport::isolateHome();
        QVERIFY(QDir().mkpath(home + QStringLiteral("/render #1")));
        file = home + QStringLiteral("/render #1/Kick #2-trim.wav"); // '#' must survive the URL
        QVERIFY(UiHarness::writeTone(file, 0.3));
        dropFolder = home + QStringLiteral("/dropped");
        QVERIFY(QDir().mkpath(dropFolder));
    }
    void cleanup() { v = {}; }

    void threshold_data()
    {
        QTest::addColumn<QPoint>("move");
        QTest::addColumn<int>("drags");
        QTest::newRow("3 points across") << QPoint(3, 0) << 0;
        QTest::newRow("3 points diagonally (2,2)") << QPoint(2, 2) << 0;
        QTest::newRow("4 points down") << QPoint(0, 4) << 1;
        QTest::newRow("(3,3) is 4.24 away") << QPoint(3, 3) << 1;
    }
    void threshold()
    {
        QFETCH(QPoint, move);
        QFETCH(int, drags);
        QVERIFY(showSource());
        QList<QDrag *> started;
        connect(source, &FileDragSource::dragStarted, this, [&](QDrag *d) {
            started << d;
            // Runs inside the drag loop: keep moving (no second drag may start), then cancel.
            QTimer::singleShot(50, this, [this] {
                for (int i = 1; i <= 5; ++i)
                    QTest::mouseMove(v.view.get(), QPoint(60 + 10 * i, 60), 5);
                QTimer::singleShot(50, [] { QDrag::cancel(); });
            });
        });
        const QPoint press(60, 60);
        QTest::mousePress(v.view.get(), Qt::LeftButton, {}, press);
        QVERIFY(source->tracking());
        QTest::mouseMove(v.view.get(), press + move, 5);
        QTest::mouseRelease(v.view.get(), Qt::LeftButton, {}, press + move);
        QTRY_COMPARE(source->dragCount(), drags);
        QTest::qWait(200);
        QCOMPARE(source->dragCount(), drags);
        QCOMPARE(started.size(), drags);
        QVERIFY(!source->tracking());
    }

    void dragCarriesTheFileAndCopies()
    {
        QVERIFY(showSource());
        FolderDropTarget target(dropFolder);
        target.setGeometry(400, 0, 200, 200);
        target.show();
        QVERIFY(QTest::qWaitForWindowExposed(&target));
        const QPoint targetAt = target.mapToGlobal(QPoint(100, 100)) - v.view->position();

        QList<QUrl> urls;
        QSize imageSize;
        QPoint hotSpot;
        Qt::DropActions supported;
        connect(source, &FileDragSource::dragStarted, this, [&](QDrag *d) {
            urls = d->mimeData()->urls();
            imageSize = d->pixmap().deviceIndependentSize().toSize();
            hotSpot = d->hotSpot();
            // Inside the drag loop: hold Shift (a move in most file managers), travel to the
            // folder and let go there.
            QTimer::singleShot(50, this, [&, d] {
                supported = d->supportedActions();
                QTest::keyPress(v.view.get(), Qt::Key_Shift);
                for (int i = 1; i <= 10; ++i)
                    QTest::mouseMove(v.view.get(), QPoint(70, 60) + (targetAt - QPoint(70, 60)) * i / 10, 10);
                QTimer::singleShot(100, this, [&] {
                    QTest::mouseRelease(v.view.get(), Qt::LeftButton, Qt::ShiftModifier, targetAt);
                });
            });
        });
        QTimer guard; // never leave a drag loop running
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [] { QDrag::cancel(); });
        guard.start(8000);

        QTest::mousePress(v.view.get(), Qt::LeftButton, {}, QPoint(60, 60));
        QTest::mouseMove(v.view.get(), QPoint(70, 60), 5);
        QTRY_COMPARE(source->dragCount(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!target.proposed.isEmpty() || !guard.isActive(), 10000);
        QTest::keyRelease(v.view.get(), Qt::Key_Shift);

        QCOMPARE(urls, QList<QUrl>{QUrl::fromLocalFile(file)});
        QCOMPARE(urls.first().toLocalFile(), file);
        QCOMPARE(imageSize, QSize(40, 40));
        QCOMPARE(hotSpot, QPoint(20, 20));
        QCOMPARE(supported, Qt::DropActions(Qt::CopyAction));
        QVERIFY2(!target.proposed.isEmpty(), "the drop never reached the target");
        QCOMPARE(target.proposed.first(), Qt::CopyAction);
        QCOMPARE(target.offered, Qt::DropActions(Qt::CopyAction));
        QTRY_COMPARE(source->lastResult(), Qt::CopyAction);
        QCOMPARE(source->dragCount(), 1);
        // The receiver made its own copy; the rendered file stays.
        QFile original(file), copy(dropFolder + QStringLiteral("/Kick #2-trim.wav"));
        QVERIFY(original.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), original.readAll());
    }

    void dragImageIsFortyPoints()
    {
        for (qreal dpr : {1.0, 2.0}) {
            const QPixmap pm = FileDragSource::dragImage(file, dpr);
            QCOMPARE(pm.deviceIndependentSize().toSize(), QSize(40, 40));
            QVERIFY(!pm.toImage().isNull());
        }
    }
};

QTEST_MAIN(TestFileDrag)
#include "tst_file_drag.moc"
