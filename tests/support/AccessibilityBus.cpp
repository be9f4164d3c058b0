#include "support/AccessibilityBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

AccessibilityBus::~AccessibilityBus()
{
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    // at-spi-bus-launcher, started from this bus, ends with it and takes its own bus along.
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(5000)) {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
}

Result<> AccessibilityBus::start()
{
    // Without a display: the launcher would otherwise also publish the bus on the X root window,
    // where it outlives this test for every later program on the display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_daemon.setProcessEnvironment(env);
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(10000))
        return Failure(QStringLiteral("dbus-daemon did not start"));
    if (!QTest::qWaitFor([&] { return m_daemon.canReadLine() || m_daemon.state() == QProcess::NotRunning; }, 20000)
        || !m_daemon.canReadLine())
        return Failure(QStringLiteral("dbus-daemon printed no address"));
    m_sessionAddress = QString::fromUtf8(m_daemon.readLine()).trimmed();
    // Asking for the accessibility bus starts it (org.a11y.Bus is activated from the session).
    const QString name = QStringLiteral("a11y-probe-") + QString::number(m_daemon.processId());
    QDBusConnection session = QDBusConnection::connectToBus(m_sessionAddress, name);
    const QDBusReply<QString> reply = session.call(
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
                                       QStringLiteral("GetAddress")), QDBus::Block, 30000);
    QDBusConnection::disconnectFromBus(name);
    if (!reply.isValid() || reply.value().isEmpty())
        return Failure(QStringLiteral("no accessibility bus (at-spi2-core, scripts/install-deps): ") + reply.error().message());
    return {};
}

QProcessEnvironment AccessibilityBus::environment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_sessionAddress);
    // Found through the session bus (org.a11y.Bus), as on a desktop.
    base.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    base.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    base.remove(QStringLiteral("NO_AT_BRIDGE"));
    return base;
}

QList<AccessibilityBus::Node> AccessibilityBus::tree(qint64 pid) const
{
    QProcess reader;
    // Without a display: the client would look for the bus on the X root window first, where
    // another session's may be published.
    QProcessEnvironment env = environment();
    env.remove(QStringLiteral("DISPLAY"));
    reader.setProcessEnvironment(env);
    reader.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(QUILLFEN_SOURCE_DIR "/tests/support/atspi_tree.py"), QString::number(pid)});
    if (!reader.waitForFinished(60000) || reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
        qWarning("atspi_tree.py: %s", reader.readAllStandardError().constData());
        return {};
    }
    QList<Node> out;
    for (const QJsonValue &v : QJsonDocument::fromJson(reader.readAllStandardOutput()).array()) {
        const QJsonObject o = v.toObject();
        out.append({o.value(QLatin1String("role")).toString(), o.value(QLatin1String("name")).toString(), o.value(QLatin1String("depth")).toInt(),
                    QRect(o.value(QLatin1String("x")).toInt(), o.value(QLatin1String("y")).toInt(), o.value(QLatin1String("width")).toInt(),
                          o.value(QLatin1String("height")).toInt()),
                    o.value(QLatin1String("showing")).toBool(), o.value(QLatin1String("focused")).toBool(),
                    o.value(QLatin1String("active")).toBool(), o.value(QLatin1String("text")).toString(),
                    o.contains(QLatin1String("value")) ? std::optional<double>(o.value(QLatin1String("value")).toDouble()) : std::nullopt,
                    o.value(QLatin1String("selected")).toBool()});
    }
    return out;
}

QList<AccessibilityBus::Node> AccessibilityBus::waitForTree(qint64 pid, const std::function<bool(const QList<Node> &)> &ready,
                                                            int timeoutMs) const
{
    QList<Node> last;
    (void)QTest::qWaitFor([&] { return ready(last = tree(pid)); }, timeoutMs);
    return last;
}

std::optional<AccessibilityBus::Node> AccessibilityBus::find(const QList<Node> &tree, const QString &role, const QString &name)
{
    std::optional<Node> found;
    for (const Node &n : tree)
        if (n.showing && n.role == role && n.name == name)
            found = n;
    return found;
}

std::optional<AccessibilityBus::Node> AccessibilityBus::waitFor(qint64 pid, const QString &role, const QString &name, int timeoutMs) const
{
    std::optional<Node> found;
    QTest::qWaitFor([&] {
        for (const Node &n : tree(pid))
            if (n.showing && n.role == role && n.name == name && !n.extents.isEmpty())
                found = n;
        return found.has_value();
    }, timeoutMs);
    return found;
}

std::optional<AccessibilityBus::Node> AccessibilityBus::focusedControl(const QList<Node> &tree)
{
    static const QStringList containers = {QStringLiteral("application"), QStringLiteral("frame"), QStringLiteral("window"),
                                           QStringLiteral("filler"), QStringLiteral("panel")};
    std::optional<Node> last;
    for (const Node &n : tree)
        if (n.focused && !containers.contains(n.role))
            last = n;
    return last;
}

QString AccessibilityBus::describe(const QList<Node> &tree)
{
    QStringList parts;
    for (const Node &n : tree) {
        QString part = QStringLiteral("%1 \"%2\"").arg(n.role, n.name);
        if (!n.text.isEmpty())
            part += QStringLiteral(" holding \"%1\"").arg(n.text);
        if (n.value)
            part += QStringLiteral(" at %1").arg(*n.value);
        if (!n.showing)
            part += QStringLiteral(" (hidden)");
        parts.append(part);
    }
    return parts.join(QStringLiteral(", "));
}
