// Where the session has a desktop portal, "Add folder" and "Export WAV" in the real window open
// the portal's file chooser (xdg-desktop-portal with its GTK backend, on a private session bus),
// and what the user picks there with the real pointer and keyboard (xdotool, XTEST) is what the
// library adds or writes: two folders chosen with a click and a Ctrl+click, a save name without
// an extension still gives a .wav. Each input waits for the dialog to show what the last one
// did, read from its accessibility tree as a screen reader reads it.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "audio/AudioPreview.h"
#include "library/SoundLibrary.h"
#include "platform/FileChooserPortal.h"
#include "support/AccessibilityBus.h"
#include "support/TestSupport.h"
#include "support/XInputScript.h"
#include "UiHarness.h"

Q_IMPORT_QML_PLUGIN(QuillfenPlugin)

using Node = AccessibilityBus::Node;
using Tree = QList<Node>;

class PortalChooserTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void addFolderTakesTheFoldersPickedInThePortal();
    void exportWritesTheWavNamedInThePortal();

private:
    void open(bool filled)
    {
        QVERIFY(w.open(filled ? QStringList{QFileInfo(m_soundPath).path()} : QStringList(), filled ? QList<Sound>{Sound(m_soundPath)} : QList<Sound>()));
    }
    // Reads the tree of the portal's GTK backend; whether ready holds for it. The tree read last
    // stays in m_dialog, for the next step to aim at.
    bool dialogShows(const std::function<bool(const Tree &)> &ready);
    // The pointer moved to the middle of the named showing object of the tree read last, then
    // these xdotool commands there (no arguments while there is no such object).
    std::function<QStringList()> at(const QString &role, const QString &name, const QStringList &then) const;
    // The list shows these entries, where the read before showed them: the folder has been read
    // (its rows come in as they are found, and a row found later moves the others).
    bool settled(const Tree &tree, const QStringList &cells)
    {
        QList<QRect> places;
        for (const QString &c : cells) {
            const auto n = AccessibilityBus::find(tree, QStringLiteral("table cell"), c);
            places.append(n ? n->extents : QRect());
        }
        const bool same = !places.contains(QRect()) && places == m_places;
        m_places = places;
        return same;
    }
    static bool selected(const Tree &tree, const QString &cell)
    {
        const auto n = AccessibilityBus::find(tree, QStringLiteral("table cell"), cell);
        return n && n->selected;
    }
    // Clicks the button; the script answers the portal's dialog titled title while the window
    // waits for the portal. A dialog the script leaves open is cancelled, so that the wait ends.
    void clickAndAnswer(QQuickItem *button, const QString &title, XInputScript &script);

    QString m_home;
    QString m_soundPath;
    AccessibilityBus m_a11y;
    Tree m_dialog;
    QList<QRect> m_places;
    UiHarness::MainWindow w;
};

void PortalChooserTest::initTestCase()
{
    m_home = TestSupport::isolateHome();
    m_soundPath = UiHarness::writeChooserFolders(m_home);
    QVERIFY(!m_soundPath.isEmpty());

    // A session bus of our own with its accessibility bus, from which the portal and its GTK
    // backend are started on demand: on this display, for the GNOME desktop (which the GTK
    // backend serves), on that accessibility bus.
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    const Result<> started = m_a11y.start();
    QVERIFY2(started, qPrintable(started.error()));
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_a11y.environment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).toUtf8());
    QDBusConnection session = QDBusConnection::sessionBus();
    const QDBusReply<QString> a11yAddress = session.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
    QVERIFY2(a11yAddress.isValid(), qPrintable(a11yAddress.error().message()));
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusMessage update = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                         QStringLiteral("org.freedesktop.DBus"), QStringLiteral("UpdateActivationEnvironment"));
    update << QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY")},
                                                         {QStringLiteral("AT_SPI_BUS_ADDRESS"), a11yAddress.value()}});
    const QDBusMessage updated = session.call(update);
    QVERIFY2(updated.type() == QDBusMessage::ReplyMessage, qPrintable(updated.errorMessage()));
    QVERIFY2(FileChooserPortal::available(), "no file chooser portal (xdg-desktop-portal-gtk, scripts/install-deps)");
}

void PortalChooserTest::cleanup()
{
    w.close();
}

bool PortalChooserTest::dialogShows(const std::function<bool(const Tree &)> &ready)
{
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.freedesktop.impl.portal.desktop.gtk"));
    m_dialog = pid.isValid() ? m_a11y.tree(pid.value()) : Tree();
    return ready(m_dialog);
}

std::function<QStringList()> PortalChooserTest::at(const QString &role, const QString &name, const QStringList &then) const
{
    return [=, this] {
        const auto n = AccessibilityBus::find(m_dialog, role, name);
        if (!n || n->extents.isEmpty())
            return QStringList();
        return XInputScript::moveTo(n->centre()) + then;
    };
}

void PortalChooserTest::clickAndAnswer(QQuickItem *button, const QString &title, XInputScript &script)
{
    QVERIFY(button);
    script.finally({QStringLiteral("keyup"), QStringLiteral("ctrl")}).finally({QStringLiteral("mouseup"), QStringLiteral("1")});
    connect(&script, &XInputScript::done, this, [&] {
        if (!script.succeeded())
            QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$'),
                                                          QStringLiteral("windowfocus"), QStringLiteral("key"), QStringLiteral("Escape")});
    });
    script.start(30000);
    // Returns once the portal has answered.
    w.click(button);
    QTRY_VERIFY_WITH_TIMEOUT(script.finished(), 120000);
    QVERIFY2(script.succeeded(), qPrintable(script.failure() + QStringLiteral("\nthe dialog: ") + AccessibilityBus::describe(m_dialog)));
}

void PortalChooserTest::addFolderTakesTheFoldersPickedInThePortal()
{
    open(false);
    if (QTest::currentTestFailed())
        return;
    // Home, a double-click into "samples", a click on Alpha, a Ctrl+click on Gamma, Add.
    const QString chooser = QStringLiteral("file chooser"), cell = QStringLiteral("table cell");
    XInputScript script;
    script.then({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"), QStringLiteral("^Add folder$"),
                 QStringLiteral("windowfocus"), QStringLiteral("--sync")},
                [&] { return dialogShows([&](const Tree &t) { return AccessibilityBus::find(t, chooser, "Add folder") && AccessibilityBus::focusedControl(t); }); },
                QStringLiteral("the dialog to take the keyboard"))
        .then({QStringLiteral("key"), QStringLiteral("alt+Home")},
              [&] { return dialogShows([&](const Tree &t) { return settled(t, {"exports", "library", "samples"}); }); },
              QStringLiteral("the home folder's list"))
        .thenWith(at(cell, "samples", {QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}),
                  [&] { return dialogShows([&](const Tree &t) { return settled(t, {"Alpha", "Beta", "Gamma"}); }); },
                  QStringLiteral("the list of samples"))
        .thenWith(at(cell, "Alpha", {QStringLiteral("click"), QStringLiteral("1")}),
                  [&] { return dialogShows([&](const Tree &t) { return selected(t, "Alpha"); }); }, QStringLiteral("Alpha chosen"))
        .thenWith(at(cell, "Gamma", {QStringLiteral("keydown"), QStringLiteral("ctrl"), QStringLiteral("click"), QStringLiteral("1"),
                                     QStringLiteral("keyup"), QStringLiteral("ctrl")}),
                  [&] { return dialogShows([&](const Tree &t) { return selected(t, "Alpha") && selected(t, "Gamma") && !selected(t, "Beta"); }); },
                  QStringLiteral("Alpha and Gamma chosen"))
        .thenWith(at(QStringLiteral("push button"), "Add", {QStringLiteral("click"), QStringLiteral("1")}),
                  [&] { return dialogShows([&](const Tree &t) { return !AccessibilityBus::find(t, chooser, "Add folder"); }); },
                  QStringLiteral("the dialog to close"));
    clickAndAnswer(w.visibleItem("addFolderButton"), QStringLiteral("Add folder"), script);
    QTRY_COMPARE_WITH_TIMEOUT(w.library->folders(), (QStringList{m_home + "/samples/Alpha", m_home + "/samples/Gamma"}), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(w.library->soundCount(), 2, 20000);
}

void PortalChooserTest::exportWritesTheWavNamedInThePortal()
{
    open(true);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(w.showSelected(m_soundPath));
    QVERIFY(w.library->preview()->duration() > 2);
    const QString target = m_home + "/exports/My Kick";
    // The name field has the keyboard; its text replaced by the path typed, then Return.
    auto nameField = [](const Tree &t) {
        const auto f = AccessibilityBus::focusedControl(t);
        return f && f->role == "text" ? f : std::nullopt;
    };
    XInputScript script;
    script.then({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"), QStringLiteral("^Export WAV$"),
                 QStringLiteral("windowfocus"), QStringLiteral("--sync")},
                [&] { return dialogShows([&](const Tree &t) { return nameField(t).has_value(); }); }, QStringLiteral("the name field to take the keyboard"))
        .then({QStringLiteral("key"), QStringLiteral("ctrl+a")})
        .then({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), target},
              [&] { return dialogShows([&](const Tree &t) { const auto f = nameField(t); return f && f->text == target; }); },
              QStringLiteral("the name typed"))
        .then({QStringLiteral("key"), QStringLiteral("Return")},
              [&] { return dialogShows([&](const Tree &t) { return !AccessibilityBus::find(t, QStringLiteral("file chooser"), "Export WAV"); }); },
              QStringLiteral("the dialog to close"));
    clickAndAnswer(w.visibleItem("exportButton"), QStringLiteral("Export WAV"), script);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(target + ".wav").size() > 44, 15000);
    QVERIFY(!QFileInfo::exists(target));
    QTRY_COMPARE(w.library->message(), QStringLiteral("WAV exported successfully."));
}

QTEST_MAIN(PortalChooserTest)
#include "tst_portal_chooser.moc"
