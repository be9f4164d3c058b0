// The window's secondary surfaces as a user meets them in the real main window: the folder
// chooser, the save dialog, the colour dialog and the character picker each open in the
// window's dark style (over the rendered pixels: a dark ground, text at 4.5 : 1 or more), and
// choosing in them with the mouse and keys gives the chosen folders, file, colour and character.
// The test session has no file chooser portal, so the window's own choosers answer.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <functional>

#include "audio/AudioPreview.h"
#include "library/SoundLibrary.h"
#include "support/TestSupport.h"
#include "UiHarness.h"

Q_IMPORT_QML_PLUGIN(QuillfenPlugin)

using UiHarness::luminance;
using UiHarness::read;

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
    void open(bool filled)
    {
        QVERIFY(w.open(filled ? QStringList{m_packFolder} : QStringList(), filled ? QList<Sound>{Sound(m_soundPath)} : QList<Sound>()));
    }
    // The showing item below `under` whose text is text.
    QQuickItem *withText(QQuickItem *under, const QString &text) const
    {
        for (QQuickItem *i : w.items(QString(), under))
            if (i->isVisible() && i->property("text").toString() == text)
                return i;
        return nullptr;
    }
    // Waits until the window has drawn no frame for 300 ms, then grabs it.
    QImage settledShot()
    {
        w.framesUntilQuiet(300, 5000);
        return w.grab();
    }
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
    UiHarness::MainWindow w;
};

void DialogsTest::initTestCase()
{
    m_home = TestSupport::isolateHome();
    m_soundPath = UiHarness::writeChooserFolders(m_home);
    QVERIFY(!m_soundPath.isEmpty());
    m_packFolder = QFileInfo(m_soundPath).path();
    QVERIFY(TestSupport::writeWav(m_home + "/exports/Old Take.wav", TestSupport::sine(330, 22050, 2205), 1, 22050));
    QVERIFY(TestSupport::writeFile(m_home + "/exports/notes.txt", "not audio"));
}

void DialogsTest::cleanup()
{
    w.close();
}

void DialogsTest::checkDark(QQuickItem *ground, const QList<QQuickItem *> &texts)
{
    QVERIFY(ground);
    const QImage shot = settledShot();
    const QString dir = QStringLiteral(QUILLFEN_BINARY_DIR) + "/test-artifacts/dialogs";
    QDir().mkpath(dir);
    shot.save(dir + "/" + QTest::currentTestFunction() + ".png");
    const UiHarness::Reading back = read(shot, ground);
    QVERIFY2(luminance(back.ground) < 0.05,
             qPrintable(QStringLiteral("%1 has a light ground: %2").arg(ground->objectName(), back.ground.name())));
    for (QQuickItem *t : texts) {
        QVERIFY(t);
        const UiHarness::Reading r = read(shot, t);
        QVERIFY2(r.ratio >= 4.5, qPrintable(QStringLiteral("\"%1\": %2 on %3 is %4 : 1")
                                                .arg(t->property("text").toString(), r.ink.name(), r.ground.name())
                                                .arg(r.ratio, 0, 'f', 2)));
    }
}

void DialogsTest::whileOpen(const QString &dialog, const std::function<void()> &opener, const std::function<void()> &inside)
{
    QObject *d = w.popup(dialog);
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
    whileOpen("fileChooserDialog", [&] { w.click(w.visibleItem("addFolderButton")); }, [&] {
        QObject *dialog = w.popup("fileChooserDialog");
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Add folder"));
        QQuickItem *list = w.visibleItem("fileChooserList");
        QVERIFY(list);
        // Starts at home; a double-click opens "samples".
        QQuickItem *samplesRow = nullptr;
        QTRY_VERIFY((samplesRow = withText(list, "samples")) != nullptr);
        checkDark(w.visibleItem("fileChooserBackground"),
                  {w.visibleItem("fileChooserTitle"), samplesRow, withText(w.visibleItem("fileChooserCancel"), "Cancel"),
                   withText(w.visibleItem("fileChooserAccept"), "Add")});
        if (QTest::currentTestFailed())
            return;
        QTest::mouseDClick(w.window, Qt::LeftButton, {}, UiHarness::View::at(samplesRow));
        QTRY_COMPARE(dialog->property("folder").toString(), samples);
        QTRY_COMPARE(w.visibleItem("fileChooserPath")->property("text").toString(), samples);
        QQuickItem *alpha = nullptr, *gamma = nullptr;
        QTRY_VERIFY((alpha = withText(list, "Alpha")) && (gamma = withText(list, "Gamma")));
        // One click chooses Alpha, Ctrl+click adds Gamma.
        w.click(alpha);
        w.click(gamma, Qt::ControlModifier);
        QTRY_VERIFY(withText(nullptr, "2 folders chosen"));
        w.click(w.visibleItem("fileChooserAccept"));
    });
    QTRY_COMPARE(w.library->folders(), (QStringList{samples + "/Alpha", samples + "/Gamma"}));
    QTRY_COMPARE_WITH_TIMEOUT(w.library->soundCount(), 2, 20000);

    // Typing a folder's path and Return goes there and on to its list, where Return adds the
    // folder shown when no row is chosen; Escape cancels and adds nothing.
    whileOpen("fileChooserDialog", [&] { w.click(w.visibleItem("addFolderButton")); }, [&] {
        QQuickItem *path = w.visibleItem("fileChooserPath");
        w.click(path);
        QTest::keyClick(w.window, Qt::Key_A, Qt::ControlModifier);
        UiHarness::type(w.window, samples + "/Beta");
        QTest::keyClick(w.window, Qt::Key_Return);
        QTRY_COMPARE(w.popup("fileChooserDialog")->property("folder").toString(), samples + "/Beta");
        QTRY_VERIFY(withText(w.visibleItem("fileChooserList"), "No folders here."));
        QTRY_VERIFY(w.visibleItem("fileChooserList")->hasActiveFocus());
        QTest::keyClick(w.window, Qt::Key_Return);
    });
    QTRY_COMPARE(w.library->folders().size(), 3);
    QVERIFY(w.library->folders().contains(samples + "/Beta"));
    QTRY_COMPARE_WITH_TIMEOUT(w.library->soundCount(), 3, 20000);
    QTRY_VERIFY(!w.library->scanning()); // the button is off while a scan runs
    whileOpen("fileChooserDialog", [&] { w.click(w.visibleItem("addFolderButton")); }, [&] {
        QTest::keyClick(w.window, Qt::Key_Escape);
    });
    QVERIFY(!w.popup("fileChooserDialog")->property("visible").toBool());
    QCOMPARE(w.library->folders().size(), 3);
}

void DialogsTest::saveDialogOffersWavOnlyAndAlwaysWritesAWav()
{
    open(true);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(w.showSelected(m_soundPath));
    QVERIFY(w.library->preview()->duration() > 2);
    const QString exports = m_home + "/exports";
    whileOpen("fileChooserDialog", [&] { w.click(w.visibleItem("exportButton")); }, [&] {
        QObject *dialog = w.popup("fileChooserDialog");
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Export WAV"));
        QQuickItem *name = w.visibleItem("fileChooserName");
        QVERIFY(name);
        QCOMPARE(name->property("text").toString(), QStringLiteral("Bass Loop Long-trim.wav"));
        QTRY_VERIFY(name->hasActiveFocus());
        checkDark(w.visibleItem("fileChooserBackground"), {w.visibleItem("fileChooserTitle"), name, withText(w.visibleItem("fileChooserAccept"), "Export")});
        if (QTest::currentTestFailed())
            return;
        // A folder typed as the name opens it: its WAV files are listed, nothing else.
        QTest::keyClick(w.window, Qt::Key_A, Qt::ControlModifier);
        UiHarness::type(w.window, "exports");
        QTest::keyClick(w.window, Qt::Key_Return);
        QTRY_COMPARE(dialog->property("folder").toString(), exports);
        QStringList listed;
        for (QQuickItem *i : w.items(QString()))
            if (i->objectName() == "fileChooserRowName" && i->isVisible())
                listed << i->property("text").toString();
        QCOMPARE(listed, QStringList{"Old Take.wav"});
        // A name without an extension is saved as a WAV.
        UiHarness::type(w.window, "My Kick");
        QTest::keyClick(w.window, Qt::Key_Return);
    });
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(exports + "/My Kick.wav").size() > 44, 15000);
    QVERIFY(!QFileInfo::exists(exports + "/My Kick"));
    QTRY_COMPARE(w.library->message(), QStringLiteral("WAV exported successfully."));
    w.library->setMessage(QString());

    // An existing file's name asks before replacing it: Return shows the question and leaves
    // the file as it is, the Replace button overwrites it.
    const qint64 oldSize = QFileInfo(exports + "/Old Take.wav").size();
    whileOpen("fileChooserDialog", [&] { w.click(w.visibleItem("exportButton")); }, [&] {
        QTRY_VERIFY(w.visibleItem("fileChooserName") && w.visibleItem("fileChooserName")->hasActiveFocus());
        QTest::keyClick(w.window, Qt::Key_A, Qt::ControlModifier);
        UiHarness::type(w.window, exports + "/Old Take");
        QTest::keyClick(w.window, Qt::Key_Return);
        QTRY_VERIFY(w.visibleItem("fileChooserReplaceQuestion"));
        QCOMPARE(QFileInfo(exports + "/Old Take.wav").size(), oldSize);
        QQuickItem *replace = w.visibleItem("fileChooserAccept");
        QTRY_VERIFY(withText(replace, "Replace"));
        w.click(replace);
    });
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(exports + "/Old Take.wav").size() > oldSize, 15000);
}

void DialogsTest::colourDialogIsDarkAndTakesTheColourChosen()
{
    open(false);
    if (QTest::currentTestFailed())
        return;
    w.click(w.visibleItem("customizeButton"));
    QQuickItem *picker = nullptr;
    QTRY_VERIFY((picker = w.visibleItem("accentPicker")));
    QQuickItem *well = nullptr;
    for (QQuickItem *i : w.items(QString()))
        if (i->objectName() == "colorWell" && picker->isAncestorOf(i))
            well = i;
    QVERIFY(well);
    QObject *appearance = w.window->property("appearance").value<QObject *>();
    QVERIFY(appearance);
    w.click(well);
    QObject *dialog = picker->property("dialog").value<QObject *>();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->property("opened").toBool());
    checkDark(w.visibleItem("colorDialogBackground"), {w.visibleItem("colorDialogTitle"), withText(w.visibleItem("colorDialogOk"), "OK"),
                                              withText(w.visibleItem("colorDialogCancel"), "Cancel"), w.visibleItem("colorHexField")});
    if (QTest::currentTestFailed())
        return;

    // The bottom-left of the field is black whatever the hue; the top-right the hue itself.
    QQuickItem *field = w.visibleItem("colorField");
    w.click(field, {}, 0.98, 0.98);
    QTRY_VERIFY2(dialog->property("selectedColor").value<QColor>().value() < 6,
                 qPrintable(dialog->property("selectedColor").value<QColor>().name()));
    QCOMPARE(w.visibleItem("colorHexField")->property("text").toString().size(), 7);

    // Hex typed into its field and Return: the appearance takes that colour.
    QQuickItem *hex = w.visibleItem("colorHexField");
    w.click(hex);
    QTest::keyClick(w.window, Qt::Key_A, Qt::ControlModifier);
    UiHarness::type(w.window, "#cc3366");
    QTest::keyClick(w.window, Qt::Key_Return);
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QTRY_COMPARE(appearance->property("customColor").value<QColor>().name(), QStringLiteral("#cc3366"));

    // Clicking at the right of the opacity bar after a click at its middle: half, then full.
    w.click(well);
    QTRY_VERIFY(dialog->property("opened").toBool());
    w.click(w.visibleItem("opacityBar"), {}, 0.5, 0.5);
    QTRY_VERIFY(std::abs(dialog->property("selectedColor").value<QColor>().alphaF() - 0.5) < 0.03);
    w.click(w.visibleItem("colorDialogOk"));
    QTRY_VERIFY(std::abs(appearance->property("customColor").value<QColor>().alphaF() - 0.5) < 0.03);
    QCOMPARE(appearance->property("customColor").value<QColor>().rgb(), QColor("#cc3366").rgb());

    // Cancel leaves the colour as it was.
    w.click(well);
    QTRY_VERIFY(dialog->property("opened").toBool());
    w.click(w.visibleItem("hueBar"), {}, 0.66, 0.5);
    w.click(w.visibleItem("colorDialogCancel"));
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QCOMPARE(appearance->property("customColor").value<QColor>().rgb(), QColor("#cc3366").rgb());
    // Escape closes the dialog, not the sheet under it.
    w.click(well);
    QTRY_VERIFY(dialog->property("opened").toBool());
    QTest::keyClick(w.window, Qt::Key_Escape);
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QVERIFY(w.window->property("showPanel").toBool());
    QMetaObject::invokeMethod(appearance, "applyTheme", Q_ARG(QString, QStringLiteral("Midnight")));
}

void DialogsTest::characterPickerIsDarkAndOpensBelowItself()
{
    open(false);
    if (QTest::currentTestFailed())
        return;
    w.click(w.visibleItem("customizeButton"));
    QQuickItem *picker = nullptr;
    QTRY_VERIFY((picker = w.visibleItem("characterPicker")));
    QTRY_VERIFY(picker->width() > 0 && picker->mapToScene(QPointF()).y() > 0);
    w.click(picker);
    QQuickItem *back = nullptr;
    QTRY_VERIFY((back = w.visibleItem("comboPopupBackground")));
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
        for (QQuickItem *i : w.items(QString(), back->parentItem()))
            qWarning() << i << i->property("text") << i->isVisible();
    }
    checkDark(back, {option, first});
    if (QTest::currentTestFailed())
        return;
    // The row under the pointer is lit.
    QTest::mouseMove(w.window, UiHarness::View::at(option));
    QTRY_VERIFY(option->property("hovered").toBool());
    const QImage shot = settledShot();
    QVERIFY(luminance(read(shot, option).ground) > luminance(read(shot, back).ground));
    w.click(option);
    QObject *appearance = w.window->property("appearance").value<QObject *>();
    QTRY_COMPARE(appearance->property("character").toString(), QStringLiteral("Cinematic"));
    QTRY_VERIFY(!w.visibleItem("comboPopupBackground"));
}

QTEST_MAIN(DialogsTest)
#include "tst_dialogs.moc"
