#include "app/Application.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>
#include <cstdlib>

#include "library/SoundLibrary.h"
#include "platform/DisplayPlatform.h"
#include "platform/Jobs.h"

Q_IMPORT_QML_PLUGIN(QuillfenPlugin)

namespace Application {

int run(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "quillfen: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                             "Quillfen needs a graphical desktop session.\n");
        return 2;
    }
    // Before Qt 6.5.3, drags out of a Wayland window do not reliably reach other applications:
    // such sessions start on XWayland unless the user picked a platform.
    const QByteArray platform = DisplayPlatform::forcedPlatform(QProcessEnvironment::systemEnvironment(),
                                                                QVersionNumber::fromString(QString::fromLatin1(qVersion())));
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Vexabin"));
    QApplication::setApplicationName(QStringLiteral("Quillfen"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    SoundLibrary library;
    SoundLibrary::setShared(&library);

    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Quillfen/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    const int code = app.exec();
    // Let queued saves finish before the library goes away.
    Jobs::saveQueue()->waitForDone();
    return code;
}

} // namespace Application
