/*
 * Finds out whether the desktop asks for less animation. On KDE only kdeglobals is consulted;
 * elsewhere gsettings is asked first and kdeglobals second. The readers return nullopt for "no
 * answer", which lets isOn tell it from a definite false and go on. Nothing is cached, so a call
 * outside KDE can start a process and block on it.
 */
#include "platform/ReduceMotion.h"

#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

namespace ReduceMotion {

std::optional<bool> fromKdeGlobals(const QString &kdeglobalsPath)
{
    if (!QFileInfo(kdeglobalsPath).isFile() || !QFileInfo(kdeglobalsPath).isReadable()) // never a FIFO: it would block
        return std::nullopt;
    QSettings kde(kdeglobalsPath, QSettings::IniFormat);
    const QVariant factor = kde.value(QStringLiteral("KDE/AnimationDurationFactor"));
    bool ok = false;
    const double f = factor.toDouble(&ok);
    if (!factor.isValid() || !ok)
        return std::nullopt;
    // A factor of 0 gives true, 0.5 gives false.
    return f <= 0.0;
}

std::optional<bool> fromGSettingsOutput(const QString &output)
{
    const QString v = output.trimmed();
    // Inverted, because the key says whether animations are enabled. Trimming removes the newline
    // that ends the output.
    if (v == QLatin1String("false"))
        return true;
    if (v == QLatin1String("true"))
        return false;
    return std::nullopt;
}

static std::optional<bool> fromGSettings()
{
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty())
        return std::nullopt;
    QProcess p;
    p.start(gsettings, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                        QStringLiteral("enable-animations")});
    // gsettings answers from dconf in a few milliseconds; never hold start-up on it for long.
    if (!p.waitForFinished(1500) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        // After a timeout the process may still be running; it is ended here, with a bounded wait,
        // before p is destroyed.
        p.kill();
        p.waitForFinished(100);
        return std::nullopt;
    }
    return fromGSettingsOutput(QString::fromUtf8(p.readAllStandardOutput()));
}

bool isOn()
{
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    const QString kdeglobals =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/kdeglobals");
    if (desktop.contains(QLatin1String("KDE"), Qt::CaseInsensitive)) {
        if (auto kde = fromKdeGlobals(kdeglobals))
            return *kde;
        // A missing or unreadable factor counts as normal animation.
        return false;
    }
    if (auto gnome = fromGSettings())
        return *gnome;
    if (auto kde = fromKdeGlobals(kdeglobals))
        return *kde;
    return false;
}

} // namespace ReduceMotion
