#pragma once
// The desktop portal's file chooser (org.freedesktop.portal.FileChooser on the session bus):
// the desktop's own dialogs, in its own look, also from inside a sandbox. Each call is modal:
// it waits in a local event loop for the portal's answer.

#include <QString>
#include <QStringList>
#include <optional>

namespace FileChooserPortal {

// Whether the session bus has a portal with a FileChooser of version 3 or later (the first
// that can choose folders), and QT_NO_XDG_DESKTOP_PORTAL is not set. Asked once per process.
bool available();

// A chosen result, or std::nullopt when the user cancelled or the portal failed.
// `parentWindow` is the portal's window identifier ("x11:<hex id>"), or empty.
std::optional<QStringList> chooseFolders(const QString &parentWindow, const QString &title);
std::optional<QString> chooseWavDestination(const QString &parentWindow, const QString &title,
                                            const QString &folder, const QString &proposedName);

// The portal's identifier of the application's active window, or empty where it has none.
QString activeWindowIdentifier();

} // namespace FileChooserPortal
