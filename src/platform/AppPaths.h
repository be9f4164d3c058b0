#pragma once
#include <QString>

namespace AppPaths {
// Per-user application data folder holding "Vexabin/library.json"; empty when none is known.
QString applicationSupportDirectory();
// The application's own data folder in it ("…/Vexabin"), holding the library document.
QString dataDirectory();
// The per-user temporary folder.
QString temporaryDirectory();
}
