#include "app/Application.h"

#include <QApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>
#include <cstdlib>

#include "app/CommandLine.h"
#include "app/DisplayGuard.h"
#include "app/WindowActivation.h"
#include "platform/Allocator.h"
#include "library/SoundLibrary.h"
#include "platform/AppIdentity.h"
#include "platform/AppPaths.h"
#include "platform/Jobs.h"
#include "app/SingleInstance.h"
#include "platform/QuitSignals.h"

Q_IMPORT_QML_PLUGIN(QuillfenPlugin)

namespace {

void setIdentity()
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(AppIdentity::kOrganization));
    QCoreApplication::setApplicationName(QString::fromLatin1(AppIdentity::kName));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLFEN_VERSION));
}

// The desktop entry (Wayland app id, taskbar grouping) and the window icon: the installed
// theme icon, else the copy built into the program.
void setDesktopIdentity()
{
    QGuiApplication::setDesktopFileName(QString::fromLatin1(AppIdentity::kId));
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QString::fromLatin1(AppIdentity::kId),
                                                    QIcon(QStringLiteral(":/quillfen/com.vexabin.Quillfen.svg"))));
}

} // namespace

namespace Application {

int run(int argc, char *argv[])
{
    Allocator::configure();
    setIdentity();
    if (const auto code = CommandLine::answerInformational(argc, argv))
        return *code;
    if (const auto code = DisplayGuard::checkConfigured())
        return *code;

    // Before anything reads the library: a second launch on the same data hands over and ends.
    SingleInstance instance(AppPaths::dataDirectory());
    const Result<SingleInstance::Role> role = instance.claim();
    if (!role) {
        std::fprintf(stderr, "quillfen: %s\n", qPrintable(role.error()));
        return 1;
    }
    if (*role == SingleInstance::Role::Forwarded)
        return 0;

    // The scene graph packs small images (the icons) into one texture sized by the window, rounded
    // up to powers of two: 2048 × 1024 for a 1280 × 800 window, 8 MB that software rendering
    // keeps in the process, and more for larger windows. 512 × 512 holds the icons many times
    // over; larger images get textures of their own. The environment's values, when set, rule.
    if (!qEnvironmentVariableIsSet("QSG_ATLAS_WIDTH") && !qEnvironmentVariableIsSet("QSG_ATLAS_HEIGHT")) {
        qputenv("QSG_ATLAS_WIDTH", "512");
        qputenv("QSG_ATLAS_HEIGHT", "512");
    }
    std::optional<DisplayGuard::Scope> displayGuard(std::in_place);
    QApplication app(argc, argv);
    displayGuard.reset();
    if (const auto code = CommandLine::checkRemaining(QCoreApplication::arguments()))
        return *code;
    setDesktopIdentity();
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    instance.listen();
    QuitSignals::install();

    // The window shows at once; the list fills when the document has been read.
    SoundLibrary library(SoundLibrary::Load::InBackground);
    SoundLibrary::setShared(&library);
    library.setMusicAnalysisAutomatic(true);

    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Quillfen/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    QObject::connect(&instance, &SingleInstance::activationRequested, &engine, [&engine](const QByteArray &startupId) {
        if (auto *window = qobject_cast<QWindow *>(engine.rootObjects().value(0)))
            WindowActivation::bringToFront(window, startupId);
    });
    const int code = app.exec();
    // Let queued saves finish before the library goes away; bounded, so a session that is
    // logging out is never held up for long.
    Jobs::finishSaves();
    return code;
}

} // namespace Application
