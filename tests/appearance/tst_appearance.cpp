// The appearance store against a real settings file in a private home: defaults, malformed
// stored values, colour and theme round trips across a restart (a new store), opacity, and the
// workflow list with its duplicate and blank-name rules.

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include "appearance/VexaAppearance.h"
#include "platform/Settings.h"
#include "support/TestSupport.h"

namespace {

// The workflow rows as the customization panel reads them.
QAbstractItemModel *workflowModel(const QObject &appearance)
{
    return qobject_cast<QAbstractItemModel *>(appearance.property("workflows").value<QObject *>());
}

QString settingsFile()
{
    return Settings::open()->fileName();
}

// Replaces the whole settings file with the given INI text, as another process would.
void writeSettingsFile(const QByteArray &ini)
{
    QFile f(settingsFile());
    QVERIFY(QDir().mkpath(QFileInfo(f).absolutePath()));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[General]\n" + ini + "\n");
}

QByteArray settingsFileText()
{
    QFile f(settingsFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QList<double> storedRgb(const QString &key)
{
    QList<double> out;
    for (const QVariant &v : Settings::open()->value(key).toList())
        out << v.toDouble();
    return out;
}

bool sameRgb(const QColor &a, const QColor &b)
{
    return qAbs(a.redF() - b.redF()) < 1e-4 && qAbs(a.greenF() - b.greenF()) < 1e-4 && qAbs(a.blueF() - b.blueF()) < 1e-4;
}

} // namespace

class TestAppearance : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        TestSupport::isolateHome();
        QVERIFY(settingsFile().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
    }
    void init()
    {
        QFile::remove(settingsFile());
        Settings::open()->sync();
    }

    void firstLaunchDefaultsAndNoWrite();
    void storedColours_data();
    void storedColours();
    void themesPersistAcrossRestart_data();
    void themesPersistAcrossRestart();
    void opacityLastsUntilRestart();
    void invalidColourIsIgnored();
    void undecodableWorkflows_data();
    void undecodableWorkflows();
    void addingWorkflows();
    void removingRewritesEvenWhenNothingMatches();
};

void TestAppearance::firstLaunchDefaultsAndNoWrite()
{
    VexaAppearance a;
    QCOMPARE(a.color(), QColor::fromRgbF(0.38f, 0.92f, 0.78f));
    QCOMPARE(a.color().alphaF(), 1.0f);
    QCOMPARE(a.background(), QColor::fromRgbF(0.065f, 0.075f, 0.12f));
    QVERIFY(a.workflows().isEmpty());
    QVERIFY(a.workflowName().isEmpty());
    QCOMPARE(a.character(), SoundCharacter::Bass);
    QCOMPARE(a.property("character").toString(), QStringLiteral("Bass-heavy"));
    QCOMPARE(a.property("characters").toStringList(),
             (QStringList{"Bass-heavy", "Cinematic", "Long", "Bright"}));
    QCOMPARE(a.property("themes").toStringList(), (QStringList{"Midnight", "Ocean", "Plum"}));
    QVERIFY(!QFile::exists(settingsFile()) || Settings::open()->allKeys().isEmpty());
}

void TestAppearance::storedColours_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QColor>("accent");
    QTest::addColumn<QColor>("background");
    const QColor mint = VexaAppearance::defaultMint(), bg = VexaAppearance::defaultBackground();
    QTest::newRow("three numbers") << QByteArray("vexaAccentRGB=0.1, 0.2, 0.3\nvexaBackgroundRGB=0, 0.5, 1")
                                   << QColor::fromRgbF(0.1f, 0.2f, 0.3f) << QColor::fromRgbF(0.f, 0.5f, 1.f);
    QTest::newRow("four numbers") << QByteArray("vexaAccentRGB=0.1, 0.2, 0.3, 0.4\nvexaBackgroundRGB=0, 0.5, 1")
                                  << mint << QColor::fromRgbF(0.f, 0.5f, 1.f);
    QTest::newRow("two numbers") << QByteArray("vexaAccentRGB=0.1, 0.2\nvexaBackgroundRGB=0.3, 0.4") << mint << bg;
    QTest::newRow("one element is text") << QByteArray("vexaAccentRGB=0.1, red, 0.3\nvexaBackgroundRGB=0.1, 0.2, 0.3x")
                                         << mint << bg;
    QTest::newRow("not an array") << QByteArray("vexaAccentRGB=0.5\nvexaBackgroundRGB=\"0.1, 0.2, 0.3\"") << mint << bg;
    QTest::newRow("bytes") << QByteArray("vexaAccentRGB=@ByteArray(abc)") << mint << bg;
    QTest::newRow("not a finite number") << QByteArray("vexaAccentRGB=0.1, nan, 0.3") << mint << bg;
}

void TestAppearance::storedColours()
{
    QFETCH(QByteArray, ini);
    QFETCH(QColor, accent);
    QFETCH(QColor, background);
    writeSettingsFile(ini);
    VexaAppearance a;
    QVERIFY2(sameRgb(a.color(), accent), qPrintable(a.color().name()));
    QVERIFY2(sameRgb(a.background(), background), qPrintable(a.background().name()));
    QCOMPARE(a.color().alphaF(), 1.0f);
    QCOMPARE(settingsFileText(), "[General]\n" + ini + "\n"); // reading never writes
}

void TestAppearance::themesPersistAcrossRestart_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QColor>("accent");
    QTest::addColumn<QColor>("background");
    QTest::newRow("Ocean") << "Ocean" << QColor::fromRgbF(0.3f, 0.78f, 1.0f) << QColor::fromRgbF(0.035f, 0.1f, 0.16f);
    QTest::newRow("Plum") << "Plum" << QColor::fromRgbF(0.86f, 0.52f, 1.0f) << QColor::fromRgbF(0.13f, 0.055f, 0.15f);
    QTest::newRow("Midnight") << "Midnight" << VexaAppearance::defaultMint() << VexaAppearance::defaultBackground();
    QTest::newRow("ocean in lower case") << "ocean" << VexaAppearance::defaultMint() << VexaAppearance::defaultBackground();
}

void TestAppearance::themesPersistAcrossRestart()
{
    QFETCH(QString, theme);
    QFETCH(QColor, accent);
    QFETCH(QColor, background);
    {
        VexaAppearance a;
        a.setColor(QColor::fromRgbF(0.5f, 0.5f, 0.5f)); // something else first, so the theme must overwrite it
        a.setBackground(QColor::fromRgbF(0.5f, 0.5f, 0.5f));
        QSignalSpy colour(&a, &VexaAppearance::colorChanged);
        QSignalSpy back(&a, &VexaAppearance::backgroundChanged);
        QVERIFY(QMetaObject::invokeMethod(&a, "applyTheme", Q_ARG(QString, theme)));
        QCOMPARE(a.color(), accent);
        QCOMPARE(a.background(), background);
        QCOMPARE(colour.count(), 1);
        QCOMPARE(back.count(), 1);
    }
    const QList<double> rgb = storedRgb(VexaAppearance::accentKey);
    QCOMPARE(rgb.size(), 3);
    QVERIFY(qAbs(rgb[0] - accent.redF()) < 1e-6 && qAbs(rgb[2] - accent.blueF()) < 1e-6);
    QCOMPARE(storedRgb(VexaAppearance::backgroundKey).size(), 3);
    VexaAppearance restarted;
    QVERIFY(sameRgb(restarted.color(), accent));
    QVERIFY(sameRgb(restarted.background(), background));
}

void TestAppearance::opacityLastsUntilRestart()
{
    const QColor halfAccent = QColor::fromRgbF(0.2f, 0.4f, 0.6f, 0.5f);
    const QColor hsvBackground = QColor::fromHsvF(0.6f, 0.5f, 0.3f, 0.25f);
    {
        VexaAppearance a;
        a.setColor(halfAccent);
        a.setBackground(hsvBackground);
        QCOMPARE(a.color(), halfAccent);
        QCOMPARE(a.background(), hsvBackground);
    }
    QCOMPARE(storedRgb(VexaAppearance::accentKey).size(), 3);
    VexaAppearance restarted;
    QVERIFY(sameRgb(restarted.color(), halfAccent));
    QCOMPARE(restarted.color().alphaF(), 1.0f);
    // Stored as the red, green and blue it was shown with.
    QVERIFY(sameRgb(restarted.background(), hsvBackground.toRgb()));
    QCOMPARE(restarted.background().alphaF(), 1.0f);
}

void TestAppearance::invalidColourIsIgnored()
{
    VexaAppearance a;
    a.setColor(QColor::fromRgbF(0.1f, 0.2f, 0.3f));
    const QByteArray before = settingsFileText();
    QSignalSpy colour(&a, &VexaAppearance::colorChanged);
    a.setColor(QColor());
    a.setBackground(QColor(QStringLiteral("not a colour")));
    QCOMPARE(colour.count(), 0);
    QVERIFY(sameRgb(a.color(), QColor::fromRgbF(0.1f, 0.2f, 0.3f)));
    QCOMPARE(a.background(), VexaAppearance::defaultBackground());
    QCOMPARE(settingsFileText(), before);
}

void TestAppearance::undecodableWorkflows_data()
{
    QTest::addColumn<QVariant>("stored");
    const QByteArray good = QJsonDocument(QJsonArray{SoundJson::toJson(SoundWorkflow("Risers", SoundCharacter::Bright))}).toJson();
    QJsonArray oneBad{SoundJson::toJson(SoundWorkflow("Risers", SoundCharacter::Bright))};
    QJsonObject bad = SoundJson::toJson(SoundWorkflow("Pads", SoundCharacter::Long));
    bad.insert("character", "bass");
    oneBad.append(bad);
    QTest::newRow("not JSON") << QVariant(QByteArray("{{nope"));
    QTest::newRow("an object, not an array") << QVariant(QJsonDocument(SoundJson::toJson(SoundWorkflow("Risers", SoundCharacter::Bright))).toJson());
    QTest::newRow("one unknown character") << QVariant(QJsonDocument(oneBad).toJson());
    QTest::newRow("id that is not a UUID") << QVariant(QByteArray(good).replace('-', 'x'));
}

void TestAppearance::undecodableWorkflows()
{
    QFETCH(QVariant, stored);
    {
        auto s = Settings::open();
        s->setValue(VexaAppearance::workflowsKey, stored);
    }
    VexaAppearance a;
    QVERIFY(a.workflows().isEmpty());
    QVERIFY(workflowModel(a));
    QCOMPARE(workflowModel(a)->rowCount(), 0);
    QCOMPARE(Settings::open()->value(VexaAppearance::workflowsKey), stored); // left until the next save
}

void TestAppearance::addingWorkflows()
{
    QString firstId, secondId;
    {
        VexaAppearance a;
        QSignalSpy changed(&a, &VexaAppearance::workflowsChanged);
        QAbstractItemModelTester consistent(workflowModel(a), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(workflowModel(a), &QAbstractItemModel::rowsInserted);
        a.setWorkflowName(QStringLiteral(" \n\t "));
        a.addWorkflow();
        QCOMPARE(a.workflows().size(), 0);
        QCOMPARE(a.workflowName(), QStringLiteral(" \n\t "));
        QVERIFY(!Settings::open()->contains(VexaAppearance::workflowsKey));

        a.setProperty("workflowName", QStringLiteral("  My Risers \n"));
        a.setProperty("character", QStringLiteral("Bright"));
        QVERIFY(QMetaObject::invokeMethod(&a, "addWorkflow"));
        QCOMPARE(a.workflows().size(), 1);
        QCOMPARE(a.workflows()[0].name, QStringLiteral("My Risers"));
        QCOMPARE(a.workflows()[0].character, SoundCharacter::Bright);
        QVERIFY(a.workflowName().isEmpty());
        QCOMPARE(a.character(), SoundCharacter::Bright); // kept for the next one

        a.setWorkflowName(QStringLiteral("MY RISERS"));
        a.addWorkflow();
        QCOMPARE(a.workflows().size(), 1);
        QCOMPARE(a.workflowName(), QStringLiteral("MY RISERS"));

        a.setProperty("character", QStringLiteral("not a character"));
        QCOMPARE(a.character(), SoundCharacter::Bright);
        a.setCharacter(SoundCharacter::Long);
        a.setWorkflowName(QStringLiteral("Long Pads"));
        a.addWorkflow();
        QCOMPARE(a.workflows().size(), 2);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(inserted.count(), 2); // one row each, no reset
        firstId = a.workflows()[0].id.toString(QUuid::WithoutBraces);
        secondId = a.workflows()[1].id.toString(QUuid::WithoutBraces);
        QVERIFY(firstId != secondId);
    }
    VexaAppearance restarted;
    QAbstractItemModelTester consistent(workflowModel(restarted), QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QList<QVariantMap> view = TestSupport::modelRows(workflowModel(restarted));
    QCOMPARE(view.size(), 2);
    QCOMPARE(view[0], (QVariantMap{{"workflowId", firstId}, {"name", "My Risers"}, {"character", "Bright"}}));
    QCOMPARE(view[1], (QVariantMap{{"workflowId", secondId}, {"name", "Long Pads"}, {"character", "Long"}}));
    QCOMPARE(restarted.activeWorkflows().size(), 2);
    QVERIFY(restarted.workflowName().isEmpty());
    QCOMPARE(restarted.character(), SoundCharacter::Bass);

    QSignalSpy removed(workflowModel(restarted), &QAbstractItemModel::rowsRemoved);
    QVERIFY(QMetaObject::invokeMethod(&restarted, "removeWorkflow", Q_ARG(QString, firstId)));
    QCOMPARE(restarted.workflows().size(), 1);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(1).toInt(), 0);
    QCOMPARE(TestSupport::modelRows(workflowModel(restarted)).value(0).value("name"), QStringLiteral("Long Pads"));
    QCOMPARE(VexaAppearance().workflows()[0].name, QStringLiteral("Long Pads"));
}

void TestAppearance::removingRewritesEvenWhenNothingMatches()
{
    {
        VexaAppearance a;
        a.setWorkflowName(QStringLiteral("Risers"));
        a.addWorkflow();
    }
    VexaAppearance a;
    QCOMPARE(a.workflows().size(), 1);
    Settings::open()->setValue(VexaAppearance::workflowsKey, QByteArray("garbage"));
    QSignalSpy changed(&a, &VexaAppearance::workflowsChanged);
    a.removeWorkflow(QUuid::createUuid());
    QCOMPARE(a.workflows().size(), 1);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(VexaAppearance().workflows().size(), 1); // the garbage was replaced by the list
}

QTEST_MAIN(TestAppearance)
#include "tst_appearance.moc"
