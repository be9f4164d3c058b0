#pragma once
// Where an item lies over its glass backdrop, as a rectangle normalised to the backdrop's size.
// Positions of ancestors (split-view dividers, scrolling) change without notifying the item, so
// the rectangle is re-read once per frame on the GUI thread (QQuickWindow::afterAnimating) and
// published only when it changed.

#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

class BackdropTracker : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *backdrop READ backdrop WRITE setBackdrop NOTIFY backdropChanged)
    Q_PROPERTY(QRectF rect READ rect NOTIFY rectChanged)
public:
    explicit BackdropTracker(QQuickItem *parent = nullptr);

    QQuickItem *backdrop() const { return m_backdrop; }
    void setBackdrop(QQuickItem *b);
    QRectF rect() const { return m_rect; }

signals:
    void backdropChanged();
    void rectChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &data) override;

private:
    void refresh();

    QPointer<QQuickItem> m_backdrop;
    QRectF m_rect;
    QMetaObject::Connection m_frame;
};
