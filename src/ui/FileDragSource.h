#pragma once
// Turns a mouse drag over the item into a desktop file drag of `url`: the drag starts once the
// pointer has moved 4 points from the press, offers copy only whatever modifiers are held, and
// shows the file type's icon 40 × 40 centred under the pointer. One press starts at most one drag;
// a press released before the threshold is a click.

#include <QPointF>
#include <QQuickItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <optional>

class QDrag;
class QIcon;
Q_MOC_INCLUDE(<QDrag>)

class FileDragSource : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)
    // The same file as a local path.
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY urlChanged)
    // Whether a press is being tracked (between the press and its release or drag start).
    Q_PROPERTY(bool tracking READ tracking NOTIFY trackingChanged)
    // Drags started by this item so far.
    Q_PROPERTY(int dragCount READ dragCount NOTIFY dragStarted)
public:
    static constexpr qreal threshold = 4;  // points from the press before the drag starts
    static constexpr int imageSize = 40;   // side of the drag image in points

    explicit FileDragSource(QQuickItem *parent = nullptr);

    QUrl url() const { return m_url; }
    void setUrl(const QUrl &u);
    QString path() const { return m_url.toLocalFile(); }
    void setPath(const QString &p) { setUrl(QUrl::fromLocalFile(p)); }
    bool tracking() const { return m_origin.has_value(); }
    int dragCount() const { return m_dragCount; }
    // The drop action of the last finished drag (Qt::IgnoreAction before any).
    Qt::DropAction lastResult() const { return m_lastResult; }

    // The icon of the file's type: from the desktop's icon theme when it has one for the type,
    // otherwise the audio file icon shipped with the application.
    static QIcon fileTypeIcon(const QString &path);
    // That icon as the 40 × 40 drag image.
    static QPixmap dragImage(const QString &path, qreal devicePixelRatio);

signals:
    void urlChanged();
    void trackingChanged();
    // Emitted just before the desktop's drag loop starts (the drag object is set up).
    void dragStarted(QDrag *drag);
    void dragFinished(Qt::DropAction action);
    // A press and release on the item that started no drag.
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseUngrabEvent() override;

private:
    void setOrigin(std::optional<QPointF> origin);
    void startDrag();

    QUrl m_url;
    std::optional<QPointF> m_origin; // press location in window coordinates
    int m_dragCount = 0;
    Qt::DropAction m_lastResult = Qt::IgnoreAction;
};
