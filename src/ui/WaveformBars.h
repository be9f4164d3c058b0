#pragma once
// The waveform's bars: one rounded bar per peak, normalised to the loudest peak, centred
// vertically and filled with a left-to-right gradient from lilac to the accent colour.
//
// Painted into a cached texture that is repainted only when the peaks (element by element), the
// colours or the size change, so the playhead moving above it during playback costs no repaint.

#include <QColor>
#include <QList>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>
#include <atomic>

class WaveformBars : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QList<float> peaks READ peaks WRITE setPeaks NOTIFY peaksChanged)
    Q_PROPERTY(QColor mint READ mint WRITE setMint NOTIFY mintChanged)
    Q_PROPERTY(QColor lilac READ lilac WRITE setLilac NOTIFY lilacChanged)
    // How many times the bars were painted (tests and benchmarks check that playback adds none).
    Q_PROPERTY(int paintCount READ paintCount NOTIFY painted)
public:
    explicit WaveformBars(QQuickItem *parent = nullptr);

    const QList<float> &peaks() const { return m_peaks; }
    void setPeaks(const QList<float> &p);
    QColor mint() const { return m_mint; }
    void setMint(const QColor &c);
    QColor lilac() const { return m_lilac; }
    void setLilac(const QColor &c);
    int paintCount() const { return m_paintCount.load(); }

    void paint(QPainter *painter) override;

    // The bar rectangles for peaks in a width × height canvas; empty when there are no peaks.
    static QList<QRectF> barRects(const QList<float> &peaks, qreal width, qreal height);

signals:
    void peaksChanged();
    void mintChanged();
    void lilacChanged();
    void painted();

private:
    QList<float> m_peaks;
    QColor m_mint;
    QColor m_lilac;
    std::atomic<int> m_paintCount{0};
};
