/*
 * Asks a service on the session bus to select the file and falls back to opening its folder. When
 * the file is missing or the bus is not connected, the fallback runs directly and done is called
 * before showItem returns. Otherwise the outcome arrives later, through the watcher of the pending
 * call.
 */
#include "platform/FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "platform/Logging.h"

namespace FileManager {

namespace {

constexpr int kReplyTimeoutMs = 10000; // a file manager started by D-Bus activation needs a while

Shown openFolder(const QString &folder)
{
    // Without this check, a path that now names a plain file would open in that file's
    // application.
    if (!QFileInfo(folder).isDir())
        return Shown::Failed;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder)) ? Shown::FolderOpened : Shown::Failed;
}

} // namespace

void showItem(const QString &path, QObject *context, std::function<void(Shown)> done)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    auto report = [done](Shown s) {
        if (done)
            done(s);
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!info.exists() || !bus.isConnected()) {
        report(openFolder(folder));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes URIs, so "My Kick.wav" must go out as "My%20Kick.wav".
    call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded)} << QString();
    // Owned by context, so destroying context also drops the pending reply.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kReplyTimeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, folder, report] {
        watcher->deleteLater();
        if (!watcher->isError()) {
            report(Shown::Selected);
            return;
        }
        qCInfo(lcPlatform) << "No file manager service:" << watcher->error().message();
        report(openFolder(folder));
    });
}

} // namespace FileManager
