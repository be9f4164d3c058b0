#pragma once
// The desktop's "reduce motion" preference. Qt 6.4 has no API for it, so it is read from the
// desktop's own settings: GNOME's org.gnome.desktop.interface enable-animations, or KDE's
// kdeglobals [KDE] AnimationDurationFactor (0 = instant).

#include <QString>
#include <optional>

namespace ReduceMotion {

// True when the desktop asks for no animations. Reads the settings each time it is called.
bool isOn();

// The pieces of isOn(), for tests: KDE's factor from a kdeglobals file (nullopt when unset or
// unreadable), and GNOME's value as printed by `gsettings get` ("true"/"false").
std::optional<bool> fromKdeGlobals(const QString &kdeglobalsPath);
std::optional<bool> fromGSettingsOutput(const QString &output);

} // namespace ReduceMotion
