#pragma once
// How the application names itself to the desktop: the window class, the desktop entry and
// icon (both named by the application id), the sound server's client list, settings paths.

namespace AppIdentity {
inline constexpr char kName[] = "Quillfen";
inline constexpr char kOrganization[] = "Vexabin";
// Reverse-DNS id: the desktop entry (<id>.desktop), the hicolor icon, the AppStream component.
inline constexpr char kId[] = "com.vexabin.Quillfen";
} // namespace AppIdentity
