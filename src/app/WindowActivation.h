#pragma once
// Bringing the main window to the front when another launch asks for it.

#include <QByteArray>

class QWindow;

namespace WindowActivation {
// Restores, raises and focuses window. startupId is the launch's startup-notification id
// (DESKTOP_STARTUP_ID), whose timestamp lets a window manager tell the request from focus stealing.
void bringToFront(QWindow *window, const QByteArray &startupId);
}
