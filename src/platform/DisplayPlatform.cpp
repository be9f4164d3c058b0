/*
 * Decides from the environment and version passed in alone, without touching the running
 * application.
 */
#include "platform/DisplayPlatform.h"

namespace DisplayPlatform {

QByteArray forcedPlatform(const QProcessEnvironment &env, const QVersionNumber &qtVersion)
{
    const bool wayland = !env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()
        || env.value(QStringLiteral("XDG_SESSION_TYPE")).compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0;
    if (!wayland || !env.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty())
        return {};
    // Without DISPLAY, xcb would have no X server to connect to; 6.5.3 itself already counts as
    // reliable.
    if (env.value(QStringLiteral("DISPLAY")).isEmpty() || qtVersion >= reliableWaylandDrags)
        return {};
    return QByteArrayLiteral("xcb");
}

} // namespace DisplayPlatform
