#include "app/Application.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>
#include <cstdlib>

#include "library/SoundLibrary.h"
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
    // Drag and drop of files works reliably through X11 with Qt 6.4 (XWayland on Wayland).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");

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
