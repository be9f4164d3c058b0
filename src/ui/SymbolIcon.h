#pragma once
// A single-colour icon from the app's own SVG set (qrc:/Quillfen/icons/<name>.svg), tinted with
// `color`. Rendered images are shared by name, size and colour, so list rows cost one blit.

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

class SymbolIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // Side of the square icon in logical pixels (also its implicit size).
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY sizeChanged)
public:
    explicit SymbolIcon(QQuickItem *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &n);
    QColor color() const { return m_color; }
    void setColor(const QColor &c);
    qreal size() const { return m_size; }
    void setSize(qreal s);

    void paint(QPainter *painter) override;

    // Whether an icon of that name is part of the set.
    Q_INVOKABLE static bool exists(const QString &name);

signals:
    void nameChanged();
    void colorChanged();
    void sizeChanged();

private:
    QString m_name;
    QColor m_color = Qt::white;
    qreal m_size = 16;
};
