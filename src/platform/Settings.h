#pragma once
#include <QSettings>
#include <memory>

namespace Settings {
// The per-user settings store (organisation "Vexabin", application "Quillfen").
std::unique_ptr<QSettings> open();
}
