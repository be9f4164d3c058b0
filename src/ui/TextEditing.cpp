#include "ui/TextEditing.h"

#include <QCoreApplication>
#include <QInputMethodQueryEvent>
#include <QQuickItem>
#include <QQuickWindow>

bool TextEditing::isEditing(QQuickWindow *window)
{
    if (!window)
        return false;
    QObject *focus = window->focusObject();
    if (!focus || focus == window->contentItem())
        return false;
    QInputMethodQueryEvent query(Qt::ImEnabled);
    QCoreApplication::sendEvent(focus, &query);
    return query.value(Qt::ImEnabled).toBool();
}

bool TextEditing::end(QQuickWindow *window)
{
    if (!isEditing(window))
        return false;
    window->contentItem()->forceActiveFocus(Qt::OtherFocusReason);
    return true;
}
