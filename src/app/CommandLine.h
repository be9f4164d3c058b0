#pragma once
// The command line: --help and --version answer and end before any window or display is
// touched; everything else is checked once the application object has taken Qt's own options.

#include <QStringList>
#include <optional>

class QCoreApplication;

namespace CommandLine {
// Exit code when the arguments ask only for information (--help, --version), already printed.
std::optional<int> answerInformational(int argc, char *argv[]);
// Exit code when arguments left after Qt's own options are not understood (message printed).
std::optional<int> checkRemaining(const QStringList &arguments);
} // namespace CommandLine
