// The window's secondary surfaces as a user meets them in the real main window: the folder
// chooser, the save dialog, the colour dialog and the character picker each open in the
// window's dark style (over the rendered pixels: a dark ground, text at 4.5 : 1 or more), and
// choosing in them with the mouse and keys gives the chosen folders, file, colour and character.
// The test session has no file chooser portal, so the window's own choosers answer.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <functional>

#include "audio/AudioPreview.h"
#include "library/LibraryDocument.h"
#include "library/SoundLibrary.h"
#include "platform/AppPaths.h"
#include "platform/Jobs.h"
#include "support/TestSupport.h"

Q_IMPORT_QML_PLUGIN(QuillfenPlugin)

namespace {

void collect(QQuickItem *item, QList<QQuickItem *> &out)
{
    out.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, out);
}

// WCAG relative luminance and contrast ratio.
double luminance(QColor c)
{
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}
double contrast(QColor a, QColor b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The commonest colour inside the item's rectangle (its ground) and the pixel that stands out
// most from it (its ink), over the rendered window.
struct Reading {
    QColor ground;
    QColor ink;
    double ratio = 1;
};
Reading read(const QImage &shot, QQuickItem *item)
{
    const qreal dpr = shot.devicePixelRatio();
    const QRectF r(item->mapToScene(QPointF(0, 0)), item->size());
    QHash<QRgb, int> counts;
    for (int y = int(r.top() * dpr) + 1; y < int(r.bottom() * dpr) - 1; ++y)
        for (int x = int(r.left() * dpr) + 1; x < int(r.right() * dpr) - 1; ++x)
            ++counts[shot.pixel(x, y)];
    Reading out;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most)
            most = it.value(), out.ground = QColor(it.key());
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (double k = contrast(QColor(it.key()), out.ground); k > out.ratio)
            out.ratio = k, out.ink = QColor(it.key());
    return out;
}

} // namespace

class DialogsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void folderChooserIsDarkAndAddsTheFoldersChosen();
    void saveDialogOffersWavOnlyAndAlwaysWritesAWav();
    void colourDialogIsDarkAndTakesTheColourChosen();
    void characterPickerIsDarkAndOpensBelowItself();

private:
    void open(bool filled);
    QQuickItem *root() const
    {
        QQuickItem *content = m_window->contentItem();
        return content->parentItem() ? content->parentItem() : content;
    }
    QList<QQuickItem *> all() const
    {
        QList<QQuickItem *> out;
        collect(root(), out);
        return out;
    }
    // The showing item named name (popups' items live in the window's overlay).
    QQuickItem *item(const QString &name) const
    {
        for (QQuickItem *i : all())
            if (i->objectName() == name && i->isVisible())
                return i;
        return nullptr;
    }
    // The showing item below `under` whose text is text.
    QQuickItem *withText(QQuickItem *under, const QString &text) const
    {
        QList<QQuickItem *> items;
        collect(under ? under : root(), items);
        for (QQuickItem *i : items)
            if (i->isVisible() && i->property("text").toString() == text)
                return i;
        return nullptr;
    }
    QObject *popup(const QString &name) const
    {
        if (QObject *p = m_window->findChild<QObject *>(name))
            return p;
        for (QQuickItem *i : all())
            if (QObject *p = i->findChild<QObject *>(name))
                return p;
        return nullptr;
    }
    QPoint at(QQuickItem *i, qreal fx = 0.5, qreal fy = 0.5) const
    {
        return i->mapToScene(QPointF(i->width() * fx, i->height() * fy)).toPoint();
    }
    void click(QQuickItem *i, Qt::KeyboardModifiers mods = {}, qreal fx = 0.5, qreal fy = 0.5)
    {
        QTest::mouseClick(m_window, Qt::LeftButton, mods, at(i, fx, fy));
    }
    void type(const QString &text)
    {
        for (QChar c : text)
            QTest::keyClick(m_window, c.toLatin1());
    }
    // Waits until the window has drawn no frame for 300 ms, then grabs it.
    QImage settledShot();
    // The dialog shown by the window's dark style: its ground is dark, and each text item in
    // texts stands at 4.5 : 1 or more from what it is drawn on.
    void checkDark(QQuickItem *ground, const QList<QQuickItem *> &texts);
    // Runs opener, which opens the popup dialog; inside runs once the dialog shows, in the
    // dialog's own event loop where it has one. A dialog a failed check left open is closed, so
    // that its loop ends.
    void whileOpen(const QString &dialog, const std::function<void()> &opener, const std::function<void()> &inside);

    QString m_home;
    QString m_packFolder;
    QString m_soundPath;
    SoundLibrary *m_library = nullptr;
    QQmlApplicationEngine *m_engine = nullptr;
    QQuickWindow *m_window = nullptr;
};

void DialogsTest::initTestCase()
{
    m_home = TestSupport::isolateHome();
    for (const char *name : {"Alpha", "Beta", "Gamma"}) {
        const QString dir = m_home + "/samples/" + name;
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(TestSupport::writeWav(dir + "/" + name + " Hit.wav", TestSupport::sine(220, 22050, 4410), 1, 22050));
    }
    QVERIFY(QDir().mkpath(m_home + "/exports"));
    QVERIFY(TestSupport::writeWav(m_home + "/exports/Old Take.wav", TestSupport::sine(330, 22050, 2205), 1, 22050));
    QVERIFY(TestSupport::writeFile(m_home + "/exports/notes.txt", "not audio"));
    m_packFolder = m_home + "/library/Pack";
    QVERIFY(QDir().mkpath(m_packFolder));
    m_soundPath = m_packFolder + "/Bass Loop Long.wav";
    QVERIFY(TestSupport::writeWav(m_soundPath, TestSupport::sine(110, 22050, 22050 * 3), 1, 22050));
}

void DialogsTest::open(bool filled)
{
    const QString docDir = AppPaths::applicationSupportDirectory() + "/Vexabin";
    QVERIFY(QDir().mkpath(docDir));
    QList<QByteArray> bookmarks;
    QList<Sound> sounds;
    if (filled) {
        bookmarks.append(m_packFolder.toUtf8());
        sounds.append(Sound(m_soundPath));
    }
    const auto bytes = LibraryDocument::encode(bookmarks, sounds);
    QVERIFY(bytes);
    QVERIFY(TestSupport::writeFile(docDir + "/library.json", *bytes));

    m_library = new SoundLibrary;
    SoundLibrary::setShared(m_library);
    m_engine = new QQmlApplicationEngine;
    m_engine->load(QUrl(QStringLiteral("qrc:/Quillfen/Main.qml")));
    QVERIFY(!m_engine->rootObjects().isEmpty());
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
}

void DialogsTest::cleanup()
{
    if (m_library)
        m_library->preview()->stop();
    delete m_engine;
    m_engine = nullptr;
    m_window = nullptr;
    Jobs::saveQueue()->waitForDone();
    QCoreApplication::processEvents();
    delete m_library;
    m_library = nullptr;
}

QImage DialogsTest::settledShot()
{
    QElapsedTimer sinceFrame;
    sinceFrame.start();
    auto conn = connect(m_window, &QQuickWindow::frameSwapped, this, [&] { sinceFrame.restart(); }, Qt::DirectConnection);
    QTest::qWaitFor([&] { return sinceFrame.elapsed() > 300; }, 5000);
    disconnect(conn);
    return m_window->grabWindow();
}

void DialogsTest::checkDark(QQuickItem *ground, const QList<QQuickItem *> &texts)
{
    QVERIFY(ground);
    const QImage shot = settledShot();
    const QString dir = QStringLiteral(QUILLFEN_BINARY_DIR) + "/test-artifacts/dialogs";
    QDir().mkpath(dir);
    shot.save(dir + "/" + QTest::currentTestFunction() + ".png");
    const Reading back = read(shot, ground);
    QVERIFY2(luminance(back.ground) < 0.05,
             qPrintable(QStringLiteral("%1 has a light ground: %2").arg(ground->objectName(), back.ground.name())));
    for (QQuickItem *t : texts) {
        QVERIFY(t);
        const Reading r = read(shot, t);
        QVERIFY2(r.ratio >= 4.5, qPrintable(QStringLiteral("\"%1\": %2 on %3 is %4 : 1")
                                                .arg(t->property("text").toString(), r.ink.name(), r.ground.name())
                                                .arg(r.ratio, 0, 'f', 2)));
    }
}

void DialogsTest::whileOpen(const QString &dialog, const std::function<void()> &opener, const std::function<void()> &inside)
{
    QObject *d = popup(dialog);
    QVERIFY2(d, qPrintable(dialog));
    bool ran = false;
    QTimer shown;
    shown.setSingleShot(true);
    shown.setInterval(0);
    connect(&shown, &QTimer::timeout, this, [&] {
        inside();
        ran = true;
        if (d->property("visible").toBool())
            QMetaObject::invokeMethod(d, "close");
    });
    auto conn = connect(d, SIGNAL(opened()), &shown, SLOT(start()));
    opener();
    QTRY_VERIFY2(ran, "the dialog did not open");
    disconnect(conn);
}

void DialogsTest::folderChooserIsDarkAndAddsTheFoldersChosen()
{
    open(false);
    if (QTest::currentTestFailed())
        return;
    const QString samples = m_home + "/samples";
    whileOpen("fileChooserDialog", [&] { click(item("addFolderButton")); }, [&] {
        QObject *dialog = popup("fileChooserDialog");
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Add folder"));
        QQuickItem *list = item("fileChooserList");
        QVERIFY(list);
        // Starts at home; a double-click opens "samples".
        QQuickItem *samplesRow = nullptr;
        QTRY_VERIFY((samplesRow = withText(list, "samples")) != nullptr);
        checkDark(item("fileChooserBackground"),
                  {item("fileChooserTitle"), samplesRow, withText(item("fileChooserCancel"), "Cancel"),
                   withText(item("fileChooserAccept"), "Add")});
        if (QTest::currentTestFailed())
            return;
        QTest::mouseDClick(m_window, Qt::LeftButton, {}, at(samplesRow));
        QTRY_COMPARE(dialog->property("folder").toString(), samples);
        QTRY_COMPARE(item("fileChooserPath")->property("text").toString(), samples);
        QQuickItem *alpha = nullptr, *gamma = nullptr;
        QTRY_VERIFY((alpha = withText(list, "Alpha")) && (gamma = withText(list, "Gamma")));
        // One click chooses Alpha, Ctrl+click adds Gamma.
        click(alpha);
        click(gamma, Qt::ControlModifier);
        QTRY_VERIFY(withText(nullptr, "2 folders chosen"));
        click(item("fileChooserAccept"));
    });
    QTRY_COMPARE(m_library->folders(), (QStringList{samples + "/Alpha", samples + "/Gamma"}));
    QTRY_COMPARE_WITH_TIMEOUT(m_library->soundCount(), 2, 20000);

    // Typing a folder's path and Return goes there and on to its list, where Return adds the
    // folder shown when no row is chosen; Escape cancels and adds nothing.
    whileOpen("fileChooserDialog", [&] { click(item("addFolderButton")); }, [&] {
        QQuickItem *path = item("fileChooserPath");
        click(path);
        QTest::keyClick(m_window, Qt::Key_A, Qt::ControlModifier);
        type(samples + "/Beta");
        QTest::keyClick(m_window, Qt::Key_Return);
        QTRY_COMPARE(popup("fileChooserDialog")->property("folder").toString(), samples + "/Beta");
        QTRY_VERIFY(withText(item("fileChooserList"), "No folders here."));
        QTRY_VERIFY(item("fileChooserList")->hasActiveFocus());
        QTest::keyClick(m_window, Qt::Key_Return);
    });
    QTRY_COMPARE(m_library->folders().size(), 3);
    QVERIFY(m_library->folders().contains(samples + "/Beta"));
    QTRY_COMPARE_WITH_TIMEOUT(m_library->soundCount(), 3, 20000);
    QTRY_VERIFY(!m_library->scanning()); // the button is off while a scan runs
    whileOpen("fileChooserDialog", [&] { click(item("addFolderButton")); }, [&] {
        QTest::keyClick(m_window, Qt::Key_Escape);
    });
    QVERIFY(!popup("fileChooserDialog")->property("visible").toBool());
    QCOMPARE(m_library->folders().size(), 3);
}

void DialogsTest::saveDialogOffersWavOnlyAndAlwaysWritesAWav()
{
    open(true);
    if (QTest::currentTestFailed())
        return;
    m_library->select(m_soundPath);
    QTRY_VERIFY_WITH_TIMEOUT(!m_library->preview()->loading() && m_library->preview()->duration() > 2
                                 && item("exportButton") && item("exportButton")->isEnabled(), 10000);
    const QString exports = m_home + "/exports";
    whileOpen("fileChooserDialog", [&] { click(item("exportButton")); }, [&] {
        QObject *dialog = popup("fileChooserDialog");
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Export WAV"));
        QQuickItem *name = item("fileChooserName");
        QVERIFY(name);
        QCOMPARE(name->property("text").toString(), QStringLiteral("Bass Loop Long-trim.wav"));
        QTRY_VERIFY(name->hasActiveFocus());
        checkDark(item("fileChooserBackground"), {item("fileChooserTitle"), name, withText(item("fileChooserAccept"), "Export")});
        if (QTest::currentTestFailed())
            return;
        // A folder typed as the name opens it: its WAV files are listed, nothing else.
        QTest::keyClick(m_window, Qt::Key_A, Qt::ControlModifier);
        type("exports");
        QTest::keyClick(m_window, Qt::Key_Return);
        QTRY_COMPARE(dialog->property("folder").toString(), exports);
        QStringList listed;
        for (QQuickItem *i : all())
            if (i->objectName() == "fileChooserRowName" && i->isVisible())
                listed << i->property("text").toString();
        QCOMPARE(listed, QStringList{"Old Take.wav"});
        // A name without an extension is saved as a WAV.
        type("My Kick");
        QTest::keyClick(m_window, Qt::Key_Return);
    });
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(exports + "/My Kick.wav").size() > 44, 15000);
    QVERIFY(!QFileInfo::exists(exports + "/My Kick"));
    QTRY_COMPARE(m_library->message(), QStringLiteral("WAV exported successfully."));
    m_library->setMessage(QString());

    // An existing file's name asks before replacing it: Return shows the question and leaves
    // the file as it is, the Replace button overwrites it.
    const qint64 oldSize = QFileInfo(exports + "/Old Take.wav").size();
    whileOpen("fileChooserDialog", [&] { click(item("exportButton")); }, [&] {
        QTRY_VERIFY(item("fileChooserName") && item("fileChooserName")->hasActiveFocus());
        QTest::keyClick(m_window, Qt::Key_A, Qt::ControlModifier);
        type(exports + "/Old Take");
        QTest::keyClick(m_window, Qt::Key_Return);
        QTRY_VERIFY(item("fileChooserReplaceQuestion"));
        QCOMPARE(QFileInfo(exports + "/Old Take.wav").size(), oldSize);
        QQuickItem *replace = item("fileChooserAccept");
        QTRY_VERIFY(withText(replace, "Replace"));
        click(replace);
    });
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(exports + "/Old Take.wav").size() > oldSize, 15000);
}

void DialogsTest::colourDialogIsDarkAndTakesTheColourChosen()
{
    open(false);
    if (QTest::currentTestFailed())
        return;
    click(item("customizeButton"));
    QQuickItem *picker = nullptr;
    QTRY_VERIFY((picker = item("accentPicker")));
    QQuickItem *well = nullptr;
    for (QQuickItem *i : all())
        if (i->objectName() == "colorWell" && picker->isAncestorOf(i))
            well = i;
    QVERIFY(well);
    QObject *appearance = m_window->property("appearance").value<QObject *>();
    QVERIFY(appearance);
    click(well);
    QObject *dialog = picker->property("dialog").value<QObject *>();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->property("opened").toBool());
    checkDark(item("colorDialogBackground"), {item("colorDialogTitle"), withText(item("colorDialogOk"), "OK"),
                                              withText(item("colorDialogCancel"), "Cancel"), item("colorHexField")});
    if (QTest::currentTestFailed())
        return;

    // The bottom-left of the field is black whatever the hue; the top-right the hue itself.
    QQuickItem *field = item("colorField");
    click(field, {}, 0.98, 0.98);
    QTRY_VERIFY2(dialog->property("selectedColor").value<QColor>().value() < 6,
                 qPrintable(dialog->property("selectedColor").value<QColor>().name()));
    QCOMPARE(item("colorHexField")->property("text").toString().size(), 7);

    // Hex typed into its field and Return: the appearance takes that colour.
    QQuickItem *hex = item("colorHexField");
    click(hex);
    QTest::keyClick(m_window, Qt::Key_A, Qt::ControlModifier);
    type("#cc3366");
    QTest::keyClick(m_window, Qt::Key_Return);
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QTRY_COMPARE(appearance->property("customColor").value<QColor>().name(), QStringLiteral("#cc3366"));

    // Clicking at the right of the opacity bar after a click at its middle: half, then full.
    click(well);
    QTRY_VERIFY(dialog->property("opened").toBool());
    click(item("opacityBar"), {}, 0.5, 0.5);
    QTRY_VERIFY(std::abs(dialog->property("selectedColor").value<QColor>().alphaF() - 0.5) < 0.03);
    click(item("colorDialogOk"));
    QTRY_VERIFY(std::abs(appearance->property("customColor").value<QColor>().alphaF() - 0.5) < 0.03);
    QCOMPARE(appearance->property("customColor").value<QColor>().rgb(), QColor("#cc3366").rgb());

    // Cancel leaves the colour as it was.
    click(well);
    QTRY_VERIFY(dialog->property("opened").toBool());
    click(item("hueBar"), {}, 0.66, 0.5);
    click(item("colorDialogCancel"));
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QCOMPARE(appearance->property("customColor").value<QColor>().rgb(), QColor("#cc3366").rgb());
    // Escape closes the dialog, not the sheet under it.
    click(well);
    QTRY_VERIFY(dialog->property("opened").toBool());
    QTest::keyClick(m_window, Qt::Key_Escape);
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QVERIFY(m_window->property("showPanel").toBool());
    QMetaObject::invokeMethod(appearance, "applyTheme", Q_ARG(QString, QStringLiteral("Midnight")));
}

void DialogsTest::characterPickerIsDarkAndOpensBelowItself()
{
    open(false);
    if (QTest::currentTestFailed())
        return;
    click(item("customizeButton"));
    QQuickItem *picker = nullptr;
    QTRY_VERIFY((picker = item("characterPicker")));
    QTRY_VERIFY(picker->width() > 0 && picker->mapToScene(QPointF()).y() > 0);
    click(picker);
    QQuickItem *back = nullptr;
    QTRY_VERIFY((back = item("comboPopupBackground")));
    QQuickItem *option = nullptr;
    QTRY_VERIFY((option = withText(back->parentItem(), "Cinematic")));
    // Just below the field, as wide as it.
    const QPointF field = picker->mapToScene(QPointF(0, picker->height()));
    const QPointF list = back->mapToScene(QPointF());
    QVERIFY2(list.y() >= field.y() && list.y() <= field.y() + 8,
             qPrintable(QStringLiteral("list at %1, field ends at %2").arg(list.y()).arg(field.y())));
    QCOMPARE(list.x(), field.x());
    QCOMPARE(back->width(), picker->width());
    QQuickItem *first = withText(back->parentItem(), "Bass-heavy");
    if (!first) {
        QList<QQuickItem *> items;
        collect(back->parentItem(), items);
        for (QQuickItem *i : items)
            qWarning() << i << i->property("text") << i->isVisible();
    }
    checkDark(back, {option, first});
    if (QTest::currentTestFailed())
        return;
    // The row under the pointer is lit.
    QTest::mouseMove(m_window, at(option));
    QTRY_VERIFY(option->property("hovered").toBool());
    const QImage shot = settledShot();
    QVERIFY(luminance(read(shot, option).ground) > luminance(read(shot, back).ground));
    click(option);
    QObject *appearance = m_window->property("appearance").value<QObject *>();
    QTRY_COMPARE(appearance->property("character").toString(), QStringLiteral("Cinematic"));
    QTRY_VERIFY(!item("comboPopupBackground"));
}

QTEST_MAIN(DialogsTest)
#include "tst_dialogs.moc"
