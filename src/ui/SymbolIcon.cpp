#include "ui/SymbolIcon.h"

#include <QCache>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>

namespace {

QString iconPath(const QString &name) { return QStringLiteral(":/Quillfen/icons/%1.svg").arg(name); }

QSvgRenderer *rendererFor(const QString &name)
{
    // Lives for the process, main thread only. Never destroyed: a static hash would be freed at
    // exit with the renderers it points to still allocated (a leak report under the sanitizers).
    static QHash<QString, QSvgRenderer *> &renderers = *new QHash<QString, QSvgRenderer *>;
    auto it = renderers.find(name);
    if (it != renderers.end())
        return *it;
    auto *r = new QSvgRenderer(iconPath(name));
    if (!r->isValid()) {
        delete r;
        r = nullptr;
    }
    renderers.insert(name, r);
    return r;
}

QImage tinted(const QString &name, int px, const QColor &color)
{
    static QCache<QString, QImage> cache(512);
    const QString key = QStringLiteral("%1|%2|%3").arg(name).arg(px).arg(color.rgba(), 8, 16);
    if (QImage *hit = cache.object(key))
        return *hit;
    QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    if (QSvgRenderer *r = rendererFor(name)) {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        r->render(&p, QRectF(0, 0, px, px));
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(img.rect(), color);
    }
    cache.insert(key, new QImage(img));
    return img;
}

} // namespace

SymbolIcon::SymbolIcon(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setImplicitSize(m_size, m_size);
    setAntialiasing(true);
}

void SymbolIcon::setName(const QString &n)
{
    if (m_name == n)
        return;
    m_name = n;
    emit nameChanged();
    update();
}

void SymbolIcon::setColor(const QColor &c)
{
    if (m_color == c)
        return;
    m_color = c;
    emit colorChanged();
    update();
}

void SymbolIcon::setSize(qreal s)
{
    if (qFuzzyCompare(m_size, s))
        return;
    m_size = s;
    setImplicitSize(s, s);
    emit sizeChanged();
    update();
}

bool SymbolIcon::exists(const QString &name) { return QFile::exists(iconPath(name)); }

void SymbolIcon::paint(QPainter *painter)
{
    if (m_name.isEmpty())
        return;
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const qreal side = qMin(width(), height());
    const int px = qMax(1, qRound(side * dpr));
    const QImage img = tinted(m_name, px, m_color);
    const QRectF target((width() - side) / 2, (height() - side) / 2, side, side);
    painter->drawImage(target, img);
}
