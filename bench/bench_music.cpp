// Loop/one-shot, tempo and key detection: accuracy on generated material with known answers
// (drum and click patterns at 70–180 BPM built from the real one-shots of Debian's
// hydrogen-drumkits, chord progressions, melodies and chord hits in all 24 keys), with the
// confusion tables; then the speed of the extended analysis pass (features and musical traits,
// on all cores) over a folder of real samples, next to a bare parallel full decode of the same
// files by `ffmpeg -v quiet -i F -f null -`.
//
// Usage: bench_music [--quick] [folder-of-samples]   (default folder: the hydrogen drumkits)

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>

#include "BenchSupport.h"
#include "audio/AudioFile.h"
#include "audio/FeatureAnalysis.h"
#include "audio/MusicAnalysis.h"
#include "platform/Jobs.h"
#include "support/MusicSignals.h"
#include "support/TestSupport.h"

namespace {

// Builds audio cases whose kind, tempo and key are known, runs the analysis over them in parallel,
// scores the answers, and then times the same analysis against ffmpeg. Everything passes through
// main: realKits supplies the drum samples, the add lambdas write files into a temporary folder
// and append a Case for each, and results holds one answer per case under the same index. Scoring
// starts only once the parallel loop is done, so its counters need no locking. The folder has to
// outlive the analysis, because cases carry paths and not samples.
constexpr int kRate = 44100;
const QString kDrumkits = QStringLiteral("/usr/share/hydrogen/data/drumkits");

// An unreadable file and one at another sample rate both come back empty. Nothing is resampled
// here: the samples are mixed into patterns written at kRate, where a sample of another rate would
// sound at the wrong pitch and length.
MusicSignals::Samples decodeMono(const QString &path)
{
    MusicSignals::Samples out;
    if (const auto s = MusicAnalysis::read(path, 4.0); s && int(s->rate) == kRate)
        out = s->samples;
    return out;
}

struct Kit {
    QString name;
    MusicSignals::Samples kick, snare, hat;
};

// Kits with a kick, a snare and a closed hi-hat at 44.1 kHz.
std::vector<Kit> realKits()
{
    std::vector<Kit> kits;
    const QDir root(kDrumkits);
    // Sorting folders and files by name keeps the choice of samples the same from run to run, so
    // the generated cases, and with them the scores, stay comparable.
    for (const QString &dir : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        Kit kit{dir, {}, {}, {}};
        const QStringList files = QDir(root.filePath(dir)).entryList(QDir::Files, QDir::Name);
        // Returns the first file, in name order, whose lower-cased name holds at least one of
        // words and none of avoid, and which decodes to something. The tests are plain substring
        // tests: for the hat, "HH_Open.wav" matches "hh" but is dropped for "open". An empty
        // result means that the kit has no such sound.
        auto pick = [&](const QStringList &words, const QStringList &avoid) {
            for (const QString &f : files) {
                const QString l = f.toLower();
                bool ok = false;
                for (const QString &w : words)
                    ok = ok || l.contains(w);
                // This has to run after the loop over words: it can only clear ok, and a name once
                // excluded stays excluded.
                for (const QString &w : avoid)
                    ok = ok && !l.contains(w);
                // A matching file that decodes to nothing does not end the search; the next
                // matching name is tried.
                if (ok) {
                    MusicSignals::Samples s = decodeMono(QDir(root.filePath(dir)).filePath(f));
                    if (!s.empty())
                        return s;
                }
            }
            return MusicSignals::Samples{};
        };
        kit.kick = pick({QStringLiteral("kick"), QStringLiteral("bd"), QStringLiteral("bassdrum")}, {});
        kit.snare = pick({QStringLiteral("snare"), QStringLiteral("sd"), QStringLiteral("_sn_")}, {QStringLiteral("roll")});
        kit.hat = pick({QStringLiteral("hat"), QStringLiteral("hh")},
                       {QStringLiteral("open"), QStringLiteral("op"), QStringLiteral("foot"), QStringLiteral("ohh"),
                        QStringLiteral("pedal"), QStringLiteral("hh_p")});
        // Kits lacking any of the three sounds are left out, so the pattern code can use all three
        // buffers of a kit without checking them.
        if (!kit.kick.empty() && !kit.snare.empty() && !kit.hat.empty())
            kits.push_back(std::move(kit));
    }
    return kits;
}

// The sentinels in bpm and key decide which tallies a case enters, so tonal loops can have a tempo
// in the audio and still carry 0 here.
struct Case {
    QString path;
    KindAnalysis::Kind kind;
    double bpm = 0; // 0: no tempo expected
    int key = -1;   // -1: no key expected
    bool varied = false; // of the second rhythm set
};

// These strings are also the keys of kindTable, and the report looks its cells up with the same
// literals. A name changed only here would make the table print zeros.
QString kindName(KindAnalysis::Kind k) { return k == KindAnalysis::Kind::Loop ? QStringLiteral("loop") : QStringLiteral("oneShot"); }

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool quick = args.contains(QStringLiteral("--quick"));
    QString folder = kDrumkits;
    // Skips the program name and every option; when several folders are given, the last one
    // counts.
    for (const QString &a : args.mid(1))
        if (!a.startsWith(QLatin1String("--")))
            folder = a;

    QTemporaryDir tmp;
    // The comma operator puts both calls under the one if, so the path is printed only when the
    // files are kept.
    if (args.contains(QStringLiteral("--keep"))) tmp.setAutoRemove(false), std::printf("files in %s\n", qPrintable(tmp.path()));
    std::vector<Case> cases;
    // Shared by both add lambdas and advanced even when a write fails, so no two cases get the
    // same file name.
    int serial = 0;
    // A case whose file cannot be written is left out altogether and so does not count in any
    // total.
    auto add = [&](const MusicSignals::Samples &s, KindAnalysis::Kind kind, double bpm, int key) {
        const QString path = tmp.filePath(QStringLiteral("case%1.wav").arg(serial++));
        if (TestSupport::writeWav(path, s, 1, kRate))
            cases.push_back({path, kind, bpm, key});
    };
    // Written by a lossy or lossless encoder; the length then need not be exact.
    auto addEncoded = [&](const MusicSignals::Samples &s, double bpm, const QString &name, const QString &ext,
                          const QStringList &codec) {
        // The two-argument arg fills both remaining places in one pass, so a percent sign followed
        // by a digit in a kit name is not taken for a placeholder.
        const QString path = tmp.filePath(QStringLiteral("case%1-%2.%3").arg(serial++).arg(name, ext));
        if (TestSupport::encode(path, s, 1, kRate, codec))
            cases.push_back({path, KindAnalysis::Kind::Loop, bpm, -1, true});
    };

    // Rhythm: every kit and style at tempi from 70 to 180 BPM.
    const std::vector<Kit> kits = realKits();
    std::printf("drum kits with kick, snare and hat: %zu\n", kits.size());
    for (const Kit &kit : kits)
        std::printf("  %s\n", qPrintable(kit.name));
    const MusicSignals::Samples click = MusicSignals::click(kRate);
    // A step of 5 gives 23 tempi and 92 loops, a step of 10 gives 12 tempi and 48. Whole-number
    // steps add up exactly in a double, so 180 itself is reached.
    const int tempoStep = quick ? 10 : 5;
    int k = 0;
    for (double bpm = 70; bpm <= 180; bpm += tempoStep) {
        for (int style = 0; style < 4; ++style, ++k) {
            // k is not reset between tempi, so the kits rotate through the whole set: with 5 kits,
            // case 7 takes kit 2.
            const Kit &kit = kits[size_t(k) % kits.size()];
            // k and style advance together over four styles, so k % 4 equals style and each style
            // keeps one length here: style 0 has 1 bar, style 3 has 4.
            const int bars = 1 + k % 4;
            add(MusicSignals::pattern(MusicSignals::drumKit(style, kit.kick, kit.snare, kit.hat, click), bpm, bars, kRate),
                KindAnalysis::Kind::Loop, bpm, -1);
        }
    }
    // A second rhythm set, reported on its own: more patterns, swing, lengths of 1 to 4 bars
    // independent of the pattern, tempi off the 5 BPM grid, and the loops written by FLAC,
    // MP3 and Vorbis encoders as well.
    const std::vector<std::pair<QString, QStringList>> encoders{
        {QStringLiteral("wav"), {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}},
        {QStringLiteral("flac"), {}},
        {QStringLiteral("mp3"), {QStringLiteral("-b:a"), QStringLiteral("192k")}},
        {QStringLiteral("ogg"), {QStringLiteral("-q:a"), QStringLiteral("5")}}};
    // Starting from 71, a step of 5.3 gives 21 tempi and a step of 11.3 gives 10.
    const double variedStep = quick ? 11.3 : 5.3;
    int v = 0;
    for (double bpm = 71; bpm <= 180; bpm += variedStep) {
        // Kit, length, swing and encoder all derive from v at different rates, so that they vary
        // against each other. For v = 10: kit index 70 / 3 = 23 before the modulo, bars 1 + 3 = 4,
        // swing 0.17, and encoder 5 % 4 = 1, which is FLAC.
        for (int style = 1; style < MusicSignals::kDrumStyles; ++style, ++v) {
            const Kit &kit = kits[size_t(v * 7 / 3) % kits.size()];
            const int bars = 1 + (v / 3) % 4;
            const double swing = (v % 3) * 0.17; // straight, light and triplet-like swing
            const auto &[ext, codec] = encoders[size_t(v / 2) % encoders.size()];
            // The expected tempo is rounded to a tenth to remove the error that repeated adding of
            // the step leaves. The audio uses the unrounded value; the difference is far below the
            // 1 BPM tolerance. The kit name goes into the file name last, so later arg calls
            // cannot alter it.
            addEncoded(MusicSignals::pattern(MusicSignals::drumKit(style, kit.kick, kit.snare, kit.hat, click), bpm, bars,
                                             kRate, swing),
                       std::round(bpm * 10) / 10,
                       QStringLiteral("style%1-%2bars-swing%3-%4").arg(style).arg(bars).arg(swing).arg(kit.name), ext,
                       codec);
        }
    }
    // One-shots of every kit.
    for (const Kit &kit : kits) {
        // With neither tempo nor key expected, these hits count for their kind and for the check
        // that no key is reported.
        add(kit.kick, KindAnalysis::Kind::OneShot, 0, -1);
        add(kit.snare, KindAnalysis::Kind::OneShot, 0, -1);
    }
    // Tonal material in all 24 keys.
    for (int key = 0; key < KeyAnalysis::kKeys; ++key) {
        const int timbre = key % 3;
        // Runs from 80 to 140 BPM and then starts again: key 12 gets 140, key 13 gets 80, key 23
        // gets 130.
        const double bpm = 80 + 5 * (key % 13);
        // Tempo is measured on the rhythm material; these only count for their kind and key.
        add(MusicSignals::progression(key, bpm, kRate, timbre), KindAnalysis::Kind::Loop, 0, key);
        add(MusicSignals::melody(key, bpm, kRate, timbre), KindAnalysis::Kind::Loop, 0, key);
        add(MusicSignals::chordHit(key, kRate, timbre), KindAnalysis::Kind::OneShot, 0, key);
    }

    // Sized before the loop so that each worker assigns only its own elements and the vector never
    // reallocates. An empty optional marks a case that could not be analysed.
    std::vector<std::optional<MusicAnalysis::Traits>> results(cases.size());
    Jobs::parallelFor(qsizetype(cases.size()), 1, [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i)
            results[size_t(i)] = MusicAnalysis::analyze(cases[size_t(i)].path);
    });

    int variedCases = 0, variedRight = 0;
    std::map<QString, int> variedTable;
    int kindRight = 0, tempoCases = 0, tempoRight = 0, tempoOctave = 0, keyCases = 0, keyRight = 0, keyRelative = 0,
        keyFifth = 0, keyParallel = 0, keyNone = 0, noKeyCases = 0, noKeyRight = 0;
    // Indexing a map creates missing entries as 0, which lets the kind table print combinations
    // that never occurred. The tempo tables are iterated instead and list only verdicts that came
    // up, in alphabetical order.
    std::map<std::pair<QString, QString>, int> kindTable;
    std::map<QString, int> tempoTable;
    const bool verbose = args.contains(QStringLiteral("--verbose"));
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        const auto &r = results[i];
        // A case without a result is entered as a one-shot answer, so the table still adds up to
        // the number of cases.
        const KindAnalysis::Kind got = r ? r->kind : KindAnalysis::Kind::OneShot;
        kindTable[{kindName(c.kind), kindName(got)}]++;
        kindRight += got == c.kind;
        if (verbose && got != c.kind)
            std::printf("  kind: expected %s got %s (%s)\n", qPrintable(kindName(c.kind)), qPrintable(kindName(got)),
                        qPrintable(QFileInfo(c.path).fileName()));
        if (c.bpm > 0) {
            // 0 stands for no tempo. It cannot pass as an octave error, because half of the lowest
            // tempo used, 70, is still 35 away.
            const double bpm = r && r->tempo ? r->tempo->bpm : 0;
            QString verdict;
            // The limit is inclusive, and doubles at twice the tempo, where the same relative
            // error is twice as large. With 90 expected, 91 is right, 181.5 is an octave error
            // (1.5 from 180), 45.8 is one too (0.8 from 45), and 120 is "other".
            const bool right = std::abs(bpm - c.bpm) <= 1;
            if (right)
                verdict = QStringLiteral("within 1 BPM");
            else if (std::abs(bpm - 2 * c.bpm) <= 2 || std::abs(bpm - c.bpm / 2) <= 1)
                verdict = QStringLiteral("octave error");
            else if (bpm == 0)
                verdict = QStringLiteral("no tempo");
            else
                verdict = QStringLiteral("other");
            // The two sets are tallied apart, so the percentage printed beside the target covers
            // the first set only.
            if (c.varied) {
                ++variedCases;
                variedRight += right;
                variedTable[verdict]++;
            } else {
                ++tempoCases;
                tempoRight += right;
                tempoOctave += verdict == QLatin1String("octave error");
                tempoTable[verdict]++;
            }
            if (verbose && verdict != QLatin1String("within 1 BPM"))
                std::printf("  tempo %s: expected %.1f got %.2f (%s)\n", qPrintable(verdict), c.bpm, bpm,
                            qPrintable(QFileInfo(c.path).fileName()));
        }
        if (c.key >= 0) {
            ++keyCases;
            // A missing key gets its own counter and leaves the iteration here, since the
            // comparisons below need a key to read.
            if (!r || !r->key) {
                ++keyNone;
                if (verbose)
                    std::printf("  key none: expected %s\n", qPrintable(KeyAnalysis::keyName(c.key)));
                continue;
            }
            // This got is a key number and hides the kind of the same name above.
            const int got = r->key->key, want = c.key;
            // The relative major lies three semitones above a minor tonic (A minor, C major). The
            // relative minor lies nine above a major one, the same note as three below. The sums
            // can pass the end of the octave, so this relies on keyOf to wrap them.
            const int relative = KeyAnalysis::isMinor(want) ? KeyAnalysis::keyOf(want + 3, false) : KeyAnalysis::keyOf(want + 9, true);
            // Counts a fifth in either direction within one mode: 7 semitones up, or 5 up, which
            // is a fifth down. Adding 12 keeps the remainder from going negative: with want 7, got
            // 2 gives 7 and got 0 gives 5, and both count.
            const bool fifth = KeyAnalysis::isMinor(got) == KeyAnalysis::isMinor(want) &&
                               ((got - want + 12) % 12 == 7 || (got - want + 12) % 12 == 5);
            // Same tonic but a different key, so only the mode differs, as with C major and C
            // minor.
            const bool parallel = KeyAnalysis::tonicOf(got) == KeyAnalysis::tonicOf(want) && got != want;
            if (got == want)
                ++keyRight;
            else if (got == relative)
                ++keyRelative;
            else if (fifth)
                ++keyFifth;
            else if (parallel)
                ++keyParallel;
            if (verbose && got != want)
                std::printf("  key: expected %s got %s (%s)\n", qPrintable(KeyAnalysis::keyName(want)),
                            qPrintable(KeyAnalysis::keyName(got)), qPrintable(QFileInfo(c.path).fileName()));
        } else if (c.bpm > 0 || c.kind == KindAnalysis::Kind::OneShot) {
            // Reached by the drum loops of both sets and by the kick and snare hits; tonal cases
            // went into the branch above.
            ++noKeyCases;
            // No result at all also counts as no key reported.
            noKeyRight += !(r && r->key);
            if (verbose && r && r->key)
                std::printf("  key on drums: %s (%s)\n", qPrintable(KeyAnalysis::keyName(r->key->key)),
                            qPrintable(QFileInfo(c.path).fileName()));
        }
    }
    // Returns 0 for an empty group instead of dividing by zero; 100.0 comes first so that the
    // division is not done in integers.
    auto pct = [](int a, int b) { return b ? 100.0 * a / b : 0.0; };
    std::printf("\nloop / one-shot: %d of %zu right (%.1f %%, target >= 95 %%)\n", kindRight, cases.size(),
                pct(kindRight, int(cases.size())));
    std::printf("  %-10s %8s %8s\n", "true\\found", "loop", "oneShot");
    for (const QString &t : {QStringLiteral("loop"), QStringLiteral("oneShot")})
        std::printf("  %-10s %8d %8d\n", qPrintable(t), kindTable[{t, QStringLiteral("loop")}],
                    kindTable[{t, QStringLiteral("oneShot")}]);
    std::printf("\ntempo within 1 BPM: %d of %d (%.1f %%, target >= 95 %%; octave errors count as wrong)\n", tempoRight,
                tempoCases, pct(tempoRight, tempoCases));
    for (const auto &[verdict, n] : tempoTable)
        std::printf("  %-14s %d\n", qPrintable(verdict), n);
    std::printf("tempo within 1 BPM, second set (more patterns, swing, 1-4 bars, encoded): %d of %d (%.1f %%)\n",
                variedRight, variedCases, pct(variedRight, variedCases));
    for (const auto &[verdict, n] : variedTable)
        std::printf("  %-14s %d\n", qPrintable(verdict), n);
    std::printf("\nkey exact: %d of %d (%.1f %%, target >= 85 %%)\n", keyRight, keyCases, pct(keyRight, keyCases));
    // "Other" has no counter and is what remains: of 72 cases with 60 right, 4 relative, 3 fifth,
    // 1 parallel and 1 without a key, 3 are left.
    std::printf("  relative major/minor %d, fifth %d, parallel %d, other %d, no key %d\n", keyRelative, keyFifth,
                keyParallel, keyCases - keyRight - keyRelative - keyFifth - keyParallel - keyNone, keyNone);
    std::printf("  no key on drums and one-shot hits: %d of %d\n", noKeyRight, noKeyCases);
    // The targets are only printed: the exit code is 0 whether or not they are met.
    if (args.contains(QStringLiteral("--accuracy-only")))
        return 0;

    // Speed: the extended pass over real samples, on all cores, against a parallel bare decode.
    QStringList files;
    QDirIterator it(folder, {QStringLiteral("*.wav"), QStringLiteral("*.flac"), QStringLiteral("*.aif"),
                             QStringLiteral("*.aiff"), QStringLiteral("*.mp3"), QStringLiteral("*.ogg")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // The iterator promises no order, so sorting is what makes --quick take the same 400 files
    // each time.
    files.sort();
    if (quick && files.size() > 400)
        files = files.mid(0, 400);
    const int cores = Jobs::threadBudget();
    std::printf("\nspeed over %lld files of %s on %d cores\n", (long long)files.size(), qPrintable(folder), cores);
    QElapsedTimer t;
    t.start();
    // Atomic because the workers on several threads increment it.
    std::atomic<int> analysed{0};
    // Both sides on the same threads: the app's pool and this one, within the thread budget.
    Jobs::parallelFor(files.size(), 1, [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            // Both passes run before either result is tested, so a file that fails the first still
            // costs the time of the second.
            const auto f = FeatureAnalysis::analyze(files.at(i));
            const auto m = MusicAnalysis::analyze(files.at(i));
            if (f && m)
                ++analysed;
        }
    });
    const double oursMs = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    Jobs::parallelFor(files.size(), 1, [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            // One process per file, so ffmpeg's start-up time is part of its figure. The worker
            // blocks until the process ends, which keeps the number running at once down to the
            // number of workers.
            QProcess ff;
            ff.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-i"), files.at(i),
                                                QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
            // -1 switches off the default 30-second limit, so a long file is decoded to its end.
            ff.waitForFinished(-1);
        }
    });
    const double ffMs = double(t.nsecsElapsed()) / 1e6;
    std::printf("  analysed %d files\n", analysed.load());
    std::printf("  ours: %.0f ms (%.1f files/s); ffmpeg full decode: %.0f ms (%.1f files/s)\n", oursMs,
                files.size() * 1000.0 / oursMs, ffMs, files.size() * 1000.0 / ffMs);
    // Both sides handle the same files, so the throughput ratio is the inverse ratio of the times:
    // 2000 ms here against 1000 ms for ffmpeg gives 0.50.
    std::printf("  throughput ratio ours / ffmpeg decode: %.2f (target >= 0.5)\n", ffMs / oursMs);
    return 0;
}
