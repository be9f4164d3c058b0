#pragma once
// The "m:ss" time label used by the preview panel (QML singleton TimeFormat).

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class TimeFormat : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit TimeFormat(QObject *parent = nullptr) : QObject(parent) {}

    // Whole minutes and the remaining whole seconds, "%d:%02d"; negative or NaN counts as 0 and
    // minutes are not wrapped into hours.
    Q_INVOKABLE static QString time(double seconds);
};
