#pragma once
// Which of Qt's display platforms the application starts on when it has to choose for the user.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QVersionNumber>

namespace DisplayPlatform {

// The first Qt release whose Wayland backend hands drags to other Wayland clients reliably.
inline const QVersionNumber reliableWaylandDrags{6, 5, 3};

// "xcb" (XWayland) in a Wayland session (WAYLAND_DISPLAY or XDG_SESSION_TYPE=wayland) where the
// user has chosen no platform (QT_QPA_PLATFORM unset or empty), an X display is offered (DISPLAY)
// and Qt is older than reliableWaylandDrags, so that dragging files out works; empty otherwise,
// leaving the choice to Qt.
QByteArray forcedPlatform(const QProcessEnvironment &env, const QVersionNumber &qtVersion);

} // namespace DisplayPlatform
