#include "ui/WaveformBars.h"

#include "appearance/Brand.h"

#include <QLinearGradient>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

WaveformBars::WaveformBars(QQuickItem *parent)
    : QQuickPaintedItem(parent),
      m_mint(Brand::defaultAccent()),
      m_lilac(Brand::lilac())
{
    setAntialiasing(true);
    // Repaints the texture only on update(); size changes trigger one through the base class.
    setRenderTarget(QQuickPaintedItem::Image);
}

void WaveformBars::setPeaks(const QList<float> &p)
{
    if (m_peaks == p) // element by element: unchanged bars are not repainted
        return;
    m_peaks = p;
    emit peaksChanged();
    update();
}

void WaveformBars::setMint(const QColor &c)
{
    if (m_mint == c)
        return;
    m_mint = c;
    emit mintChanged();
    update();
}

void WaveformBars::setLilac(const QColor &c)
{
    if (m_lilac == c)
        return;
    m_lilac = c;
    emit lilacChanged();
    update();
}

QList<QRectF> WaveformBars::barRects(const QList<float> &peaks, qreal width, qreal height)
{
    QList<QRectF> rects;
    if (peaks.isEmpty())
        return rects;
    const float m = std::max(*std::max_element(peaks.begin(), peaks.end()), 0.001f);
    const qreal slot = width / qreal(peaks.size());
    const qreal bar = std::max(0.65 * slot, 1.0);
    rects.reserve(peaks.size());
    for (qsizetype i = 0; i < peaks.size(); ++i) {
        const float ratio = peaks[i] / m;
        const qreal h = std::max(qreal(ratio) * (height - 18), 2.0);
        rects.append(QRectF(qreal(i) * slot, (height - h) * 0.5, bar, h));
    }
    return rects;
}

void WaveformBars::paint(QPainter *painter)
{
    m_paintCount.fetch_add(1);
    // paint() may run on the render thread; the notification belongs to the GUI thread.
    QMetaObject::invokeMethod(this, &WaveformBars::painted, Qt::QueuedConnection);
    const qreal w = width();
    const qreal h = height();
    const QList<QRectF> rects = barRects(m_peaks, w, h);
    if (rects.isEmpty() || w <= 0 || h <= 0)
        return;
    QPainterPath path;
    for (const QRectF &r : rects)
        path.addRoundedRect(r, 1, 1);
    QLinearGradient gradient(0, 0, w, 0);
    gradient.setColorAt(0, m_lilac);
    gradient.setColorAt(1, m_mint);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(path, gradient);
}
