#include "ui/FileDragSource.h"

#include <QDrag>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLineF>
#include <QMimeData>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPointer>
#include <QQuickWindow>

FileDragSource::FileDragSource(QQuickItem *parent) : QQuickItem(parent)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    setFlag(ItemAcceptsDrops, false);
}

void FileDragSource::setUrl(const QUrl &u)
{
    if (m_url == u)
        return;
    m_url = u;
    emit urlChanged();
}

void FileDragSource::setOrigin(std::optional<QPointF> origin)
{
    const bool was = m_origin.has_value();
    m_origin = origin;
    if (was != m_origin.has_value())
        emit trackingChanged();
}

void FileDragSource::mousePressEvent(QMouseEvent *event)
{
    setOrigin(event->scenePosition());
    // A surrounding list must not take the press over as a flick before the drag starts.
    setKeepMouseGrab(true);
    event->accept();
}

void FileDragSource::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_origin)
        return;
    if (QLineF(*m_origin, event->scenePosition()).length() < threshold)
        return;
    setOrigin(std::nullopt); // one press, one drag
    startDrag();
}

void FileDragSource::mouseReleaseEvent(QMouseEvent *event)
{
    const bool wasTracking = m_origin.has_value();
    setOrigin(std::nullopt);
    setKeepMouseGrab(false);
    if (wasTracking && contains(event->position()))
        emit clicked();
}

void FileDragSource::mouseUngrabEvent()
{
    setOrigin(std::nullopt);
    setKeepMouseGrab(false);
}

QIcon FileDragSource::fileTypeIcon(const QString &path)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    for (const QString &name : {type.iconName(), type.genericIconName()})
        if (!name.isEmpty() && QIcon::hasThemeIcon(name))
            return QIcon::fromTheme(name);
    return QIcon(QStringLiteral(":/Quillfen/icons/audio-file.svg"));
}

QPixmap FileDragSource::dragImage(const QString &path, qreal dpr)
{
    const QSize size(imageSize, imageSize);
    QPixmap pm = fileTypeIcon(path).pixmap(size, dpr);
    // A theme may hold only other sizes of bitmaps: scale so the image is 40 points at any ratio.
    if (!pm.isNull() && pm.size() != size * dpr) {
        pm = pm.scaled(size * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        pm.setDevicePixelRatio(dpr);
    }
    return pm;
}

void FileDragSource::startDrag()
{
    if (!m_url.isValid() || !m_url.isLocalFile())
        return;
    QPointer<FileDragSource> self(this);
    // Parented to the window: the item may go away while the desktop's drag loop runs. Never
    // deleted here: on X11 exec() returns at the drop, before the receiver has asked for the
    // data, and the platform deletes the drag once that transfer is over.
    QPointer<QDrag> drag = new QDrag(window() ? static_cast<QObject *>(window()) : this);
    auto *mime = new QMimeData;
    mime->setUrls({m_url});                // text/uri-list: file managers, editors and DAWs get a file
    mime->setText(m_url.toLocalFile());    // text/plain: a terminal gets the path
    drag->setMimeData(mime);
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : qApp->devicePixelRatio();
    drag->setPixmap(dragImage(m_url.toLocalFile(), dpr));
    drag->setHotSpot(QPoint(imageSize / 2, imageSize / 2)); // centred under the pointer
    ++m_dragCount;
    emit dragStarted(drag);
    // Copy only: with a single supported action the modifiers cannot turn it into a move or link.
    const Qt::DropAction result = drag->exec(Qt::CopyAction, Qt::CopyAction);
    if (!self)
        return;
    m_lastResult = result;
    setOrigin(std::nullopt);
    setKeepMouseGrab(false);
    if (window() && window()->mouseGrabberItem() == this)
        ungrabMouse();
    emit dragFinished(result);
}
