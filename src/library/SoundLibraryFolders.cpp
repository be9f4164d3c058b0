#include "library/SoundLibrary.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "library/LibraryScanner.h"
#include "platform/Dialogs.h"

void SoundLibrary::addFolder()
{
    if (m_loading) {
        whenLoaded([this] { addFolder(); });
        return;
    }
    std::optional<QStringList> chosen = FolderChooser::instance()->chooseFolders();
    if (!chosen)
        return;
    addFolders(*chosen);
}

bool SoundLibrary::holdsFolder(const QList<QUrl> &urls)
{
    return std::any_of(urls.begin(), urls.end(),
                       [](const QUrl &u) { return u.isLocalFile() && QFileInfo(u.toLocalFile()).isDir(); });
}

int SoundLibrary::addDroppedFolders(const QList<QUrl> &urls)
{
    QStringList folders;
    for (const QUrl &u : urls)
        if (u.isLocalFile() && QFileInfo(u.toLocalFile()).isDir())
            folders.append(u.toLocalFile());
    if (folders.isEmpty()) {
        setMessage(QStringLiteral("Only folders can be added to the library."));
        return 0;
    }
    return addFolders(folders);
}

int SoundLibrary::addFolders(const QStringList &chosen)
{
    if (m_loading) {
        // Added to the loaded folders, not ahead of them.
        whenLoaded([this, chosen] { addFolders(chosen); });
        return 0;
    }
    int added = 0;
    for (const QString &raw : chosen) {
        const QString location = QDir::cleanPath(QFileInfo(raw).absoluteFilePath());
        if (m_catalogue->folders().contains(location))
            continue;
        const Result<bool> result = m_catalogue->addFolder(location);
        if (!result)
            setMessage(result.error());
        else if (*result)
            ++added;
    }
    if (added)
        emit foldersChanged();
    save();
    rescan();
    return added;
}

void SoundLibrary::rescan()
{
    if (m_loading) {
        whenLoaded([this] { rescan(); });
        return;
    }
    if (m_scanning)
        return;
    setScanning(true);
    // Folders that could not be re-opened get another chance: their drive may be back.
    m_catalogue->reopenOfflineFolders();
    Jobs::run<LibraryScanner::Scan>(
        Jobs::Priority::UserInitiated, this,
        [roots = m_catalogue->folders(), closed = m_catalogue->closedFolders(), known = m_catalogue->sounds()](
            const Jobs::CancelToken &) { return LibraryScanner::walk(roots, closed, known); },
        [this](LibraryScanner::Scan scan) {
            LibraryScanner::Merged merged =
                LibraryScanner::merge(m_catalogue->sounds(), std::move(scan.paths), QDateTime::currentSecsSinceEpoch());
            // The features of files that left the library go with them, as they do at the next
            // start: a file that later appears at the same path is another sound, analysed anew.
            for (const QString &path : std::as_const(merged.gone))
                m_catalogue->removeFeatures(path);
            // Folders added while the scan ran were reachable when they were added.
            QStringList offline;
            for (const QString &folder : m_catalogue->folders())
                if (scan.offline.contains(folder))
                    offline.append(folder);
            setOffline(offline);
            m_catalogue->setRecords(std::move(merged.records), SoundCatalogue::Order::Display);
            recordsChanged();
            if (m_selectedID && !m_catalogue->contains(*m_selectedID))
                selectNone();
            setScanning(false);
            if (!scan.skipped.isEmpty())
                setMessage(QStringLiteral("Skipped %1 file(s) whose names are not valid UTF-8, such as “%2”.")
                               .arg(QString::number(scan.skipped.size()), scan.skipped.first()));
            save();
            Jobs::releaseFreeMemorySoon(); // the replaced lists, freed partly on other threads
        });
}

void SoundLibrary::removeFolder(const QString &folderPath)
{
    if (m_loading) {
        whenLoaded([this, folderPath] { removeFolder(folderPath); });
        return;
    }
    if (m_scanning || !m_catalogue->folders().contains(folderPath))
        return;
    if (folderFilter() == folderPath)
        setFolderFilter(QString());
    m_catalogue->removeFolder(folderPath);
    emit foldersChanged();
    rescan();
}
