// The desktop's reduce-motion preference as read from KDE's kdeglobals and GNOME's gsettings.

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "platform/ReduceMotion.h"

class ReduceMotionTest : public QObject {
    Q_OBJECT
private slots:
    void kdeGlobals_data()
    {
        QTest::addColumn<QByteArray>("contents"); // empty: no file
        QTest::addColumn<int>("expected");        // -1 unset, 0 animations on, 1 reduce motion
        QTest::newRow("no file") << QByteArray() << -1;
        QTest::newRow("instant") << QByteArray("[KDE]\nAnimationDurationFactor=0\n") << 1;
        QTest::newRow("normal") << QByteArray("[KDE]\nAnimationDurationFactor=1\n") << 0;
        QTest::newRow("slow") << QByteArray("[General]\nfoo=1\n[KDE]\nAnimationDurationFactor=0.5\n") << 0;
        QTest::newRow("other section only") << QByteArray("[General]\nAnimationDurationFactor=0\n") << -1;
        QTest::newRow("not a number") << QByteArray("[KDE]\nAnimationDurationFactor=fast\n") << -1;
    }
    void kdeGlobals()
    {
        QFETCH(QByteArray, contents);
        QFETCH(int, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("kdeglobals"));
        if (!contents.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(contents);
        }
        const std::optional<bool> got = ReduceMotion::fromKdeGlobals(path);
        QCOMPARE(got.has_value() ? int(*got) : -1, expected);
    }
    void gsettingsOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("expected");
        QTest::newRow("animations off") << "false\n" << 1;
        QTest::newRow("animations on") << "true\n" << 0;
        QTest::newRow("no such key") << "No such key “enable-animations”\n" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void gsettingsOutput()
    {
        QFETCH(QString, output);
        QFETCH(int, expected);
        const std::optional<bool> got = ReduceMotion::fromGSettingsOutput(output);
        QCOMPARE(got.has_value() ? int(*got) : -1, expected);
    }
};

QTEST_MAIN(ReduceMotionTest)
#include "tst_reduce_motion.moc"
