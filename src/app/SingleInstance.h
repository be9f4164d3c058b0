#pragma once
// One running application per data folder: the first launch holds a lock file in the folder
// and listens on a local socket; a later launch with the same folder finds the lock taken, asks
// the running one to come to the front, and ends. A lock left by a process that no longer runs
// (a crash) is taken over.
//
// The socket lives in the user's runtime folder (private to the user, with user-only access
// on the socket itself); the running instance answers only the one fixed request.

#include "platform/Result.h"

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,   // this process owns the folder; activationRequested() tells of later launches
        Forwarded, // another process owns it and was asked to come to the front
    };

    explicit SingleInstance(const QString &dataDirectory, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the folder, or hands over to the process that has it; fails when neither is
    // possible. Waits at most a few seconds for a running instance that is still starting up.
    // Needs no application object.
    Result<Role> claim();
    // As the primary, starts answering later launches (once the application object exists).
    void listen();

    // The local socket's name (a full path) for this folder.
    QString serverName() const { return m_serverName; }

signals:
    // A later launch wants the window in front; startupId is its startup-notification id
    // (DESKTOP_STARTUP_ID or XDG_ACTIVATION_TOKEN), empty when it had none.
    void activationRequested(const QByteArray &startupId);

private:
    // True when the running instance took the request.
    bool forward();
    void answer(class QLocalSocket *peer);

    QString m_dataDirectory;
    QString m_serverName;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
};
