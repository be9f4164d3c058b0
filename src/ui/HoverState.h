#pragma once
// Whether the pointer is inside the view that owns this object. One per button label and per
// sample row, created and released with its view.

#include <QObject>
#include <QtQml/qqmlregistration.h>

class HoverState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
public:
    explicit HoverState(QObject *parent = nullptr) : QObject(parent) {}

    bool active() const { return m_active; }
    void setActive(bool a)
    {
        if (m_active == a)
            return;
        m_active = a;
        emit activeChanged();
    }

signals:
    void activeChanged();

private:
    bool m_active = false;
};
