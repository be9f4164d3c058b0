#include "ui/FileDragSource.h"

#include <QDrag>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLineF>
#include <QMimeData>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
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

void FileDragSource::mouseReleaseEvent(QMouseEvent *) { setOrigin(std::nullopt); }

void FileDragSource::mouseUngrabEvent() { setOrigin(std::nullopt); }

QPixmap FileDragSource::dragImage(const QString &path, qreal dpr)
{
    const QSize size(imageSize, imageSize);
    QIcon icon = QFileIconProvider().icon(QFileInfo(path));
    if (icon.isNull() || icon.availableSizes().isEmpty()) {
        const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
        icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    }
    if (!icon.isNull()) {
        QPixmap pm = icon.pixmap(size, dpr);
        if (!pm.isNull())
            return pm;
    }
    // No icon theme on this desktop: a plain document sheet with a few waveform strokes.
    QPixmap pm(size * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath sheet;
    sheet.addRoundedRect(QRectF(7, 2, 26, 36), 3, 3);
    p.fillPath(sheet, QColor(245, 245, 248));
    p.setPen(QPen(QColor(120, 120, 130), 1));
    p.drawPath(sheet);
    p.setPen(QPen(QColor(90, 110, 200), 2, Qt::SolidLine, Qt::RoundCap));
    const qreal heights[] = {6, 14, 20, 11, 7};
    for (int i = 0; i < 5; ++i) {
        const qreal x = 12 + i * 4;
        p.drawLine(QPointF(x, 20 - heights[i] / 2), QPointF(x, 20 + heights[i] / 2));
    }
    return pm;
}

void FileDragSource::startDrag()
{
    if (!m_url.isValid() || !m_url.isLocalFile())
        return;
    QPointer<FileDragSource> self(this);
    // Owned by the window: the item may go away while the desktop's drag loop runs.
    QPointer<QDrag> drag = new QDrag(window() ? static_cast<QObject *>(window()) : this);
    auto *mime = new QMimeData;
    mime->setUrls({m_url}); // text/uri-list, so receivers get a file
    drag->setMimeData(mime);
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : qApp->devicePixelRatio();
    drag->setPixmap(dragImage(m_url.toLocalFile(), dpr));
    drag->setHotSpot(QPoint(imageSize / 2, imageSize / 2)); // centred under the pointer
    ++m_dragCount;
    emit dragStarted(drag);
    // Copy only: with a single supported action the modifiers cannot turn it into a move or link.
    const Qt::DropAction result = drag->exec(Qt::CopyAction, Qt::CopyAction);
    if (drag)
        drag->deleteLater();
    if (!self)
        return;
    m_lastResult = result;
    setOrigin(std::nullopt);
    if (window() && window()->mouseGrabberItem() == this)
        ungrabMouse();
    emit dragFinished(result);
}
