#pragma once
// SIGTERM (what a desktop session sends at logout), SIGINT and SIGHUP as a request to quit
// cleanly: the event loop ends (QCoreApplication::quit) so the caller can finish pending saves.
// A second signal ends the process at once, the default way.

namespace QuitSignals {
// Installs the handlers; call once, after the application object exists, on the main thread.
void install();
}
