// The musical words of the quick search and the browser filter: what they are read as, which
// samples the filter then shows, and what they add to the quick search's scores.

#include <QtTest>

#include "library/MusicQuery.h"
#include "library/SearchSnapshot.h"
#include "library/SoundFilter.h"
#include "library/SoundLibrary.h"
#include "support/TestSupport.h"

namespace {

// A term as one short text: "bpm 120", "bpm? 120" (a bare number), "loop", "oneshot",
// "key A minor", "key F#".
QString describe(const MusicQuery::Term &t)
{
    switch (t.type) {
    case MusicQuery::Term::Type::Tempo: return (t.bareNumber ? "bpm? " : "bpm ") + QString::number(t.bpm);
    case MusicQuery::Term::Type::Kind: return t.kind == SoundMusic::Kind::Loop ? "loop" : "oneshot";
    case MusicQuery::Term::Type::Key: {
        const QString tonic = SoundMusicText::keyName(t.tonic).section(' ', 0, 0);
        return "key " + tonic + (t.minor ? (*t.minor ? " minor" : " major") : QString());
    }
    }
    return {};
}

Sound sample(const QString &path, std::optional<SoundMusic::Kind> kind, std::optional<double> bpm = std::nullopt,
             std::optional<int> key = std::nullopt, const QStringList &tags = {})
{
    SoundFeatures f{2, 0.1, 0.1, std::nullopt};
    if (kind) {
        SoundMusic m;
        m.kind = *kind;
        m.bpm = bpm;
        m.key = key;
        f.music = m;
    }
    return Sound(path, tags, false, f);
}

const auto Loop = SoundMusic::Kind::Loop;
const auto OneShot = SoundMusic::Kind::OneShot;

QList<Sound> library()
{
    return {
        sample("/s/Dark Pad.wav", Loop, 90, 21, {"dark"}),     // A minor, 90
        sample("/s/Groove.wav", Loop, 120, std::nullopt),      // drums, 120
        sample("/s/Groove fast.wav", Loop, 121.9, std::nullopt),
        sample("/s/Half time.wav", Loop, 60, std::nullopt),    // half of 120
        sample("/s/Slow.wav", Loop, 117, std::nullopt),        // 3 off 120
        sample("/s/Stab.wav", OneShot, std::nullopt, 6),       // F# major
        sample("/s/Bell.wav", OneShot, std::nullopt, 18),      // F# minor
        sample("/s/Keys.wav", Loop, 100, 0),                   // C major
        sample("/s/Organ.wav", Loop, 100, 2),                  // D major
        Sound("/s/Pad Am 120.wav"),                            // not measured: found by name only
        Sound("/s/Kick 120.wav", {}, false, SoundFeatures{0.5, 0.8, 0.1, std::nullopt}),
    };
}

QStringList names(const QList<Sound> &sounds)
{
    QStringList out;
    for (const Sound &s : sounds)
        out << s.name();
    return out;
}

} // namespace

class TestMusicSearch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TestSupport::isolateHome(); }

    void parsing_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("terms");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("N bpm") << "120 bpm" << QStringList{"bpm 120"} << QStringList{};
        QTest::newRow("Nbpm") << "87.5BPM" << QStringList{"bpm 87.5"} << QStringList{};
        QTest::newRow("bare number") << "120" << QStringList{"bpm? 120"} << QStringList{};
        QTest::newRow("number out of range stays a word") << "808 kick" << QStringList{} << QStringList{"808", "kick"};
        QTest::newRow("loop") << "Loop" << QStringList{"loop"} << QStringList{};
        QTest::newRow("one shot") << "one shot" << QStringList{"oneshot"} << QStringList{};
        QTest::newRow("one-shot") << "one-shot snare" << QStringList{"oneshot"} << QStringList{"snare"};
        QTest::newRow("A minor") << "A minor" << QStringList{"key A minor"} << QStringList{};
        QTest::newRow("Am") << "Am" << QStringList{"key A minor"} << QStringList{};
        QTest::newRow("F#") << "F#" << QStringList{"key F#"} << QStringList{};
        QTest::newRow("F# minor") << "f# min" << QStringList{"key F# minor"} << QStringList{};
        QTest::newRow("C major") << "C major" << QStringList{"key C major"} << QStringList{};
        QTest::newRow("key of D") << "key of D" << QStringList{"key D"} << QStringList{};
        QTest::newRow("Bb and E flat minor") << "Bb e flat minor" << QStringList{"key Bb", "key Eb minor"} << QStringList{};
        QTest::newRow("lone letters are words") << "a b c" << QStringList{} << QStringList{"a", "b", "c"};
        QTest::newRow("words that begin like keys") << "bass dark cm" << QStringList{"key C minor"} << QStringList{"bass", "dark"};
        QTest::newRow("combined") << "dark loop 90 bpm" << QStringList{"loop", "bpm 90"} << QStringList{"dark"};
    }

    void parsing()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, terms);
        QFETCH(QStringList, words);
        const MusicQuery::Parsed p = MusicQuery::parse(query);
        QStringList got;
        for (const MusicQuery::Term &t : p.terms)
            got << describe(t);
        QCOMPARE(got, terms);
        QCOMPARE(p.words, words);
    }

    void tempoTolerance_data()
    {
        QTest::addColumn<double>("found");
        QTest::addColumn<double>("match");
        QTest::newRow("exact") << 120.0 << 1.0;
        QTest::newRow("2 below") << 118.0 << 1.0;
        QTest::newRow("2 above") << 122.0 << 1.0;
        QTest::newRow("3 above") << 123.0 << 0.0;
        QTest::newRow("double") << 241.0 << 0.5;
        QTest::newRow("half") << 59.0 << 0.5;
        QTest::newRow("two thirds") << 80.0 << 0.0;
    }

    void tempoTolerance()
    {
        QFETCH(double, found);
        QFETCH(double, match);
        QCOMPARE(MusicQuery::tempoMatch(120, found), match);
    }

    // The browser filter: the plain substring rule still holds, and a query with musical words
    // also shows the samples whose traits (or whose name) meet every word.
    void filter_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("visible");
        QTest::newRow("120 bpm") << "120 bpm"
                                 << QStringList{"Groove", "Groove fast", "Half time", "Pad Am 120", "Kick 120"};
        QTest::newRow("bare 120") << "120" << QStringList{"Groove", "Groove fast", "Half time", "Pad Am 120", "Kick 120"};
        QTest::newRow("loop 120") << "loop 120" << QStringList{"Groove", "Groove fast", "Half time"};
        QTest::newRow("one shot") << "one shot" << QStringList{"Stab", "Bell"};
        QTest::newRow("F#") << "F#" << QStringList{"Stab", "Bell"};
        QTest::newRow("F# minor") << "F# minor" << QStringList{"Bell"};
        QTest::newRow("A minor") << "A minor" << QStringList{"Dark Pad"};
        QTest::newRow("Am") << "Am" << QStringList{"Dark Pad", "Pad Am 120"};
        QTest::newRow("C major") << "C major" << QStringList{"Keys"};
        QTest::newRow("key of D") << "key of D" << QStringList{"Organ"};
        QTest::newRow("dark loop 90 bpm") << "dark loop 90 bpm" << QStringList{"Dark Pad"};
        QTest::newRow("words must match too") << "bright loop" << QStringList{};
        QTest::newRow("plain text unchanged") << "groove" << QStringList{"Groove", "Groove fast"};
    }

    void filter()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, visible);
        const QList<Sound> lib = library();
        QCOMPARE(names(SoundFilter::filter(lib, query, QString(), false)), visible);
        QCOMPARE(names(SoundFilter::filter(lib, SoundFilter::foldedTexts(lib), query, QString(), false)), visible);
    }

    // The quick search: a met tempo adds 4 (2 at double or half), a met kind 3, a met key 4, on
    // top of the Part's word scores (2 for "f" of "F#" in "Groove fast", 2 for "120" in a name).
    void ranking_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("ranked"); // "name score"
        QTest::newRow("120 bpm") << "120 bpm"
                                 << QStringList{"Groove 4", "Groove fast 4", "Half time 2", "Kick 120 2", "Pad Am 120 2"};
        QTest::newRow("one shot in F#") << "one shot F#"
                                        << QStringList{"Bell 7", "Stab 7", "Groove fast 2", "Half time 2"};
        QTest::newRow("dark loop 90 bpm") << "dark loop 90 bpm"
                                          << QStringList{"Dark Pad 9", "Groove 3", "Groove fast 3", "Half time 3",
                                                         "Keys 3", "Organ 3", "Slow 3"};
    }

    void ranking()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, ranked);
        QList<SearchCandidate> cands;
        for (const Sound &s : library())
            cands.append({s, s.features});
        QStringList got;
        for (const SearchHit &h : SearchSnapshot(cands).rank(query, {}))
            got << h.sound.name() + ' ' + QString::number(h.score);
        QCOMPARE(got, ranked);
    }
};

QTEST_GUILESS_MAIN(TestMusicSearch)
#include "tst_music_search.moc"
