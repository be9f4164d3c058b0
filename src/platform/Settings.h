#pragma once
#include <QSettings>
#include <QStringList>
#include <memory>

namespace Settings {
// The per-user settings store (organisation "Vexabin", application "Quillfen"). A settings file
// that is not a regular file is moved aside (renamed with ".unreadable-<time>") and not read.
std::unique_ptr<QSettings> open();
// The user-scope files the store reads, in QSettings' order.
QStringList userFiles();
}
