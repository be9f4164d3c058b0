/*
 * Shows the desktop's folder and save dialogs over D-Bus and turns the answers into local paths.
 * chooseFolders and chooseWavDestination each build an option map and pass it to request, which
 * calls the portal and then waits in an event loop until the Response signal reaches its
 * ResponseWaiter; localPaths turns the returned URIs into paths. The filter types are registered
 * with QtDBus inside available, so that must have returned true before chooseWavDestination can
 * send them.
 */
#include "platform/FileChooserPortal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>
#include <QWindow>

#include "platform/Logging.h"

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
constexpr int kCallTimeoutMs = 10000; // a portal started by D-Bus activation needs a while

// The portal's filter list, a(sa(us)): named lists of (0 = glob, 1 = MIME type, pattern).
struct FilterRule {
    uint type = 0;
    QString pattern;
};
struct Filter {
    QString name;
    QList<FilterRule> rules;
};
using Filters = QList<Filter>;

// The field order is the wire format: a uint, then a string, inside one structure gives (us).
QDBusArgument &operator<<(QDBusArgument &arg, const FilterRule &r)
{
    arg.beginStructure();
    arg << r.type << r.pattern;
    arg.endStructure();
    return arg;
}
// Filters are only sent here, but qDBusRegisterMetaType needs the reading operator of a type as
// well as the writing one.
const QDBusArgument &operator>>(const QDBusArgument &arg, FilterRule &r)
{
    arg.beginStructure();
    arg >> r.type >> r.pattern;
    arg.endStructure();
    return arg;
}
// Streaming f.rules goes through QtDBus's list operator, which calls the FilterRule operator for
// each element; the result is (sa(us)).
QDBusArgument &operator<<(QDBusArgument &arg, const Filter &f)
{
    arg.beginStructure();
    arg << f.name << f.rules;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, Filter &f)
{
    arg.beginStructure();
    arg >> f.name >> f.rules;
    arg.endStructure();
    return arg;
}

} // namespace

// These macros specialise a Qt template and must stand at global scope, so the unnamed namespace
// is closed before them and reopened after.
Q_DECLARE_METATYPE(FilterRule)
Q_DECLARE_METATYPE(Filter)

namespace {

// Receives the Response signal of one request object.
class ResponseWaiter : public QObject {
    Q_OBJECT
public:
    QEventLoop loop;
    // Empty until the signal arrives, which lets request tell a pending answer from one with code
    // 0.
    std::optional<uint> response;
    QVariantMap results;

public slots:
    // Quitting a loop that is not running yet has no lasting effect, so request checks response
    // before it enters the loop.
    void onResponse(uint code, const QVariantMap &values)
    {
        response = code;
        results = values;
        loop.quit();
    }
};

// Letters and digits only, because the token becomes the last element of a D-Bus object path. The
// random number keeps the paths of separate requests apart.
QString newToken()
{
    return QStringLiteral("quillfen%1").arg(QRandomGenerator::global()->generate());
}

// Calls method with (parentWindow, title, options + a fresh handle_token) and waits for the
// request's answer; the results on success (response 0), else std::nullopt.
std::optional<QVariantMap> request(const QString &method, const QString &parentWindow, const QString &title,
                                   QVariantMap options)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);
    // Subscribe at the request's predictable path before calling, so a quick answer is not lost.
    QString sender = bus.baseService().mid(1);
    // Object path elements may not contain dots. The unique name ":1.42" loses its colon above and
    // becomes "1_42" here, so the path ends in "/request/1_42/" and the token.
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    QString requestPath = kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    ResponseWaiter waiter;
    auto subscribe = [&](const QString &path) {
        return bus.connect(kService, path, kRequest, QStringLiteral("Response"), &waiter,
                           SLOT(onResponse(uint, QVariantMap)));
    };
    subscribe(requestPath);

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call << parentWindow << title << options;
    // This reply carries only the request's object path; what the user chose comes later in the
    // Response signal. The thread is blocked meanwhile, for at most kCallTimeoutMs.
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCWarning(lcPlatform) << "File chooser portal:" << method << reply.errorMessage();
        bus.disconnect(kService, requestPath, kRequest, QStringLiteral("Response"), &waiter,
                       SLOT(onResponse(uint, QVariantMap)));
        return std::nullopt;
    }
    // Portals before version 0.9 chose the path themselves.
    const QString handle = reply.arguments().constFirst().value<QDBusObjectPath>().path();
    // The subscription moves to the path the portal returned, and requestPath with it, so that the
    // disconnect after the wait names the subscription in force.
    if (!handle.isEmpty() && handle != requestPath) {
        bus.disconnect(kService, requestPath, kRequest, QStringLiteral("Response"), &waiter,
                       SLOT(onResponse(uint, QVariantMap)));
        requestPath = handle;
        subscribe(requestPath);
    }
    // Unlike the call, the wait has no time limit, since a user may keep the dialog open for as
    // long as they like.
    if (!waiter.response)
        waiter.loop.exec(QEventLoop::DialogExec);
    bus.disconnect(kService, requestPath, kRequest, QStringLiteral("Response"), &waiter,
                   SLOT(onResponse(uint, QVariantMap)));
    // An empty response means the loop ended without an answer, which counts as a failure just
    // like a nonzero code.
    if (!waiter.response || *waiter.response != 0)
        return std::nullopt;
    return waiter.results;
}

QStringList localPaths(const QVariantMap &results)
{
    QStringList out;
    for (const QString &uri : results.value(QStringLiteral("uris")).toStringList()) {
        const QUrl url(uri);
        if (url.isLocalFile())
            out.append(QDir::cleanPath(url.toLocalFile()));
    }
    return out;
}

} // namespace

namespace FileChooserPortal {

bool available()
{
    // The lambda runs on the first call only, and a false from a missing bus or a timeout is kept
    // just like a true.
    static const bool answer = [] {
        // The switch Qt's own portal support honours, for sessions that must not use it.
        if (qEnvironmentVariableIntValue("QT_NO_XDG_DESKTOP_PORTAL") > 0)
            return false;
        // Inner types come first, because the D-Bus signature of a list or structure is built from
        // those of its elements.
        qDBusRegisterMetaType<FilterRule>();
        qDBusRegisterMetaType<QList<FilterRule>>();
        qDBusRegisterMetaType<Filter>();
        qDBusRegisterMetaType<Filters>();
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return false;
        QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << kInterface << QStringLiteral("version");
        const QDBusMessage reply = bus.call(get, QDBus::Block, kCallTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return false;
        // Properties.Get wraps its value in a variant, hence the two steps. A value that is no
        // number converts to 0 and fails the version test.
        const uint version = reply.arguments().constFirst().value<QDBusVariant>().variant().toUInt();
        qCInfo(lcPlatform) << "File chooser portal version" << version;
        return version >= 3;
    }();
    return answer;
}

std::optional<QStringList> chooseFolders(const QString &parentWindow, const QString &title)
{
    QVariantMap options{{QStringLiteral("modal"), true},
                        {QStringLiteral("multiple"), true},
                        {QStringLiteral("directory"), true},
                        {QStringLiteral("accept_label"), QStringLiteral("Add")}};
    const std::optional<QVariantMap> results = request(QStringLiteral("OpenFile"), parentWindow, title, options);
    if (!results)
        return std::nullopt;
    QStringList paths = localPaths(*results);
    // Happens when no returned URI was local; callers therefore never receive an empty list.
    if (paths.isEmpty())
        return std::nullopt;
    return paths;
}

std::optional<QString> chooseWavDestination(const QString &parentWindow, const QString &title, const QString &folder,
                                            const QString &proposedName)
{
    // The same object serves as the filter list's sole entry and as current_filter, so the two
    // cannot differ.
    const Filter wav{QStringLiteral("WAV audio"), {{0, QStringLiteral("*.wav")}, {1, QStringLiteral("audio/x-wav")}}};
    // Sent as raw bytes, since file names need not be valid Unicode. QByteArray does not count its
    // own terminator, so "/tmp" must grow to five bytes below.
    QByteArray folderBytes = QFile::encodeName(folder);
    folderBytes.append('\0'); // the portal takes a NUL-terminated byte string
    QVariantMap options{{QStringLiteral("modal"), true},
                        {QStringLiteral("current_name"), proposedName},
                        {QStringLiteral("current_folder"), folderBytes},
                        {QStringLiteral("filters"), QVariant::fromValue(Filters{wav})},
                        {QStringLiteral("current_filter"), QVariant::fromValue(wav)},
                        {QStringLiteral("accept_label"), QStringLiteral("Export")}};
    const std::optional<QVariantMap> results = request(QStringLiteral("SaveFile"), parentWindow, title, options);
    if (!results)
        return std::nullopt;
    const QStringList paths = localPaths(*results);
    if (paths.isEmpty())
        return std::nullopt;
    return paths.constFirst();
}

QString activeWindowIdentifier()
{
    // No window has the focus while another application is active; the first visible top-level
    // window then stands in.
    QWindow *window = QGuiApplication::focusWindow();
    if (!window) {
        const QWindowList all = QGuiApplication::topLevelWindows();
        for (QWindow *w : all)
            if (w->isVisible()) {
                window = w;
                break;
            }
    }
    // Wayland identifies parents by an exported xdg-foreign handle, which Qt 6.4 does not offer.
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    // Hexadecimal without a 0x prefix: window id 60817415 gives "x11:3a00007".
    return QStringLiteral("x11:") + QString::number(window->winId(), 16);
}

} // namespace FileChooserPortal

#include "FileChooserPortal.moc"
