// The real quillfen binary as a screen reader meets it: a private D-Bus session with the AT-SPI
// bus started from it, the application with its accessibility bridge always on, and a separate
// AT-SPI client (pyatspi) that lists the tree and follows the keyboard focus while real X key
// events press Tab.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "library/LibraryDocument.h"
#include "support/AccessibilityBus.h"
#include "support/TestSupport.h"

namespace {

QString xdotool(const QStringList &args)
{
    QString out;
    TestSupport::run(QStringLiteral("xdotool"), args, &out, 20000);
    return out.trimmed();
}

QString label(const std::optional<AccessibilityBus::Node> &n)
{
    return n ? n->role + QStringLiteral(" \"") + n->name + QLatin1Char('"') : QStringLiteral("<nothing>");
}

} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT
    QStringList m_sampleNames = {"Airy Pad", "Bass Hit", "Crash Ride"};
    AccessibilityBus m_bus;
    QProcess m_app;

    QList<AccessibilityBus::Node> tree() const { return m_bus.tree(m_app.processId()); }
    bool has(const QList<AccessibilityBus::Node> &nodes, const QString &role, const QString &name) const
    {
        return std::any_of(nodes.begin(), nodes.end(), [&](const AccessibilityBus::Node &n) { return n.showing && n.role == role && n.name == name; });
    }
    // Presses key, then waits for the focus to move on from previous; the focused control after.
    std::optional<AccessibilityBus::Node> press(const QString &key, const std::optional<AccessibilityBus::Node> &previous) const
    {
        xdotool({QStringLiteral("key"), key});
        std::optional<AccessibilityBus::Node> now;
        const auto same = [](const std::optional<AccessibilityBus::Node> &a, const std::optional<AccessibilityBus::Node> &b) {
            return a.has_value() == b.has_value() && (!a || (a->role == b->role && a->name == b->name && a->extents == b->extents));
        };
        QTest::qWaitFor([&] { return !same(now = AccessibilityBus::focusedControl(tree()), previous); }, 10000);
        return now;
    }
    QStringList tabs(int count, std::optional<AccessibilityBus::Node> *focus) const
    {
        QStringList seen;
        for (int i = 0; i < count; ++i) {
            *focus = press(QStringLiteral("Tab"), *focus);
            seen.append(label(*focus));
        }
        return seen;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(TestSupport::haveProgram(QStringLiteral("xdotool")));
        const QString home = TestSupport::isolateHome();
        const QString samples = home + "/Field Kit";
        QVERIFY(QDir().mkpath(samples));
        QList<Sound> sounds;
        for (const QString &n : m_sampleNames) {
            const QString path = samples + "/" + n + ".wav";
            QVERIFY(TestSupport::writeWav(path, TestSupport::sine(220, 22050, 22050), 1, 22050));
            sounds.append(Sound(path));
        }
        const QString doc = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Vexabin/library.json";
        QVERIFY(TestSupport::writeFile(doc, *LibraryDocument::encode({samples.toUtf8()}, sounds)));
        const Result<> bus = m_bus.start();
        QVERIFY2(bus, qPrintable(bus.error()));
    }

    void cleanupTestCase()
    {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.terminate();
            if (!m_app.waitForFinished(10000)) {
                m_app.kill();
                m_app.waitForFinished();
            }
        }
    }

    // Every control is on the bus with its role and name, and Tab visits them in reading order.
    void namesAndTabOrderOnTheBus()
    {
        QProcessEnvironment env = m_bus.environment();
#if defined(__SANITIZE_ADDRESS__)
        // The GL driver's allocations at exit (see tests/end-to-end/tst_e2e.cpp).
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
#endif
        m_app.setProcessEnvironment(env);
        m_app.setProcessChannelMode(QProcess::ForwardedChannels);
        m_app.start(QStringLiteral(QUILLFEN_BINARY_DIR "/src/quillfen"));
        QVERIFY(m_app.waitForStarted(10000));
        // On the bus with its samples listed: the library has loaded.
        QVERIFY2(QTest::qWaitFor([&] { return has(tree(), "push button", m_sampleNames.last()) || m_app.state() == QProcess::NotRunning; }, 120000)
                     && m_app.state() == QProcess::Running,
                 qPrintable(AccessibilityBus::describe(tree())));
        // The window has the keyboard.
        QString id;
        QVERIFY(QTest::qWaitFor([&] {
            id = xdotool({"search", "--all", "--onlyvisible", "--pid", QString::number(m_app.processId()), "--name", "^Quillfen$"}).split('\n').last();
            return id.toUInt() != 0;
        }, 60000));
        xdotool({"windowfocus", "--sync", id});

        std::optional<AccessibilityBus::Node> focus = AccessibilityBus::focusedControl(tree());
        const QStringList before = tabs(12, &focus);
        // Down selects the first sample (the focus stays); the preview shows it.
        xdotool({"key", "Down"});
        QVERIFY(QTest::qWaitFor([&] { return has(tree(), "slider", "Playback position"); }, 30000));
        const QList<AccessibilityBus::Node> nodes = tree();
        const QStringList after = tabs(11, &focus);

        // Qt 6.4 gives every control its type's role whatever Accessible.role says: the tabs, the
        // switch's segments and the list's rows are buttons, each named by what it shows.
        const QList<QPair<QString, QString>> expected = {
            {"push button", "Customize"}, {"push button", "Add folder"}, {"push button", "Library"},
            {"push button", "New tab (Ctrl+T)"}, {"push button", "Rescan folders"}, {"push button", "All"},
            {"push button", "Favorites"}, {"push button", "Search samples"}, {"list", "Samples"},
            {"push button", "Airy Pad"}, {"push button", "Bass Hit"}, {"push button", "Crash Ride"},
            {"push button", "Add to favorites"}, {"push button", "Play"}, {"slider", "Playback position"},
            {"slider", "Preview volume"}, {"check box", "Match loudness"},
            {"slider", "Trim start"}, {"slider", "Trim end"}, {"push button", "Drag trimmed WAV"},
            {"push button", "Export WAV"}, {"text", "Tags"}, {"push button", "Save"},
        };
        for (const auto &[role, name] : expected)
            QVERIFY2(has(nodes, role, name), qPrintable(QStringLiteral("no %1 \"%2\" in: %3").arg(role, name, AccessibilityBus::describe(nodes))));
        // No control without a name.
        static const QStringList controls = {"push button", "page tab", "slider", "list item", "list", "text", "combo box", "check box"};
        for (const AccessibilityBus::Node &n : nodes)
            QVERIFY2(!controls.contains(n.role) || !n.showing || !n.name.isEmpty(), qPrintable("unnamed " + n.role));

        // Header, tabs, sidebar, the browser's controls; then the list (its selected row has the
        // focus), the preview's controls top to bottom and the tag field.
        QCOMPARE(before, (QStringList{"push button \"Customize\"", "push button \"Add folder\"", "push button \"Library\"",
                                      "push button \"New tab (Ctrl+T)\"", "push button \"Library\"", "push button \"Duplicates\"",
                                      "push button \"Field Kit\"", "check box \"Auto-play\"", "push button \"Rescan folders\"",
                                      "push button \"All\"", "push button \"Favorites\"", "push button \"Search samples\""}));
        QCOMPARE(after, (QStringList{"push button \"Airy Pad\"", "push button \"Similar\"", "push button \"Add to favorites\"", "push button \"Play\"",
                                     "slider \"Playback position\"", "slider \"Preview volume\"", "check box \"Match loudness\"",
                                     "slider \"Trim start\"", "slider \"Trim end\"", "push button \"Export WAV\"", "text \"Tags\""}));
    }
};

QTEST_GUILESS_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
