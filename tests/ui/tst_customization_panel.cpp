#include <QSettings>
#include <QtQml/qqmlextensionplugin.h>

#include "UiHarness.h"
#include "appearance/VexaAppearance.h"

Q_IMPORT_QML_PLUGIN(QuillfenPlugin)

using UiHarness::text;

// The customization sheet over a real appearance store persisted in an isolated settings file.
class TestCustomizationPanel : public QObject {
    Q_OBJECT
    std::unique_ptr<VexaAppearance> appearance;
    UiHarness::View v;

    bool show()
    {
        return v.show("import QtQuick\nimport Quillfen\nCustomizationPanel {}", 510, 640,
                      {{"appearance", QVariant::fromValue(appearance.get())}});
    }
    // The first item below from whose "text" is t (popups live in the window's overlay).
    static QQuickItem *withText(QQuickItem *from, const QString &t)
    {
        if (!from)
            return nullptr;
        if (from->property("text").toString() == t && from->isVisible())
            return from;
        for (QQuickItem *c : from->childItems())
            if (QQuickItem *hit = withText(c, t))
                return hit;
        return nullptr;
    }
    QStringList rowTexts(int i) const
    {
        QStringList out;
        if (auto *row = v.item(QStringLiteral("workflowRow%1").arg(i).toLatin1()))
            for (QQuickItem *c : row->childItems())
                if (c->inherits("QQuickText"))
                    out << c->property("text").toString();
        return out;
    }
    void typeName(const QString &name)
    {
        auto *field = v.item("workflowNameField");
        field->setProperty("text", QString());
        appearance->setWorkflowName(QString());
        v.click(field);
        QTRY_VERIFY(field->hasActiveFocus());
        UiHarness::type(v.view.get(), name);
    }

private slots:
    void initTestCase()
    {
        TestSupport::isolateHome();
        QCoreApplication::setOrganizationName(QStringLiteral("Vexabin"));
        QCoreApplication::setApplicationName(QStringLiteral("Quillfen"));
        appearance = std::make_unique<VexaAppearance>();
    }
    void cleanup() { v = {}; }

    void themeButtonsRecolourPickersAndPersist()
    {
        QVERIFY(show());
        auto *accentSwatch = UiHarness::View::find(v.item("accentPicker"), QStringLiteral("swatch"));
        auto *backgroundSwatch = UiHarness::View::find(v.item("backgroundPicker"), QStringLiteral("swatch"));
        QVERIFY(accentSwatch && backgroundSwatch);
        v.click(v.item("themeOcean"));
        const QColor ocean = QColor::fromRgbF(0.3f, 0.78f, 1.0f);
        QTRY_COMPARE(appearance->customColor().rgb(), ocean.rgb());
        QCOMPARE(accentSwatch->property("color").value<QColor>().rgb(), ocean.rgb());
        QCOMPARE(backgroundSwatch->property("color").value<QColor>().rgb(), appearance->customBackground().rgb());
        QCOMPARE(VexaAppearance().customColor().rgb(), ocean.rgb()); // read back as at the next launch
        v.click(v.item("themeMidnight"));
        QTRY_COMPARE(appearance->customColor().rgb(), VexaAppearance::defaultMint().rgb());
        QCOMPARE(accentSwatch->property("color").value<QColor>().rgb(), VexaAppearance::defaultMint().rgb());
    }

    void colourPickerKeepsOpacity()
    {
        QVERIFY(show());
        auto *picker = v.item("accentPicker");
        v.click(UiHarness::View::find(picker, QStringLiteral("colorWell")));
        auto *dialog = picker->property("dialog").value<QObject *>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("visible").toBool());
        QCOMPARE(dialog->property("selectedColor").value<QColor>().rgb(), appearance->customColor().rgb());
        // Through the dialog's interface here; tst_dialogs chooses with the mouse and keys.
        const QColor half = QColor::fromRgbF(0.9f, 0.2f, 0.4f, 0.5f);
        dialog->setProperty("selectedColor", half);
        QMetaObject::invokeMethod(dialog, "accept");
        QTRY_COMPARE(appearance->customColor().alphaF(), half.alphaF());
        QCOMPARE(appearance->customColor().rgb(), half.rgb());
        auto *swatch = UiHarness::View::find(picker, QStringLiteral("swatch"));
        QCOMPARE(swatch->property("color").value<QColor>().alphaF(), half.alphaF());
        QCOMPARE(VexaAppearance().customColor().alphaF(), 1.0); // stored opaque
        appearance->applyTheme(QStringLiteral("Midnight"));
    }

    void workflowRowsAddAndDelete()
    {
        appearance->setCharacter(SoundCharacter::Long);
        QVERIFY(show());
        // The picker shows the store's character from the start.
        QTRY_COMPARE(v.item("characterPicker")->property("currentText").toString(), QStringLiteral("Long"));
        typeName(QStringLiteral("Trailer hits"));
        QCOMPARE(appearance->workflowName(), QStringLiteral("Trailer hits"));
        // Pick "Cinematic" from the pop-up.
        auto *picker = v.item("characterPicker");
        v.click(picker);
        QQuickItem *option = nullptr;
        QTRY_VERIFY((option = withText(v.view->contentItem(), QStringLiteral("Cinematic"))) && option != picker);
        v.click(option);
        QTRY_COMPARE(appearance->characterName(), QStringLiteral("Cinematic"));
        v.click(v.item("addWorkflowButton"));
        QTRY_COMPARE(rowTexts(0), (QStringList{"Trailer hits", "· Cinematic"}));
        QCOMPARE(text(v.item("workflowNameField")), QString());
        QCOMPARE(picker->property("currentText").toString(), QStringLiteral("Cinematic"));

        // Blank and duplicate names add nothing and keep the text as typed.
        for (const QString &name : {QStringLiteral("   "), QStringLiteral("trailer HITS")}) {
            typeName(name);
            v.click(v.item("addWorkflowButton"));
            QTest::qWait(50);
            QCOMPARE(appearance->workflows().size(), 1);
            QCOMPARE(text(v.item("workflowNameField")), name);
            QVERIFY(rowTexts(1).isEmpty());
        }

        typeName(QStringLiteral("Air"));
        v.click(v.item("addWorkflowButton"));
        typeName(QStringLiteral("Rumble"));
        v.click(v.item("addWorkflowButton"));
        QTRY_COMPARE(rowTexts(2).value(0), QStringLiteral("Rumble"));
        // Rows are placed by the layout's next polish.
        QTRY_VERIFY(v.item("deleteWorkflow0")->mapToScene(QPointF()).y()
                    > v.item("addWorkflowButton")->mapToScene(QPointF()).y());
        v.click(v.item("deleteWorkflow0"));
        QTRY_COMPARE(appearance->workflows().size(), 2);
        QCOMPARE(rowTexts(0).value(0), QStringLiteral("Air"));
        QCOMPARE(rowTexts(1).value(0), QStringLiteral("Rumble"));
        QVERIFY(rowTexts(2).isEmpty());
    }

    void manyWorkflowsScrollUnderAFixedHeader()
    {
        for (int i = 0; i < 25; ++i) {
            appearance->setWorkflowName(QStringLiteral("Phrase %1").arg(i));
            appearance->addWorkflow();
        }
        QVERIFY(show());
        auto *scroll = v.item("editorScroll");
        QTRY_COMPARE(scroll->height(), 340.0);
        auto *done = v.item("doneButton");
        const QPointF doneAt = done->mapToScene(QPointF());
        auto *flick = scroll->property("contentItem").value<QQuickItem *>();
        QVERIFY(flick && flick->property("contentHeight").toDouble() > 340);
        flick->setProperty("contentY", 200);
        QCOMPARE(done->mapToScene(QPointF()), doneAt);
        QVERIFY(done->isVisible());
        while (!appearance->workflows().isEmpty())
            appearance->removeWorkflow(appearance->workflows().first().id);
    }

    void doneAndEscapeDismiss()
    {
        QVERIFY(show());
        QSignalSpy dismissed(v.root, SIGNAL(dismissRequested()));
        v.click(v.item("doneButton"));
        QCOMPARE(dismissed.count(), 1);
        QTest::keyClick(v.view.get(), Qt::Key_Escape);
        QTRY_COMPARE(dismissed.count(), 2);
    }
};

QTEST_MAIN(TestCustomizationPanel)
#include "tst_customization_panel.moc"
