#pragma once
// Requests to the X server on a connection of the caller's own, as another client would make them.

#include <QtGlobal>

namespace XWindow {
// Asks the window to close the way a window manager would (WM_DELETE_WINDOW). True once the
// server has handled the request.
bool requestClose(quint32 window);
}
