#include "app/DisplayGuard.h"

#include "platform/AppIdentity.h"
#include "platform/DisplayPlatform.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

struct Held {
    QtMsgType type;
    QByteArray category, file, function;
    QString text;
};

QtMessageHandler g_previous = nullptr;
QList<Held> g_held;

QString describeDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("wayland"))
        return QStringLiteral("the Wayland display \"%1\"").arg(qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0")));
    if (platform.startsWith("xcb") || !qEnvironmentVariableIsEmpty("DISPLAY"))
        return QStringLiteral("the X display \"%1\"").arg(qEnvironmentVariable("DISPLAY"));
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return QStringLiteral("the Wayland display \"%1\"").arg(qEnvironmentVariable("WAYLAND_DISPLAY"));
    return QStringLiteral("the display (platform \"%1\")").arg(QString::fromLocal8Bit(platform));
}

void holdMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtFatalMsg) {
        // The only fatal message while the application object is made: no platform plugin
        // could open its display.
        std::fprintf(stderr, "quillfen: cannot open %s; %s needs a running graphical desktop session.\n",
                     qPrintable(describeDisplay()), AppIdentity::kName);
        std::fflush(stderr);
        std::_Exit(DisplayGuard::kNoDisplayExitCode);
    }
    Held h{type, context.category, context.file, context.function, text};
    g_held.append(std::move(h));
}

} // namespace

namespace DisplayGuard {

std::optional<int> checkConfigured()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "quillfen: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                             "%s needs a graphical desktop session.\n",
                     AppIdentity::kName);
        return kNoDisplayExitCode;
    }
    // Before Qt 6.5.3, drags out of a Wayland window do not reliably reach other applications:
    // such sessions start on XWayland unless the user picked a platform.
    const QByteArray platform = DisplayPlatform::forcedPlatform(QProcessEnvironment::systemEnvironment(),
                                                                QVersionNumber::fromString(QString::fromLatin1(qVersion())));
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
    return std::nullopt;
}

Scope::Scope() { g_previous = qInstallMessageHandler(holdMessage); }

Scope::~Scope()
{
    qInstallMessageHandler(g_previous);
    const QList<Held> held = std::exchange(g_held, {});
    for (const Held &h : held) {
        const QMessageLogContext context(h.file.constData(), 0, h.function.constData(), h.category.constData());
        qt_message_output(h.type, context, h.text);
    }
}

} // namespace DisplayGuard
