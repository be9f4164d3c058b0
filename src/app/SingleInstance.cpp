#include "app/SingleInstance.h"

#include "platform/AppIdentity.h"
#include "platform/Logging.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

namespace {

constexpr char kActivate[] = "activate";
constexpr char kDone[] = "ok\n";
constexpr int kStartupWaitMs = 8000; // a running instance may still be starting up

QString socketPath(const QString &dataDirectory)
{
    // The session's private runtime folder; without one (no login session) the temporary folder.
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QFileInfo(runtime).isDir())
        runtime = QDir::tempPath();
    const QByteArray key = QFileInfo(dataDirectory).absoluteFilePath().toUtf8();
    const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16);
    return runtime + QStringLiteral("/quillfen-") + QString::fromLatin1(hash) + QStringLiteral(".socket");
}

constexpr int kMaxLine = 512;

QByteArray sanitizedToken(const QByteArray &token)
{
    QByteArray out;
    for (char ch : token.left(kMaxLine - 16))
        if (ch > ' ' && ch < 127)
            out += ch;
    return out;
}

} // namespace

SingleInstance::SingleInstance(const QString &dataDirectory, QObject *parent)
    : QObject(parent), m_dataDirectory(dataDirectory), m_serverName(socketPath(dataDirectory))
{
}

SingleInstance::~SingleInstance()
{
    // Stop answering before the lock goes, so a new launch never reaches a closing instance.
    m_server.reset();
    m_lock.reset();
}

Result<SingleInstance::Role> SingleInstance::claim()
{
    QDir().mkpath(m_dataDirectory);
    m_lock = std::make_unique<QLockFile>(m_dataDirectory + QStringLiteral("/quillfen.lock"));
    // Held for as long as the application runs: never stale by age, only when its process is gone.
    m_lock->setStaleLockTime(0);
    const QDeadlineTimer deadline(kStartupWaitMs);
    while (!m_lock->tryLock(0)) {
        if (m_lock->error() != QLockFile::LockFailedError) {
            // An unwritable folder: run unguarded; saving reports the problem to the user.
            qCWarning(lcApp) << "cannot lock" << m_dataDirectory << "- running without the single-instance guard";
            m_lock.reset();
            return Role::Primary;
        }
        // Another instance has it: it answers once it listens (it listens right after locking).
        if (forward())
            return Role::Forwarded;
        if (deadline.hasExpired()) {
            qint64 pid = 0;
            QString host, app;
            m_lock->getLockInfo(&pid, &host, &app);
            const QString error = QStringLiteral("%1 is already running with this library (process %2) but does not answer.")
                                      .arg(QString::fromLatin1(AppIdentity::kName), QString::number(pid));
            qCWarning(lcApp) << error;
            m_lock.reset();
            return Failure(error);
        }
        QThread::msleep(50);
    }
    return Role::Primary;
}

void SingleInstance::listen()
{
    if (!m_lock || m_server)
        return;
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a crashed owner: the lock says it is ours now.
    QLocalServer::removeServer(m_serverName);
    if (!m_server->listen(m_serverName)) {
        // Still the owner; later launches then report that this one does not answer.
        qCWarning(lcApp) << "cannot listen on" << m_serverName << m_server->errorString();
        return;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = m_server->nextPendingConnection())
            answer(peer);
    });
}

bool SingleInstance::forward()
{
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(1000))
        return false;
    // One line: the request and the launch's startup id (printable ASCII, bounded).
    QByteArray token = qgetenv("DESKTOP_STARTUP_ID");
    if (token.isEmpty())
        token = qgetenv("XDG_ACTIVATION_TOKEN");
    socket.write(QByteArray(kActivate) + ' ' + sanitizedToken(token) + '\n');
    if (!socket.waitForBytesWritten(2000)) {
        qCDebug(lcApp) << "the running instance did not take the request:" << socket.errorString();
        return false;
    }
    // The answer comes once the request was taken; a closed connection without it means the
    // other instance is on its way out.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(5000))
            return false;
    }
    return socket.readLine() == kDone;
}

void SingleInstance::answer(QLocalSocket *peer)
{
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
        if (!peer->canReadLine()) {
            if (peer->bytesAvailable() > kMaxLine)
                peer->abort(); // not one of ours
            return;
        }
        const QByteArray line = peer->readLine(kMaxLine).trimmed();
        const QList<QByteArray> words = line.split(' ');
        if (words.value(0) == kActivate) {
            peer->write(kDone);
            peer->flush();
            qCDebug(lcApp) << "another launch asked for the window";
            emit activationRequested(sanitizedToken(words.value(1)));
        }
        peer->disconnectFromServer();
    });
}
