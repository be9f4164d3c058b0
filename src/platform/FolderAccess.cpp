/*
 * Remembers folders as plain path tokens and checks what is on disk. createToken encodes a cleaned
 * absolute path and resolve accepts it only while it is a readable directory, whereas locationOf
 * works on the text alone and so still answers for an unmounted drive. Callers reach the current
 * service through a process-wide pointer.
 */
#include "platform/FolderAccess.h"

#include <QDir>
#include <QFileInfo>

#include <climits>
#include <cstring>
#include <dirent.h>

namespace {
// Read and written without a lock, so replace it only while no other thread calls instance().
FolderAccessService *g_override = nullptr;
}

FolderAccessService *FolderAccessService::instance()
{
    static PathFolderAccess defaultService;
    return g_override ? g_override : &defaultService;
}

void FolderAccessService::setInstance(FolderAccessService *service)
{
    // Null brings the default service back.
    g_override = service;
}

Result<QByteArray> PathFolderAccess::createToken(const QString &path)
{
    QFileInfo info(path);
    if (!info.exists())
        return Failure(QStringLiteral("The folder “%1” doesn’t exist.").arg(info.fileName()));
    if (!info.isDir())
        return Failure(QStringLiteral("“%1” is not a folder.").arg(info.fileName()));
    return QDir::cleanPath(info.absoluteFilePath()).toUtf8();
}

std::optional<FolderResolution> PathFolderAccess::resolve(const QByteArray &token)
{
    if (token.isEmpty())
        return std::nullopt;
    const QString path = QString::fromUtf8(token);
    QFileInfo info(path);
    // A relative path would depend on the working directory, so it is refused.
    if (!info.isAbsolute() || !info.isDir() || !info.isReadable())
        return std::nullopt;
    return FolderResolution{QDir::cleanPath(path), false};
}

QString PathFolderAccess::locationOf(const QByteArray &token)
{
    // A path of PATH_MAX bytes or more names no folder.
    if (token.isEmpty() || token.size() >= PATH_MAX)
        return QString();
    const QString path = QString::fromUtf8(token);
    return QDir::isAbsolutePath(path) ? QDir::cleanPath(path) : QString();
}

FolderRootState folderRootState(const QString &path)
{
    // Any failure to open, including denied permission, counts as Missing.
    DIR *d = ::opendir(QFile::encodeName(path).constData());
    if (!d)
        return FolderRootState::Missing;
    FolderRootState state = FolderRootState::Empty;
    while (const dirent *e = ::readdir(d)) {
        // One real entry settles the answer, so large folders cost no more.
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            state = FolderRootState::HasEntries;
            break;
        }
    }
    ::closedir(d);
    return state;
}

bool PathFolderAccess::startAccess(const QString &path)
{
    // Opening is only a probe; nothing stays held for stopAccess to release.
    DIR *d = ::opendir(QFile::encodeName(path).constData());
    if (!d)
        return false;
    ::closedir(d);
    return true;
}

void PathFolderAccess::stopAccess(const QString &)
{
}
