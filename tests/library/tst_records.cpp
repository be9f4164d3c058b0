/*
 * Checks the library's records in memory and in their JSON form. Sounds are compared, copied and
 * changed through copies, then sent with workflows through the record reader and writer; whole
 * documents go through encode(), decode() and writeDocument(), and what comes back is compared
 * with what went in. Where a slot has a _data twin, that twin supplies rows and the slot runs once
 * for each. The slots share no members, but the locale test changes process-wide state and has to
 * put the locale back before it can return.
 */
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <clocale>
#include <cstdlib>

#include "library/LibraryDocument.h"
#include "library/Sound.h"
#include "support/TestSupport.h"

class TestRecords : public QObject {
    Q_OBJECT
private slots:
    void derivedNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ext");
        QTest::newRow("aiff") << "/a/b/Snare Roll.aiff" << "Snare Roll" << "AIFF";
        // The extension is what follows the last dot of the file name, in upper case:
        // loop.final.wav gives "loop.final" and "WAV". Dots in folder names do not count, as the
        // b.c row shows.
        QTest::newRow("two dots") << "/a/b/loop.final.wav" << "loop.final" << "WAV";
        QTest::newRow("no extension") << "/a/b/README" << "README" << "";
        QTest::newRow("dot in folder only") << "/a/b.c/README" << "README" << "";
        QTest::newRow("lower-case ext") << "/Samples/Drums/Kick 01.wav" << "Kick 01" << "WAV";
    }
    void derivedNames()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(QString, ext);
        const Sound s(path);
        QCOMPARE(s.id(), path);
        QCOMPARE(s.name(), name);
        QCOMPARE(s.ext(), ext);
    }

    void equalityCoversAllFields()
    {
        const Sound a(QStringLiteral("/x.wav"), {QStringLiteral("t")}, false, std::nullopt);
        Sound b = a;
        QCOMPARE(a, b);
        b.favorite = true;
        QVERIFY(a != b);
        // The id is the path alone, so a changed star makes the records unequal while they still
        // name the same sample.
        QCOMPARE(a.id(), b.id());
        // Starting from a again leaves the features as the only difference, so the star cannot
        // account for the inequality.
        b = a;
        b.features = SoundFeatures{1, 0.5, 0.25};
        QVERIFY(a != b);
        b.tags = {QStringLiteral("t"), QStringLiteral("u")};
        QVERIFY(a != b);
    }

    // Copies of a record share its features until one of them writes to them: the write
    // changes that copy alone, and equal features compare equal wherever they are held.
    void copiesWriteTheirOwnFeatures()
    {
        Sound a(QStringLiteral("/x.wav"));
        a.features = SoundFeatures{1, 0.5, 0.25};
        Sound b = a;
        SoundMusic loop;
        loop.kind = SoundMusic::Kind::Loop;
        loop.bpm = 120.0;
        loop.bpmConfidence = 0.9;
        loop.key = 9 + 12;
        loop.keyConfidence = 0.8;
        // The arrow here and the star on the next line are both writing accesses. The first has to
        // give b features of its own, or a would gain the loop and the duration of 2 as well.
        b.features->music = loop;
        (*b.features).duration = 2;
        QCOMPARE(a.features->duration, 1.0);
        QVERIFY(!a.features->music);
        QCOMPARE(b.features->duration, 2.0);
        QVERIFY(a != b);
        Sound c = a;
        // Resetting lets go of c's hold only; a must still have the features that both shared.
        c.features.reset();
        QVERIFY(a.features && !c.features && c.features == std::nullopt);
        c.features = std::optional<SoundFeatures>(SoundFeatures{1, 0.5, 0.25});
        QCOMPARE(c, a); // held apart, equal in value
        QCOMPARE(std::optional<SoundFeatures>(b.features), std::optional<SoundFeatures>(*b.features));
        // The musical traits and the loudness are shared the same way, one level down.
        Sound d = b;
        // This write passes through two shared levels. Both the features and the music have to be
        // separated from b's, or b's bpm would turn from 120 to 90.
        d.features->music->bpm = 90.0;
        d.features->loudness = SoundLoudness{-14, -1};
        QCOMPARE(*b.features->music->bpm, 120.0);
        QVERIFY(!b.features->loudness);
        QCOMPARE(*d.features->music->bpm, 90.0);
        QCOMPARE(d.features->music->key, std::optional<qint8>(9 + 12));
        QCOMPARE(d.features->loudness->integrated, -14.0);
        // With both changes undone d equals b again, though it now holds copies of its own:
        // equality goes by value at both levels, not by shared storage.
        d.features->music->bpm = 120.0;
        d.features->loudness.reset();
        QCOMPARE(d, b);
    }

    // In rows that are not readable, hasFeatures is only a filler, as the test returns before it
    // looks at it.
    void soundJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("hasFeatures");
        QTest::newRow("minimal") << QByteArray(R"({"path":"/a.wav","tags":[],"favorite":false})") << true << false;
        QTest::newRow("features null") << QByteArray(R"({"path":"/a.wav","tags":["x"],"favorite":true,"features":null})") << true << false;
        QTest::newRow("features") << QByteArray(R"({"path":"/a.wav","tags":[],"favorite":false,"features":{"duration":1,"bass":0.5,"brightness":0.1}})") << true << true;
        QTest::newRow("escaped slash and unicode escapes") << QByteArray(R"({"favorite":false,"tags":["\u00fc\ud83d\ude00"],"path":"\/a\/b.wav"})") << true << false;
        QTest::newRow("unknown keys ignored") << QByteArray(R"({"zzz":1,"path":"/a.wav","tags":[],"favorite":false})") << true << false;
        QTest::newRow("no tags") << QByteArray(R"({"path":"/a.wav","favorite":false})") << false << false;
        QTest::newRow("no favorite") << QByteArray(R"({"path":"/a.wav","tags":[]})") << false << false;
        // A 0 is not taken for false; the type has to be a JSON boolean.
        QTest::newRow("favorite as number") << QByteArray(R"({"path":"/a.wav","tags":[],"favorite":0})") << false << false;
        QTest::newRow("tag not a string") << QByteArray(R"({"path":"/a.wav","tags":[1],"favorite":false})") << false << false;
        // Features lacking a value make the whole record unreadable; they are not dropped to save
        // the rest.
        QTest::newRow("features incomplete") << QByteArray(R"({"path":"/a.wav","tags":[],"favorite":false,"features":{"duration":1,"bass":0.5}})") << false << false;
        QTest::newRow("path not string") << QByteArray(R"({"path":5,"tags":[],"favorite":false})") << false << false;
    }
    void soundJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, readable);
        QFETCH(bool, hasFeatures);
        // Both readers (the record reader and the document reader) apply the same rules.
        const auto viaRecord = SoundJson::soundFromJson(QJsonDocument::fromJson(json).object());
        // The record is wrapped in an otherwise valid document, so it alone decides the outcome.
        // One unreadable record therefore fails the whole document instead of being skipped.
        const auto viaDocument = LibraryDocument::decode("{\"bookmarks\":[],\"sounds\":[" + json + "]}");
        QCOMPARE(viaRecord.has_value(), readable);
        QCOMPARE(viaDocument.has_value(), readable);
        if (!readable)
            return;
        QCOMPARE(viaRecord->features.has_value(), hasFeatures);
        QCOMPARE(viaDocument->sounds.at(0), *viaRecord);
        // Writing back omits absent features.
        const QJsonObject written = SoundJson::toJson(*viaRecord);
        // In the "features null" row the key is present in the input but gone from the output,
        // since null is read as having no features.
        QCOMPARE(written.contains(QStringLiteral("features")), hasFeatures);
        QCOMPARE(SoundJson::soundFromJson(written), viaRecord);
    }

    void characters()
    {
        QCOMPARE(SoundCharacters::allCases().size(), 4);
        // Raw values match exactly, case included. They are spelled apart from the enumerator, so
        // "Bass-heavy" is found and "bass" is not.
        QCOMPARE(SoundCharacters::fromRawValue(QStringLiteral("Bass-heavy")), SoundCharacter::Bass);
        QVERIFY(!SoundCharacters::fromRawValue(QStringLiteral("bass")));
        QVERIFY(!SoundCharacters::fromRawValue(QStringLiteral("bass-heavy")));
        // Going there and back also shows that no two cases share a raw value, as one of them
        // would then return as the other.
        for (SoundCharacter c : SoundCharacters::allCases())
            QCOMPARE(SoundCharacters::fromRawValue(SoundCharacters::rawValue(c)), c);
    }

    void workflowJson()
    {
        const SoundWorkflow w(QStringLiteral("My Risers"), SoundCharacter::Bright);
        const QJsonObject o = SoundJson::toJson(w);
        // 36 characters are 32 hex digits and 4 hyphens. QUuid's default text form adds braces and
        // would give 38.
        QCOMPARE(o.value(QStringLiteral("id")).toString().size(), 36);
        const auto back = SoundJson::workflowFromJson(o);
        QVERIFY(back);
        QCOMPARE(back->id, w.id);
        QCOMPARE(back->name, w.name);
        QCOMPARE(back->character, w.character);
        QJsonObject bad = o;
        // An unknown character fails the read; it does not fall back to a workflow without one.
        bad.insert(QStringLiteral("character"), QStringLiteral("Airy"));
        QVERIFY(!SoundJson::workflowFromJson(bad));
        // Starting from the good object again leaves the missing name as the only reason to fail.
        bad = o;
        bad.remove(QStringLiteral("name"));
        QVERIFY(!SoundJson::workflowFromJson(bad));
    }

    void workflowIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("readable");
        QTest::newRow("upper case") << "9F1C2B3A-4D5E-4F60-8172-93A4B5C6D7E8" << true;
        QTest::newRow("lower case") << "9f1c2b3a-4d5e-4f60-8172-93a4b5c6d7e8" << true;
        // QUuid::fromString returns the null id for text it cannot parse, so a reader that took a
        // null id for failure would wrongly refuse this row.
        QTest::newRow("nil") << "00000000-0000-0000-0000-000000000000" << true;
        // QUuid::fromString accepts braces, so this row asks for a stricter form than Qt's own
        // parser.
        QTest::newRow("braces") << "{9F1C2B3A-4D5E-4F60-8172-93A4B5C6D7E8}" << false;
        QTest::newRow("no hyphens") << "9F1C2B3A4D5E4F60817293A4B5C6D7E8" << false;
        // Moving one hyphen keeps the length at 36, so checking the length is not enough; the next
        // row has the right length and hyphens but ends in a G.
        QTest::newRow("hyphen misplaced") << "9F1C2B3A4-D5E-4F60-8172-93A4B5C6D7E8" << false;
        QTest::newRow("not hex") << "9F1C2B3A-4D5E-4F60-8172-93A4B5C6D7EG" << false;
    }
    void workflowIds()
    {
        QFETCH(QString, id);
        QFETCH(bool, readable);
        const QJsonObject o{{QStringLiteral("id"), id}, {QStringLiteral("name"), QStringLiteral("x")},
                            {QStringLiteral("character"), QStringLiteral("Long")}};
        const auto w = SoundJson::workflowFromJson(o);
        QCOMPARE(w.has_value(), readable);
        if (w)
            QCOMPARE(w->id, QUuid::fromString(id));
    }

    void documentRoundTripAndEscaping()
    {
        // The first two paths hold a quote, a backslash, a line break, a tab and a control
        // character, which JSON must escape. Among the numbers, 0.1 + 0.2 is not the double
        // nearest 0.3 and differs from it only in the last digits, and 1e-300 must not become 0.
        QList<Sound> sounds{
            Sound(QStringLiteral("/S/Kick \"01\"\\\n\t.wav"), {QStringLiteral("dark pad"), QStringLiteral("ü😀")}, true,
                  SoundFeatures{0.1 + 0.2, 1.0 / 3.0, 1e-300}),
            Sound(QStringLiteral("/S/ctl\x01.wav")),
            // Text that begins with a byte order mark keeps it (a UTF-8 decoder would drop it).
            Sound(QStringLiteral("\uFEFF\uFEFFrelative.wav"), {QStringLiteral("\uFEFFtag")}, false, std::nullopt),
        };
        // Tokens are arbitrary bytes, not text. The length of 2 is given because a constructor
        // reading up to the terminator would stop at the leading zero byte.
        const QList<QByteArray> tokens{QByteArray("/S"), QByteArray("\x00\xff", 2)};
        const auto bytes = LibraryDocument::encode(tokens, sounds);
        QVERIFY(bytes);
        // The first path contains a line break, so this also shows that it was written as an
        // escape.
        QVERIFY(!bytes->contains('\n')); // compact
        QJsonParseError err;
        QJsonDocument::fromJson(*bytes, &err);
        QCOMPARE(err.error, QJsonParseError::NoError); // valid for an independent reader too
        const auto back = LibraryDocument::decode(*bytes);
        QVERIFY(back);
        QCOMPARE(back->sounds, sounds); // numbers round-trip exactly
        QCOMPARE(back->bookmarks, tokens);
    }

    void documentRejects_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("not json") << QByteArray("{nope");
        QTest::newRow("no sounds") << QByteArray(R"({"bookmarks":[]})");
        QTest::newRow("no bookmarks") << QByteArray(R"({"sounds":[]})");
        // QByteArray::fromBase64 by default skips characters outside its alphabet and would turn
        // this token into an empty one, so the reader has to be strict.
        QTest::newRow("token not base64") << QByteArray(R"({"bookmarks":["@@@"],"sounds":[]})");
        // With its padding, "QQ==" would be the single byte "A"; without it the token is refused.
        QTest::newRow("token unpadded") << QByteArray(R"({"bookmarks":["QQ"],"sounds":[]})");
        QTest::newRow("token not a string") << QByteArray(R"({"bookmarks":[1],"sounds":[]})");
        QTest::newRow("bookmarks not an array") << QByteArray(R"({"bookmarks":"L2E=","sounds":[]})");
        QTest::newRow("sounds not an array") << QByteArray(R"({"bookmarks":[],"sounds":{}})");
        QTest::newRow("features wrong type") << QByteArray(R"({"bookmarks":[],"sounds":[{"path":"/a.wav","tags":[],"favorite":false,"features":{"duration":1,"bass":0.5,"brightness":"x"}}]})");
        // The text before the x is a complete document, so the reader has to check that nothing
        // but the end follows.
        QTest::newRow("trailing garbage") << QByteArray(R"({"bookmarks":[],"sounds":[]} x)");
        QTest::newRow("array root") << QByteArray("[]");
        // An empty file is an error, not an empty library.
        QTest::newRow("empty") << QByteArray("");
    }
    void documentRejects()
    {
        QFETCH(QByteArray, json);
        QVERIFY(!LibraryDocument::decode(json));
    }

    // QCoreApplication takes LC_NUMERIC from the environment; a decimal-comma locale must not
    // change the numbers the document is written with.
    void numbersIgnoreADecimalCommaLocale()
    {
        QTemporaryDir locales;
        TestSupport::run(QStringLiteral("localedef"),
                         {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                          locales.filePath(QStringLiteral("de_DE.UTF-8"))});
        const QByteArray oldLocPath = qgetenv("LOCPATH");
        // A null locale only asks for the current one. The answer is copied because a later
        // setlocale call may overwrite the string it points to.
        const QByteArray oldNumeric = std::setlocale(LC_NUMERIC, nullptr);
        // The C library looks for locales in this directory, so it must be set before the
        // setlocale call that needs the new one.
        qputenv("LOCPATH", QFile::encodeName(locales.path()));
        const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
        char probe[16];
        // Printing 0.5 shows whether the comma is really in effect: "0,5" if so, "0.5" if not.
        // Without it the test would pass and prove nothing.
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        const QList<Sound> sounds{Sound(QStringLiteral("/a.wav"), {}, false, SoundFeatures{0.5, 1.0 / 3.0, 2.5e-7})};
        const auto bytes = LibraryDocument::encode({}, sounds);
        // Nothing between the switch and this line may return. A failing QVERIFY or a skip leaves
        // the function at once and would hand the comma to the tests that follow, so the results
        // are judged only afterwards.
        std::setlocale(LC_NUMERIC, oldNumeric.constData());
        qputenv("LOCPATH", oldLocPath);
        if (!comma || QByteArray(probe) != "0,5")
            QSKIP("no decimal-comma locale could be made (localedef and the locales package)");
        QVERIFY(bytes);
        // A duration written as 0,5 would break the JSON, as the comma would end the number and a
        // key would be expected next.
        const auto back = LibraryDocument::decode(*bytes);
        QVERIFY2(back, bytes->constData());
        QCOMPARE(back->sounds, sounds);
    }

    // The document written a slice at a time is encode()'s, over slice boundaries too; a record
    // that cannot be written, however late, leaves the previous file as it was.
    void writtenDocumentIsTheEncodedOne()
    {
        QList<Sound> sounds;
        // Record 51, for example, is Kick "51" in Pack 1 with the tag t2, a star and a duration of
        // 5.1. Even records have no features, so both shapes of record alternate throughout.
        for (int i = 0; i < 20000; ++i)
            sounds << Sound(QStringLiteral("/Samples/Pack %1/Kick \"%2\" ü.wav").arg(i / 50).arg(i), {QStringLiteral("t%1").arg(i % 7)},
                            i % 3 == 0, i % 2 ? std::optional(SoundFeatures{0.1 * i, 1.0 / 3.0, 0.5}) : std::nullopt);
        const QList<QByteArray> tokens{QByteArray("/Samples")};
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("library.json"));
        QVERIFY(LibraryDocument::writeDocument(path, tokens, sounds));
        const QByteArray written = TestSupport::readFile(path);
        // The shift binds first, so the limit is 2,097,152 bytes, or about 105 bytes for each of
        // the 20000 records.
        QVERIFY(written.size() > 2 << 20); // several slices
        QCOMPARE(written, *LibraryDocument::encode(tokens, sounds));

        // Only ten records from the end, so nearly all of the document can be produced before the
        // infinity, which JSON cannot express, stops the write.
        sounds[19990].features = SoundFeatures{0, qInf(), 0};
        const Result<> failed = LibraryDocument::writeDocument(path, tokens, sounds);
        QVERIFY(!failed);
        QCOMPARE(failed.error(), LibraryDocument::encode(tokens, sounds).error());
        QCOMPARE(TestSupport::readFile(path), written);
        // Hidden files are listed too, so a temporary file left behind by the failed write would
        // show up here.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("library.json")});
    }

    void nonFiniteFeaturesFailTheWrite()
    {
        // JSON has no form for NaN either; encode() has to report an error with a message instead
        // of putting something else in its place.
        const QList<Sound> sounds{Sound(QStringLiteral("/a.wav"), {}, false, SoundFeatures{qQNaN(), 0, 0})};
        const Result<QByteArray> encoded = LibraryDocument::encode({}, sounds);
        QVERIFY(!encoded);
        QVERIFY(!encoded.error().isEmpty());
    }
};

QTEST_MAIN(TestRecords)
#include "tst_records.moc"
