// A drop target in a process of its own, for drag tests that must cross a process boundary as
// every real receiver does. It shows one window that accepts any drag offering URLs, and reports
// on stdout, one JSON object a line:
//   {"event":"ready","x":…,"y":…,"width":…,"height":…}     window shown (global geometry)
//   {"event":"enter"|"move", "types":[…], "actions":[…], "proposed":…, "accepted":bool}
//   {"event":"drop", "types":[…], "actions":[…], "proposed":…, "action":…, "urls":[…],
//    "text":…, "files":[{"path":…,"size":…,"sha256":…}]}
//   {"event":"leave"}
// Enter and move lines are written once the event has been answered, so a reader that sees one
// knows the drag source has been sent the status for it.
// Given URLs after the geometry, the window is also a drag source as a file manager is: pressing
// and moving in it drags those URLs (text/uri-list, copy, move or link offered, copy proposed),
// and once the drag ends it reports
//   {"event":"dragged","action":…}      the action the receiver took ("ignore" when refused)
// Usage: quillfen_droptarget X Y WIDTH HEIGHT [URL…]

#include <QApplication>
#include <QCryptographicHash>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMouseEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>

namespace {

void report(const QJsonObject &o)
{
    std::fputs(QJsonDocument(o).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString actionName(Qt::DropAction a)
{
    switch (a) {
    case Qt::CopyAction: return QStringLiteral("copy");
    case Qt::MoveAction: return QStringLiteral("move");
    case Qt::LinkAction: return QStringLiteral("link");
    case Qt::IgnoreAction: return QStringLiteral("ignore");
    default: return QStringLiteral("other");
    }
}

QJsonArray actionNames(Qt::DropActions actions)
{
    QJsonArray out;
    for (Qt::DropAction a : {Qt::CopyAction, Qt::MoveAction, Qt::LinkAction})
        if (actions & a)
            out.append(actionName(a));
    return out;
}

QJsonObject describe(const char *event, const QDropEvent *e)
{
    return {{QStringLiteral("event"), QString::fromLatin1(event)},
            {QStringLiteral("types"), QJsonArray::fromStringList(e->mimeData()->formats())},
            {QStringLiteral("actions"), actionNames(e->possibleActions())},
            {QStringLiteral("proposed"), actionName(e->proposedAction())}};
}

class Target : public QWidget {
public:
    QList<QUrl> dragUrls;

protected:
    void mousePressEvent(QMouseEvent *e) override { m_press = e->position().toPoint(); }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        if (dragUrls.isEmpty() || !(e->buttons() & Qt::LeftButton) || m_dragging
            || (e->position().toPoint() - m_press).manhattanLength() < 4)
            return;
        m_dragging = true;
        auto *drag = new QDrag(this);
        auto *data = new QMimeData;
        data->setUrls(dragUrls);
        drag->setMimeData(data);
        const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        later({{QStringLiteral("event"), QStringLiteral("dragged")}, {QStringLiteral("action"), actionName(action)}});
        m_dragging = false;
    }
    void dragEnterEvent(QDragEnterEvent *e) override { answer("enter", e); }
    void dragMoveEvent(QDragMoveEvent *e) override { answer("move", e); }
    void dragLeaveEvent(QDragLeaveEvent *) override { later({{QStringLiteral("event"), QStringLiteral("leave")}}); }
    void dropEvent(QDropEvent *e) override
    {
        QJsonObject o = describe("drop", e);
        // Read the data as a receiver does, at the drop: this is when the source must still serve it.
        QJsonArray urls, files;
        for (const QUrl &u : e->mimeData()->urls()) {
            urls.append(u.toString(QUrl::FullyEncoded));
            QFile f(u.toLocalFile());
            if (u.isLocalFile() && f.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = f.readAll();
                files.append(QJsonObject{{QStringLiteral("path"), u.toLocalFile()},
                                         {QStringLiteral("size"), double(bytes.size())},
                                         {QStringLiteral("sha256"), QString::fromLatin1(
                                              QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())}});
            }
        }
        o.insert(QStringLiteral("urls"), urls);
        o.insert(QStringLiteral("files"), files);
        o.insert(QStringLiteral("text"), e->mimeData()->text());
        e->acceptProposedAction();
        o.insert(QStringLiteral("action"), actionName(e->dropAction()));
        later(o);
    }

private:
    QPoint m_press;
    bool m_dragging = false;
    void answer(const char *event, QDragMoveEvent *e)
    {
        const bool accepted = e->mimeData()->hasUrls();
        if (accepted)
            e->acceptProposedAction();
        else
            e->ignore();
        QJsonObject o = describe(event, e);
        o.insert(QStringLiteral("accepted"), accepted);
        later(o);
    }
    // After the event's answer has gone out to the X server.
    void later(const QJsonObject &o)
    {
        QTimer::singleShot(0, this, [o] { report(o); });
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: quillfen_droptarget X Y WIDTH HEIGHT [URL...]\n");
        return 2;
    }
    Target target;
    for (const QString &u : args.mid(5))
        target.dragUrls.append(QUrl(u));
    target.setWindowTitle(QStringLiteral("Quillfen drop target"));
    target.setAcceptDrops(true);
    target.setAutoFillBackground(true);
    target.setGeometry(args[1].toInt(), args[2].toInt(), args[3].toInt(), args[4].toInt());
    target.show();
    // Ready once the window is mapped where it asked to be and its contents are drawn.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!target.windowHandle() || !target.windowHandle()->isExposed())
            return;
        poll.stop();
        const QPoint at = target.mapToGlobal(QPoint(0, 0));
        report({{QStringLiteral("event"), QStringLiteral("ready")},
                {QStringLiteral("x"), at.x()},
                {QStringLiteral("y"), at.y()},
                {QStringLiteral("width"), target.width()},
                {QStringLiteral("height"), target.height()}});
    });
    poll.start(10);
    return app.exec();
}
