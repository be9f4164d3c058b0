#pragma once
// The desktop's reduce-motion preference for the views (QML singleton MotionPreference, read
// through the Motion singleton). Read once when first used; tests may override it.

#include <QObject>
#include <QtQml/qqmlregistration.h>

class MotionPreference : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
public:
    explicit MotionPreference(QObject *parent = nullptr);

    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool on);

signals:
    void reduceMotionChanged();

private:
    bool m_reduceMotion = false;
};
