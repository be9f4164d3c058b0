#pragma once
#include <QString>

namespace AppPaths {
// Per-user application data folder holding "Vexabin/library.json"; empty when none is known.
QString applicationSupportDirectory();
// The per-user temporary folder.
QString temporaryDirectory();
}
