// Descriptive search: the scoring table, word splitting, ordering, the result limit and
// cancellation, and the prepared snapshot against a straightforward reference ranking.

#include <QRandomGenerator>
#include <QtTest>
#include <algorithm>

#include "library/LibraryDocument.h"
#include "library/MusicQuery.h"
#include "library/SearchSnapshot.h"
#include "library/SoundLibrary.h"
#include "support/SoundLibraryPeer.h"
#include "support/TestSupport.h"

using Expected = QList<std::pair<QString, double>>; // (path, score), best first

Q_DECLARE_METATYPE(SearchCandidate)
Q_DECLARE_METATYPE(SoundWorkflow)

namespace {

SearchCandidate cand(const QString &name, const QStringList &tags = {},
                     std::optional<SoundFeatures> f = std::nullopt, const QString &dir = QStringLiteral("/s"))
{
    return {Sound(dir + QLatin1Char('/') + name + QStringLiteral(".wav"), tags, false, std::nullopt), f};
}

SoundFeatures feat(double duration, double bass, double brightness)
{
    return {duration, bass, brightness};
}

QString p(const QString &name, const QString &dir = QStringLiteral("/s"))
{
    return dir + QLatin1Char('/') + name + QStringLiteral(".wav");
}

// The ranking written out plainly, with none of the preparation or bounded selection of the
// real one.
Expected reference(const QList<SearchCandidate> &cands, const QString &query, const QList<SoundWorkflow> &workflows)
{
    auto norm = [](const QString &s) { return s.toLower().normalized(QString::NormalizationForm_C); };
    const QString q = norm(query.toLower().trimmed());
    Expected out;
    if (q.isEmpty()) {
        for (qsizetype i = 0; i < cands.size() && i < 12; ++i)
            out.append({cands[i].sound.path, 0.0});
        return out;
    }
    QStringList words;
    QString cur;
    const QList<uint> ucs = q.toUcs4();
    for (uint c : ucs) {
        if (QChar::isLetterOrNumber(c) || QChar::isMark(c)) {
            cur += QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1);
        } else if (!cur.isEmpty()) {
            words << cur;
            cur.clear();
        }
    }
    if (!cur.isEmpty())
        words << cur;
    std::optional<SoundCharacter> wf;
    for (const SoundWorkflow &w : workflows)
        if (norm(w.name) == q) {
            wf = w.character;
            break;
        }
    const QHash<QString, SoundCharacter> keywords{
        {"bass", SoundCharacter::Bass}, {"bassy", SoundCharacter::Bass}, {"deep", SoundCharacter::Bass},
        {"sub", SoundCharacter::Bass}, {"cinematic", SoundCharacter::Cinematic}, {"epic", SoundCharacter::Cinematic},
        {"atmospheric", SoundCharacter::Cinematic}, {"long", SoundCharacter::Long}, {"duration", SoundCharacter::Long},
        {"ambient", SoundCharacter::Long}, {"bright", SoundCharacter::Bright}, {"airy", SoundCharacter::Bright},
        {"high", SoundCharacter::Bright}};
    struct Kept {
        qsizetype index;
        double score;
    };
    QList<Kept> kept;
    for (qsizetype i = 0; i < cands.size(); ++i) {
        const QString name = norm(cands[i].sound.name());
        const QString tags = norm(cands[i].sound.tags.join(' '));
        double score = 0;
        if (name.contains(q))
            score += 5;
        if (tags.contains(q))
            score += 5;
        for (const QString &w : words) {
            if (name.contains(w) || tags.contains(w))
                score += 2;
            std::optional<SoundCharacter> c;
            if (keywords.contains(w))
                c = keywords.value(w);
            else
                c = wf;
            if (!c || !cands[i].features)
                continue;
            const SoundFeatures f = *cands[i].features;
            switch (*c) {
            case SoundCharacter::Bass: score += f.bass >= 0.35 ? 4 * f.bass : 0; break;
            case SoundCharacter::Cinematic: score += f.duration >= 3 ? 2 * f.bass + std::min(f.duration / 3, 3.0) : 0; break;
            case SoundCharacter::Long: score += f.duration >= 3 ? std::min(f.duration / 3, 4.0) : 0; break;
            case SoundCharacter::Bright: score += f.brightness >= 0.65 ? 3 * f.brightness : 0; break;
            }
        }
        // Musical terms (read by MusicQuery, whose table is tested on its own): a tempo within
        // 2 BPM adds 4, at double or half 2; a kind adds 3; a key (or a tonic without mode) 4.
        const std::optional<SoundMusic> m = cands[i].features ? cands[i].features->music : std::nullopt;
        for (const MusicQuery::Term &t : MusicQuery::parse(q).terms) {
            if (!m)
                break;
            if (t.type == MusicQuery::Term::Type::Tempo && m->bpm)
                score += std::abs(*m->bpm - t.bpm) <= 2 ? 4
                         : std::abs(*m->bpm - 2 * t.bpm) <= 2 || std::abs(*m->bpm - t.bpm / 2) <= 2 ? 2
                                                                                                     : 0;
            if (t.type == MusicQuery::Term::Type::Kind && m->kind == t.kind)
                score += 3;
            if (t.type == MusicQuery::Term::Type::Key && m->key && *m->key % 12 == t.tonic &&
                (!t.minor || *t.minor == (*m->key >= 12)))
                score += 4;
        }
        if (score > 0)
            kept.append({i, score});
    }
    std::stable_sort(kept.begin(), kept.end(), [&](const Kept &a, const Kept &b) {
        if (a.score != b.score)
            return a.score > b.score;
        return cands[a.index].sound.name().normalized(QString::NormalizationForm_C).toUcs4()
               < cands[b.index].sound.name().normalized(QString::NormalizationForm_C).toUcs4();
    });
    for (qsizetype i = 0; i < kept.size() && i < 12; ++i)
        out.append({cands[kept[i].index].sound.path, kept[i].score});
    return out;
}

Expected asExpected(const QList<SearchHit> &hits)
{
    Expected out;
    for (const SearchHit &h : hits)
        out.append({h.sound.path, h.score});
    return out;
}

QStringList paths(const QList<Sound> &sounds)
{
    QStringList out;
    for (const Sound &s : sounds)
        out << s.path;
    return out;
}

QStringList paths(const Expected &e)
{
    QStringList out;
    for (const auto &h : e)
        out << h.first;
    return out;
}

} // namespace

class TestSearch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TestSupport::isolateHome(); }

    void scoring_data();
    void scoring();
    void cancelledSearchReturnsNothing();
    void preparedMatchesReference();
    void candidatesPairLibraryFeatures();
};

void TestSearch::scoring_data()
{
    QTest::addColumn<QList<SearchCandidate>>("candidates");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<SoundWorkflow>>("workflows");
    QTest::addColumn<Expected>("expected");
    const QList<SoundWorkflow> none;

    QTest::newRow("deep: name, tags and bass of at least 0.35")
        << QList<SearchCandidate>{cand("Kick", {}, feat(1, 0.5, 0.1)), cand("Hat", {}, feat(1, 0.34, 0.9)),
                                  cand("Deep Thing"), cand("Rumble", {"deep"}), cand("Snap")}
        << "Deep" << none
        << Expected{{p("Deep Thing"), 7}, {p("Rumble"), 7}, {p("Kick"), 2.0}};
    QTest::newRow("cinematic at 12 s and at 2.9 s")
        << QList<SearchCandidate>{cand("Swell", {}, feat(12, 0.2, 0)), cand("Short", {}, feat(2.9, 0.2, 0))}
        << "cinematic" << none << Expected{{p("Swell"), 3.4}};
    QTest::newRow("long at 3 s and 30 s, nothing below 3 s")
        << QList<SearchCandidate>{cand("Three", {}, feat(3, 0, 0)), cand("Thirty", {}, feat(30, 0, 0)),
                                  cand("Under", {}, feat(2.99, 0, 0))}
        << "long" << none << Expected{{p("Thirty"), 4}, {p("Three"), 1}};
    QTest::newRow("airy at 0.64 and 0.65")
        << QList<SearchCandidate>{cand("Dull", {}, feat(1, 0, 0.64)), cand("Shine", {}, feat(1, 0, 0.65))}
        << "airy" << none << Expected{{p("Shine"), 3 * 0.65}};
    QTest::newRow("dark pad: whole query in name and tags, joined tag text, single words")
        << QList<SearchCandidate>{cand("Dark Matter"), cand("Mood", {"dark", "pad"}),
                                  cand("Dark Pad 01", {"dark pad"})}
        << "  dark pad\n" << none
        << Expected{{p("Dark Pad 01"), 14}, {p("Mood"), 9}, {p("Dark Matter"), 2}};
    QTest::newRow("bass-heavy splits into bass and heavy")
        << QList<SearchCandidate>{cand("Sub Drop", {}, feat(1, 0.5, 0)), cand("Heavy Guitar"),
                                  cand("Bass-Heavy Loop"), cand("Flute", {}, feat(1, 0.1, 0))}
        << "bass-heavy" << none
        << Expected{{p("Bass-Heavy Loop"), 9}, {p("Heavy Guitar"), 2}, {p("Sub Drop"), 2}};
    const QList<SoundWorkflow> risers{SoundWorkflow("Pads", SoundCharacter::Long),
                                      SoundWorkflow("My Risers", SoundCharacter::Bright),
                                      SoundWorkflow("my risers", SoundCharacter::Bass)};
    const QList<SearchCandidate> riserCands{cand("Up", {}, feat(1, 0.9, 0.8)), cand("My Risers 2")};
    QTest::newRow("workflow name as the whole query: first match, each plain word")
        << riserCands << "MY RISERS" << risers << Expected{{p("My Risers 2"), 9}, {p("Up"), 2 * 2.4}};
    QTest::newRow("not a workflow name: no character")
        << riserCands << "my risers 2" << risers << Expected{{p("My Risers 2"), 11}};
    QTest::newRow("keyword inside a workflow name keeps its own character")
        << QList<SearchCandidate>{cand("Up", {}, feat(1, 0.9, 0.8))} << "deep risers"
        << QList<SoundWorkflow>{SoundWorkflow("Deep Risers", SoundCharacter::Bright)}
        << Expected{{p("Up"), 4 * 0.9 + 3 * 0.8}};
    QTest::newRow("equal scores by name, upper case first")
        << QList<SearchCandidate>{cand("kick", {"drum"}), cand("Snare", {"drum"})} << "drum" << none
        << Expected{{p("Snare"), 7}, {p("kick"), 7}};
    QTest::newRow("equal scores and names keep candidate order")
        << QList<SearchCandidate>{cand("Kick", {"drum"}, {}, "/b"), cand("Kick", {"drum"}, {}, "/a")}
        << "drum" << none << Expected{{p("Kick", "/b"), 7}, {p("Kick", "/a"), 7}};
    QTest::newRow("names by code point, not by UTF-16 unit")
        << QList<SearchCandidate>{cand(QString::fromUtf8("\xF0\x9F\x98\x80 hit"), {"drum"}),
                                  cand(QString::fromUtf8("\xEF\xAC\x80 hit"), {"drum"})}
        << "drum" << none
        << Expected{{p(QString::fromUtf8("\xEF\xAC\x80 hit")), 7}, {p(QString::fromUtf8("\xF0\x9F\x98\x80 hit")), 7}};
    QTest::newRow("repeated word counts each time")
        << QList<SearchCandidate>{cand("Kick", {}, feat(1, 0.5, 0))} << "deep, deep" << none
        << Expected{{p("Kick"), 4.0}};
    QTest::newRow("words of any script; decomposed names match composed queries")
        << QList<SearchCandidate>{cand(QString::fromUtf8("Cafe\xCC\x81 Loop"), {}, feat(9, 0, 0)),
                                  cand(QString::fromUtf8("\xE3\x83\x94\xE3\x82\xA2\xE3\x83\x8E 01")),
                                  cand("Cafe Racer")}
        << QString::fromUtf8("caf\xC3\xA9\xE2\x80\x93" "ambient \xE3\x83\x94\xE3\x82\xA2\xE3\x83\x8E")
        << none
        << Expected{{p(QString::fromUtf8("Cafe\xCC\x81 Loop")), 5}, {p(QString::fromUtf8("\xE3\x83\x94\xE3\x82\xA2\xE3\x83\x8E 01")), 2}};
    QTest::newRow("records without features only through name or tags")
        << QList<SearchCandidate>{cand("Pad", {"soft"}), cand("Boom")} << "deep" << none << Expected{};

    QList<SearchCandidate> many;
    Expected best;
    for (int i = 0; i < 15; ++i)
        many.append(cand(QStringLiteral("A%1").arg(i, 2, 10, QLatin1Char('0')), {}, feat(3 + i, 0, 0)));
    for (int i = 9; i < 15; ++i)
        best.append({p(QStringLiteral("A%1").arg(i, 2, 10, QLatin1Char('0'))), 4});
    for (int i = 8; i >= 3; --i)
        best.append({p(QStringLiteral("A%1").arg(i, 2, 10, QLatin1Char('0'))), (3.0 + i) / 3});
    QTest::newRow("more than 12 hits: the 12 best") << many << "long" << none << best;

    Expected first12;
    for (int i = 0; i < 12; ++i)
        first12.append({many[i].sound.path, 0});
    QTest::newRow("empty query: first 12 in display order") << many << "" << none << first12;
    QTest::newRow("blank query: first 12 in display order") << many << " \t\n " << none << first12;
}

void TestSearch::scoring()
{
    QFETCH(QList<SearchCandidate>, candidates);
    QFETCH(QString, query);
    QFETCH(QList<SoundWorkflow>, workflows);
    QFETCH(Expected, expected);

    const SearchSnapshot snapshot(candidates);
    const Expected got = asExpected(snapshot.rank(query, workflows));
    QCOMPARE(paths(got), paths(expected));
    for (qsizetype i = 0; i < got.size(); ++i)
        QVERIFY2(qFuzzyCompare(1 + got[i].second, 1 + expected[i].second),
                 qPrintable(QStringLiteral("%1: %2 instead of %3").arg(got[i].first).arg(got[i].second).arg(expected[i].second)));

    QCOMPARE(paths(SoundLibrary::searchSounds(candidates, query, workflows)), paths(expected));
    QCOMPARE(paths(SoundLibrary::searchSounds(snapshot, query, workflows)), paths(expected));
}

void TestSearch::cancelledSearchReturnsNothing()
{
    QList<SearchCandidate> cands;
    for (int i = 0; i < 50; ++i)
        cands.append(cand(QStringLiteral("Kick %1").arg(i)));
    Jobs::CancelToken token;
    token.cancel();
    QVERIFY(SoundLibrary::searchSounds(cands, "kick", {}, &token).isEmpty());
    const SearchSnapshot prepared(cands);
    prepared.prepare();
    QVERIFY(SoundLibrary::searchSounds(prepared, "kick", {}, &token).isEmpty());
    // A snapshot whose preparation was cut short prepares fully on the next query.
    const SearchSnapshot unprepared(cands);
    QVERIFY(SoundLibrary::searchSounds(unprepared, "kick", {}, &token).isEmpty());
    QCOMPARE(SoundLibrary::searchSounds(unprepared, "kick", {}).size(), 12);
}

void TestSearch::preparedMatchesReference()
{
    QRandomGenerator rng(20240611);
    const QStringList vocab{"kick", "Snare", "deep", "Pad", "airy", "long", "bass", "sub", "Riser",
                            "hat", "loop", "vox", "dark", "épic", QString::fromUtf8("Cafe\xCC\x81"),
                            "808", "Ambient", "high", "tom", "Fx", "120", "90 bpm", "Am", "F#", "C major",
                            "one shot", "key of D"};
    QList<SearchCandidate> cands;
    for (int i = 0; i < 3000; ++i) {
        QStringList nameWords, tags;
        const int nw = 1 + int(rng.bounded(3));
        for (int w = 0; w < nw; ++w)
            nameWords << vocab[int(rng.bounded(vocab.size()))];
        const int nt = int(rng.bounded(3));
        for (int t = 0; t < nt; ++t)
            tags << vocab[int(rng.bounded(vocab.size()))];
        std::optional<SoundFeatures> f;
        if (rng.bounded(4) != 0)
            f = feat(rng.bounded(20.0), rng.bounded(1.0), rng.bounded(1.0));
        if (f && rng.bounded(3) != 0) {
            SoundMusic m;
            m.kind = rng.bounded(2) ? SoundMusic::Kind::Loop : SoundMusic::Kind::OneShot;
            const double tempi[] = {60, 88.5, 90, 92, 119, 120, 122.5, 180, 240};
            if (m.kind == SoundMusic::Kind::Loop)
                m.bpm = tempi[rng.bounded(9)];
            if (rng.bounded(3) != 0)
                m.key = int(rng.bounded(24));
            f->music = m;
        }
        cands.append(cand(nameWords.join(rng.bounded(2) ? " " : "_"), tags, f,
                          QStringLiteral("/d%1").arg(rng.bounded(3))));
    }
    const QList<SoundWorkflow> workflows{SoundWorkflow("hat loop", SoundCharacter::Cinematic),
                                         SoundWorkflow("Fx", SoundCharacter::Bright)};
    const SearchSnapshot snapshot(cands);
    int nonEmpty = 0;
    for (int n = 0; n < 150; ++n) {
        QStringList qw;
        const int k = 1 + int(rng.bounded(3));
        for (int w = 0; w < k; ++w)
            qw << vocab[int(rng.bounded(vocab.size()))];
        const QString query = n % 10 == 0 ? QStringLiteral("hat loop") : qw.join(n % 3 ? " " : "-");
        const Expected want = reference(cands, query, workflows);
        nonEmpty += want.isEmpty() ? 0 : 1;
        const Expected got = asExpected(snapshot.rank(query, workflows));
        QCOMPARE(got, want);
        QCOMPARE(paths(SoundLibrary::searchSounds(cands, query, workflows)), paths(want));
    }
    QVERIFY(nonEmpty > 100);
}

void TestSearch::candidatesPairLibraryFeatures()
{
    const QString dir = QDir::tempPath() + QStringLiteral("/candidates");
    QVERIFY(QDir().mkpath(dir));
    const QString doc = dir + QStringLiteral("/library.json");
    const QList<Sound> sounds{Sound("/x/Kick 10.wav", {}, false, feat(1, 0.1, 0.2)),
                              Sound("/x/kick 2.wav", {"drum"}, false, std::nullopt),
                              Sound("/x/Kick 1.wav", {}, false, feat(5, 0.6, 0.7)),
                              Sound("/x/Kick 1.wav", {}, true, feat(9, 0.9, 0.9))};
    const Result<QByteArray> bytes = LibraryDocument::encode({}, sounds);
    QVERIFY(bytes);
    const Result<> written = LibraryDocument::writeAtomically(doc, *bytes);
    QVERIFY2(written, qPrintable(written.error()));

    SoundLibrary library(doc);
    // The catalogue's records in display order, each with the features of its path.
    const auto candidatesOf = [](const SoundCatalogue &catalogue) {
        QList<SearchCandidate> out;
        for (const Sound &s : catalogue.sorted())
            out.append({s, SoundLibraryPeer::featuresByPath(catalogue).contains(s.path) ? std::optional<SoundFeatures>(SoundLibraryPeer::featuresByPath(catalogue).value(s.path))
                                                                       : std::nullopt});
        return out;
    };
    QList<SearchCandidate> c = candidatesOf(library.catalogue());
    QCOMPARE(c.size(), 4);
    QCOMPARE(c[0].sound.name(), QStringLiteral("Kick 1"));
    QCOMPARE(c[1].sound.name(), QStringLiteral("Kick 1"));
    QCOMPARE(c[2].sound.name(), QStringLiteral("kick 2"));
    QCOMPARE(c[3].sound.name(), QStringLiteral("Kick 10"));
    // Features come from the library's feature table, where the first record of a path wins.
    QCOMPARE(c[0].features, std::optional<SoundFeatures>(feat(5, 0.6, 0.7)));
    QCOMPARE(c[1].features, std::optional<SoundFeatures>(feat(5, 0.6, 0.7)));
    QVERIFY(!c[2].features);

    // The store's own snapshot ranks as its candidates do, features paired by path; once
    // prepared it keeps ranking the records it was taken on.
    const SearchSnapshot snapshot = library.searchSnapshot();
    QVERIFY(snapshot.prepare());
    const auto ranked = [](const QList<SearchHit> &hits) {
        QList<std::pair<QString, double>> out;
        for (const SearchHit &h : hits)
            out.append({h.sound.path, h.score});
        return out;
    };
    const QStringList queries{QStringLiteral("kick"), QStringLiteral("deep"), QStringLiteral("long kick"),
                              QStringLiteral("bright"), QStringLiteral("drum"), QString()};
    for (const QString &q : queries) {
        QCOMPARE(ranked(snapshot.rank(q, {})), ranked(SearchSnapshot(c).rank(q, {})));
        QCOMPARE(ranked(library.searchSnapshot().rank(q, {})), ranked(SearchSnapshot(c).rank(q, {})));
    }
    QVERIFY(!snapshot.rank(QStringLiteral("deep"), {}).isEmpty()); // the features took part

    // Records replaced without features still pair with the features the library knows.
    SoundLibraryPeer::setSounds(library, {Sound("/x/Kick 10.wav")});
    QCOMPARE(snapshot.size(), 4);
    QCOMPARE(ranked(snapshot.rank(QStringLiteral("kick"), {})), ranked(SearchSnapshot(c).rank(QStringLiteral("kick"), {})));
    QCOMPARE(library.searchSnapshot().rank(QStringLiteral("long"), {}).size(), 0); // duration 1: not long
    c = candidatesOf(library.catalogue());
    QCOMPARE(c.size(), 1);
    QCOMPARE(c[0].features, std::optional<SoundFeatures>(feat(1, 0.1, 0.2)));
}

QTEST_MAIN(TestSearch)
#include "tst_search.moc"
