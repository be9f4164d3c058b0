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
    // Clearing the field's own focus hands active focus to its enclosing focus scope, which
    // takes no text; a scope would give focus straight back to the field if it were focused.
    for (int guard = 0; guard < 8 && isEditing(window); ++guard) {
        QQuickItem *item = window->activeFocusItem();
        if (!item)
            break;
        item->setFocus(false, Qt::OtherFocusReason);
    }
    return true;
}
