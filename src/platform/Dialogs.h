#pragma once
// The desktop's modal dialogs, behind small interfaces so tests can inject the user's choice.
// The desktop's own choosers are the file chooser portal's when the session has one
// (platform/FileChooserPortal.h); otherwise dialogs drawn inside the window (WindowDialogs).

#include <QString>
#include <QStringList>
#include <optional>

class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // Modal; the chosen folders (absolute paths), or std::nullopt when the user cancelled.
    virtual std::optional<QStringList> chooseFolders() = 0;

    static FolderChooser *instance();
    static void setInstance(FolderChooser *chooser); // not owned; nullptr restores the desktop's
};

class SavePanel {
public:
    virtual ~SavePanel() = default;
    // Modal; the chosen destination for a WAV file, or std::nullopt when the user cancelled.
    virtual std::optional<QString> chooseWavDestination(const QString &proposedName) = 0;

    static SavePanel *instance();
    static void setInstance(SavePanel *panel); // not owned; nullptr restores the desktop's

    // The panel offers only the WAV type: a chosen path that does not end in ".wav" (in any
    // case) gets it appended, so "My Kick" is saved as "My Kick.wav".
    static QString withWavExtension(const QString &path);
};

// The window's own folder chooser and save dialog, used where no portal answers. The window
// registers its presenter while it exists; without one the desktop dialogs cancel.
class WindowDialogs {
public:
    virtual ~WindowDialogs() = default;
    // Both modal, as the interfaces above.
    virtual std::optional<QStringList> chooseFolders(const QString &startFolder) = 0;
    virtual std::optional<QString> chooseSaveFile(const QString &folder, const QString &proposedName) = 0;

    static WindowDialogs *instance();
    static void setInstance(WindowDialogs *dialogs); // not owned
};
