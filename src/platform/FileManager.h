#pragma once
// Shows a file in the desktop's file manager: its folder opened with the file selected, through
// the freedesktop FileManager1 D-Bus service; where no service answers, the folder is opened with
// the desktop's default handler for folders.

#include <QString>
#include <functional>

class QObject;

namespace FileManager {

enum class Shown {
    Selected,     // the file manager shows the folder with the file selected
    FolderOpened, // only the folder was opened
    Failed,       // neither: no file manager, or the folder is gone
};

// Returns at once. done, when given, runs on context's thread once the outcome is known, unless
// context is destroyed first.
void showItem(const QString &path, QObject *context, std::function<void(Shown)> done = {});

} // namespace FileManager
