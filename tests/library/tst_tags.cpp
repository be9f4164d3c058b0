#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "library/LibraryDocument.h"
#include "library/SoundLibrary.h"
#include "support/TestSupport.h"

namespace {
bool waitForSave(SoundLibrary &lib)
{
    QSignalSpy spy(&lib, &SoundLibrary::saveFinished);
    return spy.wait(10000);
}
} // namespace

class TestTags : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TestSupport::isolateHome(); }

    void tagText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("tags");
        QTest::newRow("dedupe exact, sort by code point") << "Kick, kick, Snare , ,hat" << QStringList{"Kick", "Snare", "hat", "kick"};
        QTest::newRow("only separators") << " , ,, " << QStringList{};
        QTest::newRow("inner space stays") << "dark pad" << QStringList{"dark pad"};
        QTest::newRow("line breaks trimmed") << "\n one \t,two\n" << QStringList{"one", "two"};
        QTest::newRow("duplicates after trim") << "a, a ,a" << QStringList{"a"};
        QTest::newRow("astral after BMP private use") << QString::fromUtf8("😀,\uFF21") << QStringList{QString::fromUtf8("\uFF21"), QString::fromUtf8("😀")};
    }
    void tagText()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, tags);
        QCOMPARE(SoundLibrary::parseTags(text), tags);
    }

    void saveTagsReplacesOneRecordAndRefilters()
    {
        QTemporaryDir dir;
        const QString doc = TestSupport::writeLibrary(dir.path(), {Sound("/s/b.wav"), Sound("/s/a.wav"), Sound("/s/c.wav")});
        SoundLibrary lib(doc);
        const QList<Sound> sortedBefore = lib.catalogue().sorted();
        lib.setSearch(QStringLiteral("crunch"));
        QTRY_COMPARE(lib.visible().size(), 0);
        lib.select(QStringLiteral("/s/b.wav"));
        lib.setTagText(QStringLiteral("crunchy, Loud, crunchy"));
        lib.saveTags();
        QCOMPARE(lib.tagText(), QStringLiteral("Loud, crunchy"));
        QCOMPARE(lib.selected()->tags, (QStringList{"Loud", "crunchy"}));
        QCOMPARE(lib.visible().size(), 1); // re-filtered at once with the new tags
        QCOMPARE(lib.sounds().at(0).tags, (QStringList{"Loud", "crunchy"})); // same position in sounds
        QCOMPARE(lib.catalogue().sorted().size(), sortedBefore.size());
        for (int i = 0; i < sortedBefore.size(); ++i)
            QCOMPARE(lib.catalogue().sorted().at(i).path, sortedBefore.at(i).path); // display order unchanged
        QVERIFY(waitForSave(lib));
        QCOMPARE(TestSupport::readLibrary(doc)->sounds.at(0).tags, (QStringList{"Loud", "crunchy"}));
    }

    void saveTagsWithoutSelectionOnlyNormalises()
    {
        QTemporaryDir dir;
        SoundLibrary lib(TestSupport::writeLibrary(dir.path(), {Sound("/s/a.wav")}));
        QSignalSpy saves(&lib, &SoundLibrary::saveFinished);
        lib.setTagText(QStringLiteral("b,a,,"));
        lib.saveTags();
        QCOMPARE(lib.tagText(), QStringLiteral("a, b"));
        TestSupport::drainBackgroundWork();
        QTest::qWait(100);
        QCOMPARE(saves.count(), 0);
        lib.toggleFavorite(); // nothing selected: nothing happens
        QVERIFY(!lib.sounds().at(0).favorite);
    }

    void unstarringUnderFavoritesOnlyHidesButKeepsSelection()
    {
        QTemporaryDir dir;
        const QString doc = TestSupport::writeLibrary(dir.path(), {Sound("/s/a.wav", {}, true, std::nullopt), Sound("/s/b.wav", {}, true, std::nullopt)});
        {
            SoundLibrary lib(doc);
            lib.setFavoritesOnly(true);
            lib.select(QStringLiteral("/s/a.wav"));
            QCOMPARE(lib.visible().size(), 2);
            lib.toggleFavorite();
            QCOMPARE(lib.visible().size(), 1);
            QCOMPARE(lib.selectedID().value_or(QStringLiteral("<none>")), QStringLiteral("/s/a.wav"));
            lib.select(QStringLiteral("/s/b.wav"));
            lib.toggleFavorite();
            lib.toggleFavorite();
            QVERIFY(waitForSave(lib));
            Jobs::saveQueue()->waitForDone();
        }
        SoundLibrary reopened(doc); // the change was saved
        QVERIFY(!reopened.catalogue().record("/s/a.wav").favorite);
        QVERIFY(reopened.catalogue().record("/s/b.wav").favorite);
    }
};

QTEST_MAIN(TestTags)
#include "tst_tags.moc"
