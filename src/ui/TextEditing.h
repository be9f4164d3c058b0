#pragma once
// Ends text editing in a window: when the focused item takes text input (asked the way the
// input method asks, Qt::ImEnabled), it loses focus, so the field finishes its edit as if the
// user had left it. Nothing happens otherwise.

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <QQuickWindow>

class TextEditing : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    explicit TextEditing(QObject *parent = nullptr) : QObject(parent) {}

    // Whether a text field of window has keyboard focus.
    Q_INVOKABLE static bool isEditing(QQuickWindow *window);
    // Ends that editing; returns whether there was any.
    Q_INVOKABLE static bool end(QQuickWindow *window);
};
