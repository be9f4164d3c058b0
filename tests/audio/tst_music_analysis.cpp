// Loop/one-shot, tempo and key detection on generated material with known answers, written by
// ffmpeg and read back through the decoder.

#include <QtTest>
#include <cmath>

#include "audio/MusicAnalysis.h"
#include "support/MusicSignals.h"
#include "support/TestSupport.h"

using namespace TestSupport;
using Kind = KindAnalysis::Kind;

namespace {
// Used both to synthesize the signals and to write the files. If the two rates differed, tempo and
// pitch would shift by the same ratio and the expected answers would no longer hold.
constexpr int kRate = 44100;

MusicSignals::Samples drums(int style, double bpm, int bars, double swing = 0)
{
    return MusicSignals::pattern(MusicSignals::drumKit(style, MusicSignals::kick(kRate), MusicSignals::snare(kRate),
                                                       MusicSignals::hat(kRate), MusicSignals::click(kRate)),
                                 bpm, bars, kRate, swing);
}

// A kick on 1 and 3 with a snare far softer on 2 and 4.
MusicSignals::Samples softSnare(double bpm, int bars)
{
    // Steps count sixteenths of a bar, so 0 and 8 are beats 1 and 3, and 4 and 12 are beats 2 and
    // 4. The snare's gain is 0.08 against the kick's 1.0.
    return MusicSignals::pattern({{MusicSignals::kick(kRate), {0, 8}, 1.0f}, {MusicSignals::snare(kRate), {4, 12}, 0.08f}},
                                 bpm, bars, kRate);
}

// A kick on 1, the and of 2 and 3 with a snare far softer on 2 and 4: in one bar, the kicks
// alone cover too little of it to be a loop.
MusicSignals::Samples kickSoftSnare(double bpm)
{
    return MusicSignals::pattern({{MusicSignals::kick(kRate), {0, 6, 8}, 1.0f}, {MusicSignals::snare(kRate), {4, 12}, 0.1f}},
                                 bpm, 1, kRate);
}

// Kick and snare whose kick is struck twice, the second time softer, as some sampled kicks are:
// its second onset does not split the gap to the next hit.
MusicSignals::Samples rattlingKick(double bpm)
{
    MusicSignals::Samples k = MusicSignals::kick(kRate);
    MusicSignals::mixInto(k, MusicSignals::kick(kRate), (long long)(0.1 * kRate), 0.7f);
    return MusicSignals::pattern({{k, {0, 6, 8}, 1.0f}, {MusicSignals::snare(kRate), {4, 12}, 0.8f}}, bpm, 1, kRate);
}

MusicSignals::Samples noiseBurst(double seconds)
{
    MusicSignals::Samples s(size_t(seconds * kRate));
    unsigned state = 99;
    for (size_t i = 0; i < s.size(); ++i) {
        // A linear congruential generator that relies on unsigned wrap-around. With its fixed
        // seed, every run gets the same noise.
        state = state * 1664525u + 1013904223u;
        // The low 8 bits, the least random ones in such a generator, are dropped. The other 24 map
        // to -1 up to just below 1, are halved, then decay with a 0.3 s time constant: after 2 s
        // about 0.0006 is left.
        s[i] = float((double(state >> 8) / double(1u << 24) * 2 - 1) * 0.5 * std::exp(-double(i) / kRate / 0.3));
    }
    return s;
}
} // namespace

Q_DECLARE_METATYPE(MusicSignals::Samples)

class TestMusicAnalysis : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
private slots:
    void initTestCase() { isolateHome(); }

    void detectors_data()
    {
        QTest::addColumn<MusicSignals::Samples>("signal");
        QTest::addColumn<int>("kind");   // 0 loop, 1 one-shot
        QTest::addColumn<double>("bpm"); // 0: no tempo
        QTest::addColumn<QString>("key"); // empty: no key
        QTest::newRow("clicks 120, two bars") << drums(0, 120, 2) << 0 << 120.0 << QString();
        QTest::newRow("backbeat 96, one bar") << drums(1, 96, 1) << 0 << 96.0 << QString();
        QTest::newRow("four on the floor 128, four bars") << drums(2, 128, 4) << 0 << 128.0 << QString();
        QTest::newRow("broken beat 174, two bars") << drums(3, 174, 2) << 0 << 174.0 << QString();
        // Double and half the tempo repeat as well; the kick and snare tell which is the beat.
        QTest::newRow("backbeat 150, two bars") << drums(1, 150, 2) << 0 << 150.0 << QString();
        QTest::newRow("broken beat 84, four bars") << drums(3, 84, 4) << 0 << 84.0 << QString();
        QTest::newRow("hip-hop 92, swung, two bars") << drums(4, 92, 2, 0.33) << 0 << 92.0 << QString();
        QTest::newRow("rock 143, three bars") << drums(5, 143, 3) << 0 << 143.0 << QString();
        QTest::newRow("kick and snare 166, two bars") << drums(6, 166, 2) << 0 << 166.0 << QString();
        QTest::newRow("soft snare 134, one bar") << softSnare(134, 1) << 0 << 134.0 << QString();
        // One bar, built as from sampled hits: a snare layer far softer than the kick; a kick
        // struck twice.
        QTest::newRow("kick, soft snare 76, one bar") << kickSoftSnare(76.3) << 0 << 76.3 << QString();
        QTest::newRow("rattling kick 177, one bar") << rattlingKick(177) << 0 << 177.0 << QString();
        QTest::newRow("house 124, swung, two bars") << drums(7, 124, 2, 0.2) << 0 << 124.0 << QString();
        QTest::newRow("progression in C major") << MusicSignals::progression(0, 100, kRate) << 0 << -1.0 << "C major";
        QTest::newRow("progression in F# minor") << MusicSignals::progression(18, 90, kRate, 1) << 0 << -1.0 << "F# minor";
        QTest::newRow("melody in A minor") << MusicSignals::melody(21, 110, kRate) << 0 << -1.0 << "A minor";
        QTest::newRow("melody in Eb major") << MusicSignals::melody(3, 120, kRate, 2) << 0 << -1.0 << "Eb major";
        QTest::newRow("chord hit, G major") << MusicSignals::chordHit(7, kRate) << 1 << 0.0 << "G major";
        QTest::newRow("kick") << MusicSignals::kick(kRate) << 1 << 0.0 << QString();
        QTest::newRow("snare") << MusicSignals::snare(kRate) << 1 << 0.0 << QString();
        QTest::newRow("noise burst") << noiseBurst(2) << 1 << 0.0 << QString();
        QTest::newRow("silence") << MusicSignals::Samples(size_t(3 * kRate), 0.0f) << 1 << 0.0 << QString();
    }

    // bpm -1: a loop whose tempo is not checked (tonal loops with one event per bar).
    void detectors()
    {
        QFETCH(MusicSignals::Samples, signal);
        QFETCH(int, kind);
        QFETCH(double, bpm);
        QFETCH(QString, key);
        // Row names are distinct, so each row gets its own file in the shared directory.
        const QString path = m_dir.filePath(QStringLiteral("%1.wav").arg(QTest::currentDataTag()));
        QVERIFY(writeWav(path, signal, 1, kRate));
        const std::optional<MusicAnalysis::Traits> t = MusicAnalysis::analyze(path);
        QVERIFY(t);
        QCOMPARE(int(t->kind), kind == 0 ? int(Kind::Loop) : int(Kind::OneShot));
        if (bpm > 0) {
            QVERIFY(t->tempo);
            // The 1 BPM tolerance is far too tight for an octave error: 75 or 300 fails the 150
            // row.
            QVERIFY2(std::abs(t->tempo->bpm - bpm) <= 1, qPrintable(QString::number(t->tempo->bpm)));
            QVERIFY(t->tempo->confidence > 0 && t->tempo->confidence <= 1);
        } else if (bpm == 0) {
            QVERIFY(!t->tempo);
        }
        if (key.isEmpty()) {
            // The message may be built even when the check passes, so it reads the key only if
            // there is one.
            QVERIFY2(!t->key, qPrintable(t->key ? KeyAnalysis::keyName(t->key->key) : QString()));
        } else {
            QVERIFY(t->key);
            QCOMPARE(KeyAnalysis::keyName(t->key->key), key);
            QVERIFY(t->key->confidence > 0 && t->key->confidence <= 1);
        }
    }

    // Only the first 30 seconds are read; the length is still the whole file's.
    void readsAtMostThirtySeconds()
    {
        const QString path = m_dir.filePath(QStringLiteral("long.flac"));
        MusicSignals::Samples loop = drums(1, 120, 2); // 4 s
        MusicSignals::Samples s;
        // Ten copies end to end make 40 s. The 30 s limit then cuts halfway through the eighth
        // copy, so the tempo must survive a partial loop.
        for (int i = 0; i < 10; ++i)
            MusicSignals::mixInto(s, loop, (long long)(i * loop.size()));
        QVERIFY(encode(path, s, 1, kRate));
        const std::optional<MusicAnalysis::Signal> sig = MusicAnalysis::read(path);
        QVERIFY(sig);
        QCOMPARE((long long)sig->samples.size(), 30LL * kRate);
        QVERIFY(!sig->whole);
        QCOMPARE(sig->seconds, 40.0);
        const MusicAnalysis::Traits t = MusicAnalysis::analyze(*sig);
        QCOMPARE(int(t.kind), int(Kind::Loop));
        QVERIFY(t.tempo);
        QVERIFY2(std::abs(t.tempo->bpm - 120) <= 1, qPrintable(QString::number(t.tempo->bpm)));
    }

    void unreadableFileGivesNothing()
    {
        const QString path = m_dir.filePath(QStringLiteral("not audio.wav"));
        // The file starts like a WAV but holds no audio, so this covers a failed decode, while the
        // missing path covers a failed open.
        QVERIFY(writeFile(path, QByteArrayLiteral("RIFF nonsense")));
        QVERIFY(!MusicAnalysis::analyze(path));
        QVERIFY(!MusicAnalysis::analyze(m_dir.filePath(QStringLiteral("missing.wav"))));
    }

    void keyNamesRoundTrip()
    {
        for (int k = 0; k < KeyAnalysis::kKeys; ++k)
            QCOMPARE(KeyAnalysis::keyFromName(KeyAnalysis::keyName(k)), std::optional<int>(k));
        // The round trip alone would also pass if names were consistently shifted, so two fixed
        // pairs pin the numbering and the flat spelling.
        QCOMPARE(KeyAnalysis::keyName(21), QStringLiteral("A minor"));
        QCOMPARE(KeyAnalysis::keyName(10), QStringLiteral("Bb major"));
        QVERIFY(!KeyAnalysis::keyFromName(QStringLiteral("H minor")));
    }
};

QTEST_GUILESS_MAIN(TestMusicAnalysis)
#include "tst_music_analysis.moc"
