#include "platform/Settings.h"

#include <QDateTime>
#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>

#include "platform/AppIdentity.h"

namespace Settings {

namespace {
// Anything but a regular file where a settings file belongs (a FIFO would block the read in
// QSettings' constructor until a writer comes) is moved aside, so QSettings reads nothing and
// writes a new file there.
void keepAsideIfNotRegular(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode))
        return;
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    ::rename(QFile::encodeName(path).constData(), QFile::encodeName(path + QStringLiteral(".unreadable-") + stamp).constData());
}
} // namespace

QStringList userFiles()
{
    // Where QSettings looks in the user scope on this platform: the application's file and the
    // organisation-wide fallback.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString organization = QString::fromLatin1(AppIdentity::kOrganization);
    return {dir + QLatin1Char('/') + organization + QLatin1Char('/') + QString::fromLatin1(AppIdentity::kName) + QStringLiteral(".conf"),
            dir + QLatin1Char('/') + organization + QStringLiteral(".conf")};
}

std::unique_ptr<QSettings> open()
{
    for (const QString &file : userFiles())
        keepAsideIfNotRegular(file);
    return std::make_unique<QSettings>(QString::fromLatin1(AppIdentity::kOrganization), QString::fromLatin1(AppIdentity::kName));
}

} // namespace Settings
