#pragma once

namespace Application {
// Creates the application, the one library store and the main window; runs the event loop.
int run(int argc, char *argv[]);
}
