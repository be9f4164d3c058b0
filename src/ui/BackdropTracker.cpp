#include "ui/BackdropTracker.h"

#include <QQuickWindow>

BackdropTracker::BackdropTracker(QQuickItem *parent) : QQuickItem(parent) {}

void BackdropTracker::setBackdrop(QQuickItem *b)
{
    if (m_backdrop == b)
        return;
    m_backdrop = b;
    emit backdropChanged();
    refresh();
}

void BackdropTracker::itemChange(ItemChange change, const ItemChangeData &data)
{
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange) {
        disconnect(m_frame);
        if (data.window)
            m_frame = connect(data.window, &QQuickWindow::afterAnimating, this, &BackdropTracker::refresh);
        refresh();
    }
}

void BackdropTracker::refresh()
{
    if (!m_backdrop || !window() || m_backdrop->width() <= 0 || m_backdrop->height() <= 0)
        return;
    const QRectF r = mapRectToItem(m_backdrop, QRectF(0, 0, width(), height()));
    const QRectF n(r.x() / m_backdrop->width(), r.y() / m_backdrop->height(), r.width() / m_backdrop->width(),
                   r.height() / m_backdrop->height());
    if (n == m_rect)
        return;
    m_rect = n;
    emit rectChanged();
}
