/*
 * Picks which dialog answers a request for folders or for a WAV destination. A caller gets the
 * injected object if one is set, else a desktop default that asks the portal first and then the
 * presenter registered by the window. The choice is made anew at each request, so the presenter
 * may come and go between calls.
 */
#include "platform/Dialogs.h"

#include <QDir>

#include "platform/FileChooserPortal.h"

namespace {

WindowDialogs *g_windowDialogs = nullptr;

// The portal's chooser where the session has one (its multiple choice includes folders), else
// the window's own.
class DesktopFolderChooser : public FolderChooser {
public:
    std::optional<QStringList> chooseFolders() override
    {
        // A portal that is available has the final word: its empty result is returned as it is,
        // and the window's chooser does not open after it.
        if (FileChooserPortal::available())
            return FileChooserPortal::chooseFolders(FileChooserPortal::activeWindowIdentifier(),
                                                    QStringLiteral("Add folder"));
        if (!g_windowDialogs)
            return std::nullopt;
        return g_windowDialogs->chooseFolders(QDir::homePath());
    }
};

class DesktopSavePanel : public SavePanel {
public:
    std::optional<QString> chooseWavDestination(const QString &proposedName) override
    {
        std::optional<QString> path;
        if (FileChooserPortal::available())
            path = FileChooserPortal::chooseWavDestination(FileChooserPortal::activeWindowIdentifier(),
                                                           QStringLiteral("Export WAV"), QDir::homePath(), proposedName);
        else if (g_windowDialogs)
            path = g_windowDialogs->chooseSaveFile(QDir::homePath(), proposedName);
        // An empty path counts as cancelled; otherwise the next step would turn it into a file
        // named just ".wav".
        if (!path || path->isEmpty())
            return std::nullopt;
        return withWavExtension(*path);
    }
};

FolderChooser *g_chooser = nullptr;
SavePanel *g_savePanel = nullptr;

} // namespace

FolderChooser *FolderChooser::instance()
{
    static DesktopFolderChooser desktop;
    return g_chooser ? g_chooser : &desktop;
}

void FolderChooser::setInstance(FolderChooser *chooser) { g_chooser = chooser; }

SavePanel *SavePanel::instance()
{
    static DesktopSavePanel desktop;
    return g_savePanel ? g_savePanel : &desktop;
}

void SavePanel::setInstance(SavePanel *panel) { g_savePanel = panel; }

QString SavePanel::withWavExtension(const QString &path)
{
    // Another extension is kept, so "Kick.mp3" becomes "Kick.mp3.wav", while "Kick.WAV" returns
    // unchanged.
    if (path.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive))
        return path;
    // "Kick." would become "Kick..wav": the empty extension goes.
    return (path.endsWith(QLatin1Char('.')) ? path.chopped(1) : path) + QStringLiteral(".wav");
}

WindowDialogs *WindowDialogs::instance() { return g_windowDialogs; }

void WindowDialogs::setInstance(WindowDialogs *dialogs) { g_windowDialogs = dialogs; }
