// The musical traits in the library document: written with the features in keys the Part's
// readers ignore, read back by both readers, and a document without them (or with keys from an
// unknown writer) reading as "not measured"; the date a sample was added, likewise.

#include <QJsonDocument>
#include <QtTest>

#include "library/LibraryDocument.h"
#include "library/Sound.h"
#include "support/TestSupport.h"

Q_DECLARE_METATYPE(std::optional<SoundMusic>)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {
SoundMusic music(SoundMusic::Kind kind, std::optional<double> bpm, std::optional<int> key)
{
    SoundMusic m;
    m.kind = kind;
    m.bpm = bpm;
    m.bpmConfidence = bpm ? 0.75 : 0;
    m.key = key;
    m.keyConfidence = key ? 0.5 : 0;
    return m;
}
SoundFeatures features(double duration, double bass, double brightness, std::optional<SoundMusic> m)
{
    SoundFeatures f{duration, bass, brightness, std::nullopt, std::nullopt};
    f.music = m;
    return f;
}
} // namespace

class TestMusicRecords : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TestSupport::isolateHome(); }

    void roundTrip_data()
    {
        QTest::addColumn<std::optional<SoundMusic>>("music");
        QTest::newRow("not measured") << std::optional<SoundMusic>();
        QTest::newRow("loop with tempo and key") << std::optional<SoundMusic>(music(SoundMusic::Kind::Loop, 123.5, 21));
        QTest::newRow("drum loop: no key") << std::optional<SoundMusic>(music(SoundMusic::Kind::Loop, 174, std::nullopt));
        QTest::newRow("one-shot in F# major") << std::optional<SoundMusic>(music(SoundMusic::Kind::OneShot, std::nullopt, 6));
        QTest::newRow("noise: neither") << std::optional<SoundMusic>(music(SoundMusic::Kind::OneShot, std::nullopt, std::nullopt));
    }

    // Both readers (the document's and the record's JSON form) read what the writer wrote.
    void roundTrip()
    {
        QFETCH(std::optional<SoundMusic>, music);
        const Sound s(QStringLiteral("/s/Pad.wav"), {QStringLiteral("dark")}, false,
                      features(4.5, 0.25, 0.5, music));
        const Result<QByteArray> bytes = LibraryDocument::encode({}, {s});
        QVERIFY(bytes);
        const std::optional<SavedLibrary> back = LibraryDocument::decode(*bytes);
        QVERIFY(back);
        QCOMPARE(back->sounds.size(), 1);
        QVERIFY(back->sounds.first() == s);
        QVERIFY(back->sounds.first().features->music == music);

        const QJsonObject o = QJsonDocument::fromJson(*bytes).object();
        const QJsonObject features = o.value("sounds").toArray().first().toObject().value("features").toObject();
        QCOMPARE(features.contains("kind"), bool(music));
        const std::optional<Sound> viaRecord = SoundJson::soundFromJson(o.value("sounds").toArray().first());
        QVERIFY(viaRecord && *viaRecord == s);
        QCOMPARE(SoundJson::toJson(s).value("features").toObject(), features);
        if (music) {
            QCOMPARE(features.value("kind").toString(), SoundMusicText::kindName(music->kind));
            QCOMPARE(features.value("bpm").isNull(), !music->bpm);
            QCOMPARE(features.value("key").isNull(), !music->key);
        }
        // The Part's three numbers are untouched by the new keys.
        QCOMPARE(features.value("duration").toDouble(), 4.5);
        QCOMPARE(features.value("bass").toDouble(), 0.25);
        QCOMPARE(features.value("brightness").toDouble(), 0.5);
    }

    // Keys the stage did not write (an unknown kind, a key name from elsewhere) never make the
    // record or the document unreadable; they read as not measured, or as no key.
    void lenientReading_data()
    {
        QTest::addColumn<QByteArray>("features");
        QTest::addColumn<bool>("measured");
        QTest::addColumn<bool>("hasKey");
        QTest::newRow("no musical keys") << QByteArray(R"({"duration":1,"bass":0,"brightness":0})") << false << false;
        QTest::newRow("unknown kind") << QByteArray(R"({"duration":1,"bass":0,"brightness":0,"kind":"riser","bpm":120})") << false << false;
        QTest::newRow("kind of the wrong type") << QByteArray(R"({"duration":1,"bass":0,"brightness":0,"kind":3})") << false << false;
        QTest::newRow("unknown key name") << QByteArray(R"({"duration":1,"bass":0,"brightness":0,"kind":"loop","bpm":90,"key":"H dorian"})") << true << false;
        QTest::newRow("known key") << QByteArray(R"({"duration":1,"bass":0,"brightness":0,"kind":"oneShot","bpm":null,"key":"Eb minor","keyConfidence":0.5})") << true << true;
    }

    void lenientReading()
    {
        QFETCH(QByteArray, features);
        QFETCH(bool, measured);
        QFETCH(bool, hasKey);
        const QByteArray doc = R"({"bookmarks":[],"sounds":[{"path":"/a.wav","tags":[],"favorite":false,"features":)" + features + "}]}";
        const std::optional<SavedLibrary> lib = LibraryDocument::decode(doc);
        QVERIFY(lib);
        const std::optional<SoundMusic> m = lib->sounds.first().features->music;
        QCOMPARE(bool(m), measured);
        if (m)
            QCOMPARE(bool(m->key), hasKey);
        const std::optional<SoundFeatures> viaRecord = SoundJson::featuresFromJson(QJsonDocument::fromJson(features).object());
        QVERIFY(viaRecord && *viaRecord == *lib->sounds.first().features);
    }

    // The date a sample was added: written beside the Part's keys, read by both readers; a
    // record without it (an older document) or with an unreadable one keeps its other fields.
    void dateAdded_data()
    {
        QTest::addColumn<QByteArray>("added");
        QTest::addColumn<std::optional<qint64>>("expected");
        QTest::newRow("none") << QByteArray() << std::optional<qint64>();
        QTest::newRow("UTC") << QByteArray(R"(,"added":"2026-03-04T05:06:07Z")")
                             << std::optional<qint64>(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC).toSecsSinceEpoch());
        QTest::newRow("with an offset") << QByteArray(R"(,"added":"2026-03-04T07:06:07+02:00")")
                                        << std::optional<qint64>(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC).toSecsSinceEpoch());
        QTest::newRow("not a date") << QByteArray(R"(,"added":"yesterday")") << std::optional<qint64>();
        QTest::newRow("a number") << QByteArray(R"(,"added":1767225600)") << std::optional<qint64>();
    }

    void dateAdded()
    {
        QFETCH(QByteArray, added);
        QFETCH(std::optional<qint64>, expected);
        const QByteArray doc = R"({"bookmarks":[],"sounds":[{"path":"/a.wav","tags":["x"],"favorite":true)" + added + "}]}";
        const std::optional<SavedLibrary> lib = LibraryDocument::decode(doc);
        QVERIFY(lib);
        QCOMPARE(lib->sounds.size(), 1);
        const Sound &s = lib->sounds.first();
        QCOMPARE(s.added, expected);
        QVERIFY(s.favorite && s.tags == QStringList{"x"});
        const std::optional<Sound> viaRecord = SoundJson::soundFromJson(QJsonDocument::fromJson(doc).object().value("sounds").toArray().first());
        QVERIFY(viaRecord && *viaRecord == s);
        // Written back, it reads the same.
        const Result<QByteArray> bytes = LibraryDocument::encode({}, {s});
        QVERIFY(bytes);
        QCOMPARE(bytes->contains("\"added\""), bool(expected));
        QVERIFY(LibraryDocument::decode(*bytes)->sounds.first() == s);
    }

    void nonFiniteTempoFailsTheSave()
    {
        const Sound s(QStringLiteral("/a.wav"), {}, false,
                      features(1, 0, 0, music(SoundMusic::Kind::Loop, qQNaN(), std::nullopt)));
        const Result<QByteArray> encoded = LibraryDocument::encode({}, {s});
        QVERIFY(!encoded);
        QVERIFY(!encoded.error().isEmpty());
        QVERIFY(!s.features->isFinite());
    }
};

QTEST_GUILESS_MAIN(TestMusicRecords)
#include "tst_music_records.moc"
