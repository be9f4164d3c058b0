#include "platform/Dialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QListView>
#include <QTreeView>

namespace {

class DesktopFolderChooser : public FolderChooser {
public:
    std::optional<QStringList> chooseFolders() override
    {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
            return std::nullopt;
        // Qt's own dialog so that several folders can be picked at once; the platform dialogs
        // reachable through QFileDialog accept only one directory.
        QFileDialog dialog(nullptr, QStringLiteral("Add folder"), QDir::homePath());
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        for (auto *view : dialog.findChildren<QListView *>(QStringLiteral("listView")))
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        for (auto *view : dialog.findChildren<QTreeView *>())
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        QStringList chosen = dialog.selectedFiles();
        if (chosen.isEmpty())
            return std::nullopt;
        return chosen;
    }
};

class DesktopSavePanel : public SavePanel {
public:
    std::optional<QString> chooseWavDestination(const QString &proposedName) override
    {
        if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
            return std::nullopt;
        QFileDialog dialog(nullptr, QStringLiteral("Export WAV"), QDir::home().filePath(proposedName),
                           QStringLiteral("WAV audio (*.wav)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // A name typed without an extension gets ".wav" inside the dialog, so that its question
        // about replacing an existing file is asked about the file that will be written.
        dialog.setDefaultSuffix(QStringLiteral("wav"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        const QString path = dialog.selectedFiles().constFirst();
        if (path.isEmpty())
            return std::nullopt;
        return withWavExtension(path);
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
    if (path.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive))
        return path;
    // "Kick." would become "Kick..wav": the empty extension goes.
    return (path.endsWith(QLatin1Char('.')) ? path.chopped(1) : path) + QStringLiteral(".wav");
}
