// The real main window (qrc:/Quillfen/Main.qml) on a library loaded from a generated document
// in a private home, driven with real mouse and key events under xcb.

#include <QAbstractItemModel>
#include <QDir>
#include <QPointer>
#include <QFile>
#include <QGuiApplication>
#include <QStyleHints>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "support/DropTargetProcess.h"
#include "support/TestSupport.h"
#include "support/XInputScript.h"
#include "library/LibraryDocument.h"
#include "library/SoundLibrary.h"
#include "platform/AppPaths.h"
#include "ui/MotionPreference.h"

Q_IMPORT_QML_PLUGIN(QuillfenPlugin)

namespace {

QColor faded(QColor c, double opacity)
{
    c.setAlphaF(c.alphaF() * opacity);
    return c;
}
const QColor kMint = QColor::fromRgbF(0.38f, 0.92f, 0.78f);
const QColor kCustomAccent = QColor::fromRgbF(0.9f, 0.3f, 0.2f);

bool sameColor(const QColor &a, const QColor &b)
{
    return qAbs(a.redF() - b.redF()) < 0.01 && qAbs(a.greenF() - b.greenF()) < 0.01
        && qAbs(a.blueF() - b.blueF()) < 0.01 && qAbs(a.alphaF() - b.alphaF()) < 0.01;
}

void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &out)
{
    if (item->objectName() == name)
        out.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, name, out);
}

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void opensAtDefaultSizeWithMinimum();
    void emptyStates_data();
    void emptyStates();
    void scanningDisablesAddAndRescan();
    void closeButtonsFromTwoTabs();
    void favoritesSwitch();
    void alertClearsMessage();
    void accentFollowsAppearanceButNotWindowDecorations();
    void rowClickEndsEditingThenSelects();
    void heldArrowKeepsOnePreviewPanel();
    void removeFolderFromContextMenu();
    void offlineFolderAndItsRowsAreDimmed();
    void folderDroppedFromAnotherProgram_data();
    void folderDroppedFromAnotherProgram();
    void glassButtonMotion();
    void screenshot();

private:
    enum Fixture { Empty, Filled };
    void open(Fixture fixture);
    // The window's root item: the content and the popup overlay.
    QQuickItem *root() const
    {
        QQuickItem *content = m_window->contentItem();
        return content->parentItem() ? content->parentItem() : content;
    }
    QList<QQuickItem *> items(const QString &name) const;
    QQuickItem *item(const QString &name) const;
    QQuickItem *visibleItem(const QString &name) const;
    void click(QQuickItem *target, Qt::MouseButton button = Qt::LeftButton);
    QObject *store(const char *name) const { return m_window->property(name).value<QObject *>(); }

    QString m_home;
    QStringList m_folders;
    QList<Sound> m_sounds;
    SoundLibrary *m_library = nullptr;
    QQmlApplicationEngine *m_engine = nullptr;
    QQuickWindow *m_window = nullptr;
};

void MainWindowTest::initTestCase()
{
    m_home = TestSupport::isolateHome();
    // Two folders of real WAV files (rescans find them); three of the seven are favourites.
    const QStringList names[2] = {{"Kick 01", "Kick 02", "Snare Tight", "Hat Open"}, {"Pad Warm", "Pad Airy", "Drone Low"}};
    const char *folderNames[2] = {"Drums", "Pads"};
    for (int f = 0; f < 2; ++f) {
        const QString dir = m_home + "/samples/" + folderNames[f];
        QVERIFY(QDir().mkpath(dir));
        m_folders.append(dir);
        for (const QString &n : names[f]) {
            const QString path = dir + "/" + n + ".wav";
            QVERIFY(TestSupport::writeWav(path, TestSupport::sine(220, 22050, 2205), 1, 22050));
            Sound s(path);
            s.favorite = n.startsWith("Kick") || n == "Pad Airy";
            m_sounds.append(s);
        }
    }
}

void MainWindowTest::open(Fixture fixture)
{
    const QString docDir = AppPaths::applicationSupportDirectory() + "/Vexabin";
    QVERIFY(QDir().mkpath(docDir));
    QList<QByteArray> bookmarks;
    QList<Sound> sounds;
    if (fixture == Filled) {
        for (const QString &f : m_folders)
            bookmarks.append(f.toUtf8());
        sounds = m_sounds;
    }
    const auto bytes = LibraryDocument::encode(bookmarks, sounds);
    QVERIFY(bytes);
    QFile doc(docDir + "/library.json");
    QVERIFY(doc.open(QIODevice::WriteOnly | QIODevice::Truncate));
    doc.write(*bytes);
    doc.close();

    m_library = new SoundLibrary;
    SoundLibrary::setShared(m_library);
    QCOMPARE(m_library->soundCount(), int(sounds.size()));
    m_engine = new QQmlApplicationEngine;
    m_engine->load(QUrl(QStringLiteral("qrc:/Quillfen/Main.qml")));
    QVERIFY(!m_engine->rootObjects().isEmpty());
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
}

void MainWindowTest::cleanup()
{
    delete m_engine;
    m_engine = nullptr;
    m_window = nullptr;
    // Let queued saves of this library finish before the next test rewrites the document.
    Jobs::saveQueue()->waitForDone();
    QCoreApplication::processEvents();
    delete m_library;
    m_library = nullptr;
}

QList<QQuickItem *> MainWindowTest::items(const QString &name) const
{
    QList<QQuickItem *> out;
    collect(root(), name, out);
    return out;
}

QQuickItem *MainWindowTest::item(const QString &name) const
{
    const auto all = items(name);
    return all.isEmpty() ? nullptr : all.first();
}

QQuickItem *MainWindowTest::visibleItem(const QString &name) const
{
    for (QQuickItem *i : items(name))
        if (i->isVisible())
            return i;
    return nullptr;
}

void MainWindowTest::click(QQuickItem *target, Qt::MouseButton button)
{
    QVERIFY(target);
    const QPoint p = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    QTest::mouseMove(m_window, p);
    // Let a tooltip of the previously hovered control fade out; it would take the press.
    QTest::qWait(150);
    // Successive clicks of a test on different buttons are separate clicks, never a double click.
    QTest::mouseClick(m_window, button, {}, p, QGuiApplication::styleHints()->mouseDoubleClickInterval() + 1);
}

void MainWindowTest::opensAtDefaultSizeWithMinimum()
{
    open(Empty);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_window->size(), QSize(1120, 720));
    QCOMPARE(m_window->minimumSize(), QSize(760, 480));
    QCOMPARE(m_window->title(), QStringLiteral("Quillfen"));
}

void MainWindowTest::emptyStates_data()
{
    QTest::addColumn<int>("fixture");
    QTest::addColumn<bool>("favoritesOnly");
    QTest::addColumn<QString>("listText");   // empty: the list shows rows
    QTest::addColumn<bool>("noFoldersShown");
    QTest::addColumn<QString>("count");
    QTest::addColumn<bool>("rescanEnabled");

    QTest::newRow("no folders") << int(Empty) << false << "Add a folder to get started." << true << "0 samples" << false;
    QTest::newRow("no folders, favourites") << int(Empty) << true << "Add a folder to get started." << true << "0 samples" << false;
    QTest::newRow("filled") << int(Filled) << false << QString() << false << "7 samples" << true;
    QTest::newRow("filled, favourites") << int(Filled) << true << QString() << false << "3 samples" << true;
}

void MainWindowTest::emptyStates()
{
    QFETCH(int, fixture);
    QFETCH(bool, favoritesOnly);
    QFETCH(QString, listText);
    QFETCH(bool, noFoldersShown);
    QFETCH(QString, count);
    QFETCH(bool, rescanEnabled);

    open(Fixture(fixture));
    m_library->setFavoritesOnly(favoritesOnly);
    QTRY_COMPARE(item("sampleCount")->property("text").toString(), count);

    QQuickItem *emptyText = item("emptyListText");
    QVERIFY(emptyText);
    QTRY_COMPARE(emptyText->isVisible(), !listText.isEmpty());
    if (!listText.isEmpty())
        QCOMPARE(emptyText->property("text").toString(), listText);
    else
        QTRY_VERIFY(visibleItem("iconTile") != nullptr); // rows are drawn
    QCOMPARE(item("noFoldersText")->isVisible(), noFoldersShown);
    QCOMPARE(items("folderItem").size(), noFoldersShown ? 0 : 2);
    QCOMPARE(item("rescanButton")->isEnabled(), rescanEnabled);
    QVERIFY(item("addFolderButton")->isEnabled());
    QVERIFY(!item("scanSpinner")->isVisible());
    QVERIFY(item("emptyPreview") && item("emptyPreview")->isVisible());

    // Favourites that leave nothing while folders exist.
    if (fixture == Filled) {
        m_library->setFolderFilter(m_folders.at(1));
        m_library->setFavoritesOnly(true);
        m_library->setSearch(QStringLiteral("Drone"));
        QTRY_VERIFY(emptyText->isVisible());
        QCOMPARE(emptyText->property("text").toString(), QStringLiteral("No matching samples."));
        QCOMPARE(item("sampleCount")->property("text").toString(), QStringLiteral("0 samples"));
    }
}

void MainWindowTest::scanningDisablesAddAndRescan()
{
    open(Filled);
    if (QTest::currentTestFailed())
        return;
    QQuickItem *add = item("addFolderButton");
    QQuickItem *rescan = item("rescanButton");
    QVERIFY(add->isEnabled() && rescan->isEnabled());
    // The controls as the scan starts: a scan of seven files can be over within the click's own
    // turn of the event loop.
    QQuickItem *spinner = item("scanSpinner");
    bool started = false, addDuring = true, rescanDuring = true, spinnerDuring = false;
    QObject watch;
    connect(m_library, &SoundLibrary::scanningChanged, &watch, [&] {
        if (!m_library->scanning() || started)
            return;
        started = true;
        addDuring = add->isEnabled();
        rescanDuring = rescan->isEnabled();
        spinnerDuring = spinner->isVisible();
    });
    click(rescan);
    QTRY_VERIFY(started);
    QVERIFY(!addDuring);
    QVERIFY(!rescanDuring);
    QVERIFY(spinnerDuring);
    QTRY_VERIFY_WITH_TIMEOUT(!m_library->scanning(), 20000);
    QVERIFY(add->isEnabled());
    QVERIFY(rescan->isEnabled());
    QVERIFY(!item("scanSpinner")->isVisible());
    QCOMPARE(m_library->soundCount(), 7);
}

void MainWindowTest::closeButtonsFromTwoTabs()
{
    open(Filled);
    if (QTest::currentTestFailed())
        return;
    auto titles = [this] {
        QStringList t;
        for (QQuickItem *chip : items("tabChip"))
            t.append(chip->property("title").toString());
        return t;
    };
    // Chips fade in and slide; click them once they have settled side by side.
    auto settled = [this] {
        const QList<QQuickItem *> chips = items("tabChip");
        for (int i = 0; i < chips.size(); ++i) {
            if (chips.at(i)->opacity() < 1.0)
                return false;
            if (i > 0 && qAbs(chips.at(i)->x() - (chips.at(i - 1)->x() + chips.at(i - 1)->width() + 5)) > 0.5)
                return false;
        }
        return true;
    };
    auto visibleCloseButtons = [this] {
        int n = 0;
        for (QQuickItem *b : items("tabCloseButton"))
            n += b->isVisible();
        return n;
    };
    QCOMPARE(titles(), QStringList{"Library"});
    QCOMPARE(visibleCloseButtons(), 0);

    click(item("newTabButton"));
    QTRY_COMPARE(titles(), (QStringList{"Library", "Tab 2"}));
    QCOMPARE(visibleCloseButtons(), 2);

    QTest::keyClick(m_window, Qt::Key_T, Qt::ControlModifier);
    QTRY_COMPARE(titles(), (QStringList{"Library", "Tab 2", "Tab 3"}));
    QCOMPARE(visibleCloseButtons(), 3);
    QTRY_VERIFY(settled());
    QObject *tabs = store("workspaceTabs");
    QCOMPARE(tabs->property("count").toInt(), 3);

    auto closeButtonOf = [this](const QString &title) -> QQuickItem * {
        for (QQuickItem *b : items("tabCloseButton"))
            if (b->parentItem()->parentItem()->property("title").toString() == title)
                return b;
        return nullptr;
    };
    // Close the active Tab 3, then Tab 2: one tab left, no close button.
    click(closeButtonOf("Tab 3"));
    QTRY_COMPARE(titles(), (QStringList{"Library", "Tab 2"}));
    const auto *tabRows = qobject_cast<QAbstractItemModel *>(tabs->property("tabs").value<QObject *>());
    QCOMPARE(tabs->property("active").toString(), TestSupport::modelRows(tabRows).value(1).value("tabId").toString());
    QTRY_VERIFY(settled());
    click(closeButtonOf("Tab 2"));
    QTRY_COMPARE(titles(), QStringList{"Library"});
    QTRY_COMPARE(visibleCloseButtons(), 0);
}

void MainWindowTest::favoritesSwitch()
{
    open(Filled);
    if (QTest::currentTestFailed())
        return;
    QQuickItem *highlight = item("activeTab");
    QQuickItem *all = item("allSegment");
    QQuickItem *favorites = item("favoritesSegment");
    QVERIFY(highlight && all && favorites);
    QCOMPARE(highlight->x(), all->x());

    click(favorites);
    QVERIFY(m_library->favoritesOnly());
    QCOMPARE(m_library->visibleCount(), 3); // the list changes at once
    QTRY_COMPARE(highlight->x(), favorites->x());
    QTRY_COMPARE(item("sampleCount")->property("text").toString(), QStringLiteral("3 samples"));
    // Only favourites are listed, each with its star.
    QTRY_COMPARE(items("favoriteStar").size() > 0, true);
    int shownStars = 0;
    for (QQuickItem *s : items("favoriteStar"))
        shownStars += s->isVisible();
    QCOMPARE(shownStars, 3);

    click(favorites); // the active segment again: nothing visible changes
    QVERIFY(m_library->favoritesOnly());
    QCOMPARE(m_library->visibleCount(), 3);

    click(all);
    QVERIFY(!m_library->favoritesOnly());
    QTRY_COMPARE(highlight->x(), all->x());
    QCOMPARE(m_library->visibleCount(), 7);
}

void MainWindowTest::alertClearsMessage()
{
    open(Empty);
    if (QTest::currentTestFailed())
        return;
    QObject *alert = m_window->findChild<QObject *>(QStringLiteral("messageAlert"));
    QVERIFY(alert);
    QVERIFY(!alert->property("visible").toBool());

    for (int round = 0; round < 2; ++round) {
        m_library->setMessage(QStringLiteral("Could not read folder %1.").arg(round));
        QTRY_VERIFY(alert->property("opened").toBool());
        QQuickItem *alertText = item("messageText");
        QVERIFY(alertText);
        QCOMPARE(alert->property("title").toString(), QStringLiteral("Quillfen"));
        QCOMPARE(alertText->property("text").toString(), QStringLiteral("Could not read folder %1.").arg(round));
        // The OK button of the dialog's box.
        QQuickItem *ok = nullptr;
        QList<QQuickItem *> stack{root()};
        while (!stack.isEmpty() && !ok) {
            QQuickItem *i = stack.takeLast();
            if (i->isVisible() && i->inherits("QQuickAbstractButton") && i->property("text").toString() == QLatin1String("OK"))
                ok = i;
            stack.append(i->childItems());
        }
        QVERIFY(ok);
        click(ok);
        QTRY_COMPARE(m_library->message(), QString());
        QTRY_VERIFY(!alert->property("visible").toBool());
    }

    // Escape dismisses it too, and also clears the message.
    m_library->setMessage(QStringLiteral("WAV exported successfully."));
    QTRY_VERIFY(alert->property("opened").toBool());
    QTest::keyClick(m_window, Qt::Key_Escape);
    QTRY_COMPARE(m_library->message(), QString());
}

void MainWindowTest::accentFollowsAppearanceButNotWindowDecorations()
{
    open(Filled);
    if (QTest::currentTestFailed())
        return;
    QObject *appearance = store("appearance");
    QVERIFY(appearance);
    QVERIFY(QMetaObject::invokeMethod(appearance, "setColor", Q_ARG(QColor, kCustomAccent)));
    QTRY_VERIFY(sameColor(m_window->property("accent").value<QColor>(), kCustomAccent));

    // Contained views follow the accent.
    QQuickItem *fill = nullptr;
    for (QQuickItem *f : items("prominentFill"))
        if (f->isVisible())
            fill = f;
    QVERIFY(fill);
    QVERIFY(sameColor(fill->property("color").value<QColor>(), faded(kCustomAccent, 0.86)));

    // The window's own decorations keep the default mint.
    QQuickItem *logo = item("logoTile");
    QVERIFY(sameColor(logo->property("endColor").value<QColor>(), faded(kMint, 0.45)));
    QVERIFY(sameColor(item("windowBackground")->property("bottomGlowColor").value<QColor>(), faded(kMint, 0.1)));
    QQuickItem *libraryItem = item("libraryItem");
    QVERIFY(libraryItem->property("active").toBool());
    QVERIFY(sameColor(libraryItem->property("textColor").value<QColor>(), kMint));
    QVERIFY(sameColor(libraryItem->property("fillColor").value<QColor>(), faded(kMint, 0.13)));
    QVERIFY(sameColor(item("emptyPreviewIcon")->property("color").value<QColor>(), kMint));

    // A selected row carries the accent; an active folder item stays mint.
    m_library->setFolderFilter(m_folders.at(0));
    m_library->select(m_sounds.at(0).path);
    QTRY_VERIFY(visibleItem("iconTile"));
    QQuickItem *selectedTile = nullptr;
    for (QQuickItem *tile : items("iconTile")) {
        QQuickItem *row = tile->parentItem()->parentItem();
        if (row->property("selected").toBool())
            selectedTile = tile;
    }
    QVERIFY(selectedTile);
    QVERIFY(sameColor(selectedTile->property("color").value<QColor>(), faded(kCustomAccent, 0.12)));
    QQuickItem *activeFolder = nullptr;
    for (QQuickItem *f : items("folderItem"))
        if (f->property("active").toBool())
            activeFolder = f;
    QVERIFY(activeFolder);
    QVERIFY(sameColor(activeFolder->property("textColor").value<QColor>(), kMint));

    // Background colour follows the appearance store as well.
    const QColor bg = QColor::fromRgbF(0.2f, 0.1f, 0.1f);
    QVERIFY(QMetaObject::invokeMethod(appearance, "setBackground", Q_ARG(QColor, bg)));
    QTRY_VERIFY(sameColor(item("windowBackground")->property("color").value<QColor>(), bg));
    QVERIFY(QMetaObject::invokeMethod(appearance, "applyTheme", Q_ARG(QString, QStringLiteral("Midnight"))));
}

void MainWindowTest::rowClickEndsEditingThenSelects()
{
    open(Filled);
    if (QTest::currentTestFailed())
        return;
    QQmlComponent fieldComponent(m_engine);
    fieldComponent.setData("import QtQuick\nTextInput { width: 120; height: 24; text: 'tags' }", QUrl());
    QQuickItem *field = qobject_cast<QQuickItem *>(fieldComponent.create());
    QVERIFY(field);
    QSignalSpy finished(field, SIGNAL(editingFinished()));
    field->setParentItem(m_window->contentItem());
    field->forceActiveFocus();
    QVERIFY(field->hasActiveFocus());

    QTRY_VERIFY(visibleItem("iconTile"));
    QQuickItem *row = visibleItem("iconTile")->parentItem()->parentItem();
    const QString path = row->property("path").toString();
    QVERIFY(!path.isEmpty());
    click(row);
    QVERIFY(!field->hasActiveFocus());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(m_library->selectedID().value_or(QStringLiteral("<none>")), path);
    QTRY_VERIFY(row->property("selected").toBool());
    delete field;
}

// The panel of the selection: the one panel whose sample is the selected one (others may still
// be fading out).
static QQuickItem *currentPanel(const QList<QQuickItem *> &panels)
{
    QQuickItem *found = nullptr;
    for (QQuickItem *p : panels)
        if (p->property("current").toBool()) {
            if (found)
                return nullptr;
            found = p;
        }
    return found;
}

void MainWindowTest::heldArrowKeepsOnePreviewPanel()
{
    open(Filled);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY(visibleItem("iconTile"));
    const QList<Sound> rows = m_library->visible();
    QVERIFY(rows.size() >= 5);
    const auto shownName = [](QQuickItem *panel) {
        QList<QQuickItem *> names;
        collect(panel, QStringLiteral("sampleName"), names);
        return names.size() == 1 ? names.first()->property("text").toString() : QString();
    };
    const auto panel = [&] { return currentPanel(items("previewPanel")); };

    // A press of its own: a panel for that sample.
    QTest::keyClick(m_window, Qt::Key_Down);
    QCOMPARE(m_library->selectedID().value_or(QString()), rows.at(0).path);
    QQuickItem *first = panel();
    QVERIFY(first);
    QCOMPARE(shownName(first), rows.at(0).name());

    // Held: the key's first press is one of its own too; the panel it makes follows each row
    // its repeats pass over.
    QPointer<QQuickItem> previous = first;
    QTest::simulateEvent(m_window, true, Qt::Key_Down, Qt::NoModifier, QString(), false);
    QQuickItem *held = panel();
    QVERIFY(held);
    QVERIFY(held != previous.data());
    QCOMPARE(shownName(held), rows.at(1).name());
    for (int i = 2; i <= 4; ++i) {
        QTest::simulateEvent(m_window, true, Qt::Key_Down, Qt::NoModifier, QString(), true);
        QCOMPARE(m_library->selectedID().value_or(QString()), rows.at(i).path);
        QCOMPARE(panel(), held);
        QCOMPARE(shownName(held), rows.at(i).name());
    }
    QTest::simulateEvent(m_window, false, Qt::Key_Down, Qt::NoModifier, QString(), false);
    // The row it rests on is loaded into the same panel.
    QTRY_VERIFY_WITH_TIMEOUT(m_library->preview()->hasPlayer(), 20000);
    QCOMPARE(panel(), held);
    QCOMPARE(shownName(held), rows.at(4).name());

    // The next press of its own gets a new panel again.
    QPointer<QQuickItem> before = held;
    QTest::keyClick(m_window, Qt::Key_Up);
    QCOMPARE(m_library->selectedID().value_or(QString()), rows.at(3).path);
    QVERIFY(panel());
    QVERIFY(panel() != before.data());
    QCOMPARE(shownName(panel()), rows.at(3).name());
}

void MainWindowTest::removeFolderFromContextMenu()
{
    open(Filled);
    if (QTest::currentTestFailed())
        return;
    m_library->setFolderFilter(m_folders.at(1));
    QTRY_COMPARE(m_library->visibleCount(), 3);
    QQuickItem *pads = nullptr;
    for (QQuickItem *f : items("folderItem"))
        if (f->property("title").toString() == QLatin1String("Pads"))
            pads = f;
    QVERIFY(pads);
    click(pads, Qt::RightButton);
    QQuickItem *remove = nullptr;
    QTRY_VERIFY((remove = visibleItem("removeFolderItem")) != nullptr);
    QCOMPARE(remove->property("text").toString(), QStringLiteral("Remove from library"));
    click(remove);
    QTRY_COMPARE(m_library->folders(), QStringList{m_folders.at(0)});
    QTRY_VERIFY_WITH_TIMEOUT(!m_library->scanning(), 20000);
    QTRY_COMPARE(items("folderItem").size(), 1);
}

void MainWindowTest::offlineFolderAndItsRowsAreDimmed()
{
    const QString pads = m_folders.at(1), away = pads + QStringLiteral(" (unplugged)");
    QVERIFY(QDir().rename(pads, away));
    struct Back {
        QString from, to;
        ~Back() { QDir().rename(from, to); }
    } back{away, pads};
    open(Filled);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_library->offlineFolders(), QStringList{pads});
    QQuickItem *padsItem = nullptr, *drumsItem = nullptr;
    for (QQuickItem *f : items("folderItem"))
        (f->property("title").toString() == QLatin1String("Pads") ? padsItem : drumsItem) = f;
    QVERIFY(padsItem && drumsItem);
    QVERIFY(padsItem->opacity() < 0.6);
    QCOMPARE(drumsItem->opacity(), 1.0);

    const auto offlineTip = [&]() -> QQuickItem * {
        for (QQuickItem *i : items(QString()))
            if (i->isVisible() && i->property("text").toString() == QLatin1String("Offline") && i != padsItem)
                return i;
        return nullptr;
    };
    QVERIFY(!offlineTip());
    QTest::mouseMove(m_window, padsItem->mapToScene(QPointF(padsItem->width() / 2, padsItem->height() / 2)).toPoint());
    QTRY_VERIFY(offlineTip());

    // Rows of the offline folder are dimmed, the others not; all are still listed.
    QTRY_VERIFY(visibleItem("iconTile"));
    int dimmed = 0, plain = 0;
    for (QQuickItem *tile : items("iconTile")) {
        QQuickItem *row = tile->parentItem()->parentItem();
        const bool inPads = row->property("path").toString().startsWith(pads + QLatin1Char('/'));
        QCOMPARE(row->opacity() < 0.6, inPads);
        ++(inPads ? dimmed : plain);
    }
    QVERIFY(dimmed > 0 && plain > 0);

    // Its rows cannot be shown in the file manager; the row's menu says why.
    QQuickItem *offlineRow = nullptr;
    for (QQuickItem *tile : items("iconTile")) {
        QQuickItem *row = tile->parentItem()->parentItem();
        if (row->isVisible() && row->property("path").toString().startsWith(pads + QLatin1Char('/')))
            offlineRow = row;
    }
    QVERIFY(offlineRow);
    click(offlineRow, Qt::RightButton);
    QQuickItem *show = nullptr;
    QTRY_VERIFY((show = visibleItem("showInFileManagerItem")) != nullptr);
    QCOMPARE(show->property("text").toString(), QStringLiteral("Show in file manager"));
    click(show);
    QTRY_COMPARE(m_library->message(), QStringLiteral("The folder of this sample is not available."));
}

void MainWindowTest::folderDroppedFromAnotherProgram_data()
{
    QTest::addColumn<bool>("withFolder");
    QTest::newRow("a folder and a file") << true;
    QTest::newRow("a file alone") << false;
}

// A folder dragged from another program (a drag source in its own process, offering copy, move
// and link as file managers do) is added and scanned; a drag without a folder is refused.
void MainWindowTest::folderDroppedFromAnotherProgram()
{
    QFETCH(bool, withFolder);
    open(Empty);
    if (QTest::currentTestFailed())
        return;
    const QString drums = m_folders.at(0);
    QList<QUrl> urls{QUrl::fromLocalFile(drums + QStringLiteral("/Kick 01.wav"))};
    if (withFolder)
        urls.prepend(QUrl::fromLocalFile(drums));
    QQuickItem *dropArea = item("folderDropArea"), *highlight = item("folderDropHighlight");
    QVERIFY(dropArea && highlight);
    QSignalSpy entered(dropArea, SIGNAL(entered(QQuickDragEvent*)));
    QVERIFY(entered.isValid());

    // Beside the window, so that the source's own window is not under the drop point.
    DropTargetProcess source;
    const QRect frame = m_window->frameGeometry();
    QVERIFY(source.start(QRect(frame.right() + 40, frame.top() + 40, 200, 150), urls));
    QVERIFY(source.waitReady());
    const QPoint from = source.window().center();
    const QPoint aim = m_window->mapToGlobal(QPoint(m_window->width() / 2, m_window->height() / 2));
    XInputScript script;
    script.then(XInputScript::moveTo(from))
        .then({QStringLiteral("mousedown"), QStringLiteral("1")})
        .then(XInputScript::moveTo(from + QPoint(12, 0)))
        .then(XInputScript::moveTo((from + aim) / 2))
        .then(XInputScript::moveTo(aim - QPoint(10, 0)), [&] { return entered.count() > 0; }, QStringLiteral("the drag to enter"))
        .then(XInputScript::moveTo(aim), [&] { return !withFolder || highlight->isVisible(); }, QStringLiteral("the drop highlight"))
        .then({QStringLiteral("mouseup"), QStringLiteral("1")}, [&] { return !source.events(QStringLiteral("dragged")).isEmpty(); },
              QStringLiteral("the drag to end"))
        .finally({QStringLiteral("mouseup"), QStringLiteral("1")});
    script.start(30000);
    QTRY_VERIFY_WITH_TIMEOUT(script.finished(), 90000);
    QVERIFY2(script.succeeded(), qPrintable(script.failure()));

    const QString action = source.events(QStringLiteral("dragged")).constFirst().value(QStringLiteral("action")).toString();
    QVERIFY(!highlight->isVisible());
    if (!withFolder) {
        QCOMPARE(action, QStringLiteral("ignore"));
        QVERIFY(m_library->folders().isEmpty());
        return;
    }
    QCOMPARE(action, QStringLiteral("copy"));
    QTRY_COMPARE(m_library->folders(), QStringList{drums});
    QTRY_VERIFY_WITH_TIMEOUT(!m_library->scanning() && m_library->soundCount() == 4, 30000);
}

void MainWindowTest::glassButtonMotion()
{
    open(Filled);
    if (QTest::currentTestFailed())
        return;
    auto *motion = m_engine->singletonInstance<MotionPreference *>(qmlTypeId("Quillfen", 1, 0, "MotionPreference"));
    QVERIFY(motion);
    QQuickItem *button = item("customizeButton");
    QVERIFY(button);
    const QPoint inside = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
    const QPoint outside(5, m_window->height() - 5);

    motion->setReduceMotion(false);
    QTest::mouseMove(m_window, outside);
    QTRY_COMPARE(button->scale(), 1.0);
    QTest::mouseMove(m_window, inside);
    QTRY_VERIFY(qAbs(button->scale() - 1.035) < 0.002);
    QTest::mousePress(m_window, Qt::LeftButton, {}, inside);
    QTRY_VERIFY(qAbs(button->scale() - 0.96) < 0.002);
    QTRY_VERIFY(qAbs(button->opacity() - 0.78) < 0.005);
    QTest::mouseMove(m_window, outside);
    QTest::mouseRelease(m_window, Qt::LeftButton, {}, outside);
    QTRY_COMPARE(button->scale(), 1.0);

    // Reduce motion: no scale at all, but the press still dims at once.
    motion->setReduceMotion(true);
    QTest::mouseMove(m_window, inside);
    QTest::qWait(150);
    QCOMPARE(button->scale(), 1.0);
    QTest::mousePress(m_window, Qt::LeftButton, {}, inside);
    QCOMPARE(button->scale(), 1.0);
    QCOMPARE(button->opacity(), 0.78);
    QTest::mouseMove(m_window, outside);
    QTest::mouseRelease(m_window, Qt::LeftButton, {}, outside);
    QCOMPARE(button->opacity(), 1.0);
    motion->setReduceMotion(false);
}

void MainWindowTest::screenshot()
{
    open(Filled);
    if (QTest::currentTestFailed())
        return;
    m_library->select(m_sounds.at(4).path);
    QTest::qWait(500);
    const QImage shot = m_window->grabWindow();
    QCOMPARE(shot.size() / shot.devicePixelRatio(), QSize(1120, 720));
    // Not compared pixel by pixel; only sanity: it is not one flat colour.
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 37)
        for (int x = 0; x < shot.width(); x += 41)
            colours.insert(shot.pixel(x, y));
    QVERIFY(colours.size() > 20);
    const QString dir = QStringLiteral(QUILLFEN_BINARY_DIR) + "/test-artifacts";
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(shot.save(dir + "/main-window.png"));
    qInfo("screenshot: %s", qPrintable(dir + "/main-window.png"));
}

QTEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"
