#pragma once
// Opening the display: none configured, or one that cannot be opened (a dead X server, a Wayland
// socket without the Wayland plugin), ends the program with one line of its own and status 2
// instead of Qt's generic abort.

#include <QtGlobal>
#include <optional>

namespace DisplayGuard {
inline constexpr int kNoDisplayExitCode = 2;

// Exit code when no display is configured at all (message printed); picks the platform plugin.
std::optional<int> checkConfigured();

// Held while the application object is made: Qt's platform messages are held back, and a
// failure to open the display exits with the application's own message.
class Scope {
public:
    Scope();
    ~Scope(); // replays what was held back, as Qt would have printed it
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;
};
} // namespace DisplayGuard
