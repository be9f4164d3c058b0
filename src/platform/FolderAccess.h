#pragma once
// Lasting read access to user-chosen folders.
//
// On Linux a token is simply the folder's absolute path in UTF-8. Resolving fails when the path is
// no longer a readable directory; starting access fails when the directory cannot be opened.
// Tokens never go stale here, but the interface reports staleness so other platforms (and tests)
// can exercise renewal.

#include "platform/Result.h"

#include <QByteArray>
#include <QString>
#include <optional>

struct FolderResolution {
    QString path;       // absolute path of the folder
    bool stale = false; // still usable, but should be re-created
};

class FolderAccessService {
public:
    virtual ~FolderAccessService() = default;
    // Token for a folder; the failure describes why there is none.
    virtual Result<QByteArray> createToken(const QString &path) = 0;
    virtual std::optional<FolderResolution> resolve(const QByteArray &token) = 0;
    // The folder a token names even while it cannot be resolved (a drive that is not
    // connected); empty when the token names no folder at all.
    virtual QString locationOf(const QByteArray &) { return QString(); }
    virtual bool startAccess(const QString &path) = 0;
    virtual void stopAccess(const QString &path) = 0;

    // The service used by new library stores; tests may install their own (not owned).
    static FolderAccessService *instance();
    static void setInstance(FolderAccessService *service);
};

// What is at a folder's root right now. Empty is how an unmounted drive's mount point looks.
enum class FolderRootState { Missing, Empty, HasEntries };
FolderRootState folderRootState(const QString &path);

class PathFolderAccess : public FolderAccessService {
public:
    QString locationOf(const QByteArray &token) override;
    Result<QByteArray> createToken(const QString &path) override;
    std::optional<FolderResolution> resolve(const QByteArray &token) override;
    bool startAccess(const QString &path) override;
    void stopAccess(const QString &path) override;
};
