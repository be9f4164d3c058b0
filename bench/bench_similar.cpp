// Timbre similarity on real drum sounds made by others: the sample sets of Debian's
// hydrogen-drumkits, whose kit files name the instrument of every sample. Prints the precision
// of the 10 nearest by instrument class, whether lossy re-encodings and gain changes stay among
// their original's 3 nearest, the cost of fingerprinting next to the feature analysis of the same
// files, a query over 100 000 vectors next to an approximate index (hnswlib) built over them, and
// the side file's size and load time next to reading the same bytes with cat.

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <cstdio>
#include <map>

#if __has_include(<hnswlib/hnswlib.h>)
#include <hnswlib/hnswlib.h>
// Set only when the compiler finds the hnswlib header. Without it the comparison block in main is
// compiled out and every other measurement still runs.
#define HAVE_HNSWLIB 1
#endif

#include "BenchSupport.h"
#include "audio/AudioComparison.h"
#include "audio/FeatureAnalysis.h"
#include "library/FingerprintSpace.h"
#include "library/AnalysisService.h"
#include "library/SoundLibrary.h"

namespace {

// Searched with all its subfolders. If it is missing, kitSamples returns an empty list and main
// stops with exit code 1.
const QString kKits = QStringLiteral("/usr/share/hydrogen/data/drumkits");

// Maps a free-form instrument name to one of six classes by substring. The tests run in order and
// the first match wins, so "Tom Rimshot" becomes snare through "rim" before "tom" is tried, and a
// name that matches nothing, such as "Clap", becomes percussion.
QString classOf(const QString &instrument)
{
    const QString n = instrument.toLower();
    auto has = [&](std::initializer_list<const char *> words) {
        for (const char *w : words)
            if (n.contains(QLatin1String(w)))
                return true;
        return false;
    };
    if (has({"kick", "bass drum", "bassdrum", "bd"}))
        return QStringLiteral("kick");
    if (has({"hat", "hh"}))
        return QStringLiteral("hi-hat");
    if (has({"snare", "sd", "rim"}))
        return QStringLiteral("snare");
    if (has({"crash", "ride", "cymbal", "splash", "china"}))
        return QStringLiteral("cymbal");
    if (has({"tom"}))
        return QStringLiteral("tom");
    return QStringLiteral("percussion");
}

// One sample file with the class its kit gives it, which serves as the ground truth for the
// precision figures.
struct Sample {
    QString path;
    QString cls;
};

// Streams through each kit file, carrying the current instrument's name forward to the file names
// inside it. A path listed more than once keeps the class of its first mention, so no file is
// measured twice. Kit files that cannot be opened are skipped.
QList<Sample> kitSamples()
{
    QList<Sample> out;
    QSet<QString> seen;
    QDirIterator it(kKits, {QStringLiteral("drumkit.xml")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString xmlPath = it.next();
        const QString dir = QFileInfo(xmlPath).absolutePath();
        QFile f(xmlPath);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        QXmlStreamReader xml(&f);
        QString instrument;
        // depth counts the open elements, and instrumentDepth is the level of the enclosing
        // instrument, or -1 outside one. With an instrument at depth 3, only a name at depth 4 is
        // taken; names nested deeper, or belonging to the kit itself, are ignored.
        int depth = 0, instrumentDepth = -1;
        // atEnd is also true after a parse error, so a malformed kit file ends the loop and keeps
        // the samples gathered up to that point.
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement()) {
                ++depth;
                // The name is cleared so that an instrument without one cannot inherit the name of
                // the instrument before it.
                if (xml.name() == QLatin1String("instrument"))
                    instrumentDepth = depth, instrument.clear();
                else if (xml.name() == QLatin1String("name") && depth == instrumentDepth + 1)
                    instrument = xml.readElementText(), --depth;
                else if (xml.name() == QLatin1String("filename") && instrumentDepth >= 0) {
                    // readElementText consumes the closing tag too, so the loop never sees that
                    // end element; depth has to be lowered by hand here, as for the name above.
                    const QString path = dir + QLatin1Char('/') + xml.readElementText();
                    --depth;
                    // The name must come before the file names within an instrument, since a file
                    // met while the name is still empty is dropped.
                    if (!instrument.isEmpty() && QFileInfo::exists(path) && !seen.contains(path)) {
                        seen.insert(path);
                        out.append({path, classOf(instrument)});
                    }
                }
            } else if (xml.isEndElement()) {
                if (xml.name() == QLatin1String("instrument"))
                    instrumentDepth = -1;
                --depth;
            }
        }
    }
    return out;
}

// Blocks until ffmpeg ends and succeeds only on a normal exit with code 0 within 120 seconds. A
// program that cannot be started also gives false. The -y option overwrites an existing output
// instead of asking.
bool ffmpeg(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

// Runs the measurements in sequence, each building on the earlier ones: the fingerprints in
// entries feed the precision, variant and large-scale parts. Targets are only printed and do not
// affect the exit code.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QList<Sample> samples = kitSamples();
    if (samples.size() < 50) {
        std::printf("bench_similar: hydrogen-drumkits is not installed (scripts/install-deps --bench)\n");
        return 1;
    }

    // Fingerprinting next to the feature analysis of the same files, one thread each.
    FingerprintMap entries;
    // Filled together with entries, so both hold the same paths; samples that could not be
    // fingerprinted are in neither.
    QHash<QString, QString> classes;
    QElapsedTimer t;
    t.start();
    for (const Sample &s : samples)
        if (auto r = TimbreFingerprint::analyze(s.path)) {
            FingerprintEntry e;
            e.vector = r->vector;
            e.audioHash = r->audioHash;
            e.duration = r->duration;
            entries.insert(s.path, e);
            classes.insert(s.path, s.cls);
        }
    const double fingerprintMs = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    for (const Sample &s : samples)
        FeatureAnalysis::analyze(s.path);
    const double featuresMs = double(t.nsecsElapsed()) / 1e6;
    // The library's analysis pass as it runs: the features and the loudness of each file.
    t.restart();
    for (const Sample &s : samples)
        AnalysisService::analyze(s.path);
    const double passMs = double(t.nsecsElapsed()) / 1e6;
    std::printf("%lld drum samples from %s, %lld fingerprinted\n", (long long)samples.size(), qPrintable(kKits),
                (long long)entries.size());
    // Both percentages set the fingerprinting time against another pass: 300 ms next to a pass of
    // 1000 ms prints as +30 %.
    std::printf("fingerprinting %.1f ms; the analysis pass %.1f ms (+%.0f %% if added to it, target < 50 %%); "
                "its feature measures alone %.1f ms (+%.0f %%); same files, one thread\n",
                fingerprintMs, passMs, 100.0 * fingerprintMs / passMs, featuresMs, 100.0 * fingerprintMs / featuresMs);

    // Precision of the 10 nearest by class.
    auto fill = [](const FingerprintMap &m) { return std::make_unique<FingerprintSpace>(m); };
    std::unique_ptr<FingerprintSpace> ix(fill(entries));
    std::map<QString, std::pair<double, int>> perClass;
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        const QStringList near = ix->nearest(it.key(), 10);
        int same = 0;
        for (const QString &p : near)
            same += classes.value(p) == classes.value(it.key());
        auto &c = perClass[classes.value(it.key())];
        // Divides by the number of neighbours actually returned, so 7 of 10 adds 0.70. A sample
        // with no neighbours adds 0 but still counts below, which lowers its class's average.
        c.first += near.isEmpty() ? 0 : double(same) / near.size();
        c.second += 1;
    }
    std::printf("\nprecision of the 10 nearest, by instrument class (target >= 0.8 on average)\n");
    double sum = 0;
    int n = 0;
    for (const auto &[cls, v] : perClass) {
        std::printf("  %-11s %4d samples  %.2f\n", qPrintable(cls), v.second, v.first / v.second);
        sum += v.first;
        n += v.second;
    }
    std::printf("  %-11s %4d samples  %.2f (per sample)\n", "all", n, sum / n);
    // Weighs every class equally, whereas the per-sample figure follows the large ones. With 90
    // samples at 0.90 and 10 at 0.50, the per-sample value is 0.86 and the class mean 0.70.
    double classMean = 0;
    for (const auto &[cls, v] : perClass)
        classMean += v.first / v.second;
    std::printf("  %-11s               %.2f (mean of the classes)\n", "classes", classMean / perClass.size());

    // Re-encodings and gain changes among their original's 3 nearest.
    QTemporaryDir tmp;
    // A copy, so that entries keeps only the originals for the large set built later.
    FingerprintMap withVariants = entries;
    QList<QPair<QString, QString>> variants; // variant → original
    int picked = 0;
    for (auto it = entries.constBegin(); it != entries.constEnd() && picked < 60; ++it, ++picked) {
        // Takes every sixth of the first 60 entries: 0, 6, up to 54, which gives at most 10
        // originals and 20 variants.
        if (picked % 6)
            continue;
        const QString mp3 = tmp.filePath(QStringLiteral("v%1.mp3").arg(picked));
        const QString gain = tmp.filePath(QStringLiteral("g%1.wav").arg(picked));
        // A failed conversion is left out of variants and so does not count in the totals.
        if (ffmpeg({"-i", it.key(), "-b:a", "128k", mp3}))
            variants.append({mp3, it.key()});
        if (ffmpeg({"-i", it.key(), "-af", "volume=-6dB", gain}))
            variants.append({gain, it.key()});
    }
    for (const auto &[v, o] : variants)
        if (auto r = TimbreFingerprint::analyze(v)) {
            FingerprintEntry e;
            e.vector = r->vector;
            e.audioHash = r->audioHash;
            e.duration = r->duration;
            withVariants.insert(v, e);
        }
    std::unique_ptr<FingerprintSpace> ix2(fill(withVariants));
    int mp3Kept = 0, mp3All = 0, gainKept = 0, gainAll = 0;
    for (const auto &[v, o] : variants) {
        const bool kept = ix2->nearest(v, 3).contains(o);
        // The suffix tells the two kinds apart: re-encodings were written as .mp3, gain changes as
        // .wav.
        if (v.endsWith(QLatin1String(".mp3")))
            mp3Kept += kept, ++mp3All;
        else
            gainKept += kept, ++gainAll;
    }
    std::printf("\nown original among the 3 nearest: mp3 128k %d/%d, gain -6 dB %d/%d\n", mp3Kept, mp3All, gainKept, gainAll);
    const QList<QStringList> dups = FingerprintSpace::findDuplicates(withVariants, AudioComparison::sameAudio);
    int variantsGrouped = 0;
    for (const auto &[v, o] : variants)
        for (const QStringList &g : dups)
            if (g.contains(v) && g.contains(o))
                ++variantsGrouped;
    std::printf("duplicate groups: %lld, variants grouped with their original: %d/%lld\n", (long long)dups.size(),
                variantsGrouped, (long long)variants.size());

    // 100 000 vectors: the real ones, jittered.
    constexpr int kLarge = 100000;
    FingerprintMap large;
    large.reserve(kLarge);
    const QList<FingerprintEntry> real = entries.values();
    // The fixed seed makes the jitter the same on every run over the same fingerprints.
    QRandomGenerator rng(7);
    for (int i = 0; i < kLarge; ++i) {
        FingerprintEntry e = real.at(i % real.size());
        for (float &x : e.vector)
            x += float(rng.generateDouble() - 0.5) * 0.2f * (std::fabs(x) + 0.1f);
        e.duration += rng.generateDouble() * 0.01;
        // A fresh hash keeps the copies from sharing the one of the real sample they came from.
        e.audioHash = rng.generate64();
        // The running number keeps every key unique: i = 2051 gives
        // pack1/folder51/sample-2051.wav.
        large.insert(QStringLiteral("/library/pack%1/folder%2/sample-%3.wav").arg(i % 50).arg(i % 2000).arg(i), e);
    }
    std::unique_ptr<FingerprintSpace> ix3(fill(large));
    const QStringList keys = large.keys();
    ix3->nearest(keys.first(), 50); // scaling of the rows, once per revision
    int q = 0;
    // 997 shares no factor with 100 000, so the steps spread over the whole key list without
    // repeating a query.
    const double queryMs = Bench::medianMs(101, [&] { ix3->nearest(keys.at((q += 997) % keys.size()), 50); });
    std::printf("\nquery, 50 nearest of %d vectors, one core: %.2f ms (target < 10)\n", kLarge, queryMs);
#ifdef HAVE_HNSWLIB
    {
        constexpr int D = TimbreFingerprint::kDims;
        hnswlib::L2Space space(D);
        QElapsedTimer b;
        b.start();
        hnswlib::HierarchicalNSW<float> hnsw(&space, kLarge, 16, 200);
        const std::vector<float> &rows = ix3->rows();
        // The label of each point is its row number, which lets the results be compared with the
        // exact search below. Both searches read the same rows held by ix3.
        for (int i = 0; i < kLarge; ++i)
            hnsw.addPoint((void *)(rows.data() + size_t(i) * D), size_t(i));
        const double buildMs = double(b.nsecsElapsed()) / 1e6;
        hnsw.setEf(100);
        int r = 0;
        const double hnswMs = Bench::medianMs(101, [&] {
            r += 997;
            // Asks for 51 because the query vector is itself in the index and can take one of the
            // places.
            hnsw.searchKnn(rows.data() + size_t(r % kLarge) * D, 51);
        });
        int hits = 0, total = 0;
        for (int i = 0; i < 100; ++i) {
            const int row = (i * 991) % kLarge;
            const std::vector<int> exact = FingerprintSpace::nearestRows(rows.data(), kLarge, D, rows.data() + size_t(row) * D, 50, row);
            auto approx = hnsw.searchKnn(rows.data() + size_t(row) * D, 51);
            QSet<int> got;
            // The result is a priority queue that exposes only its top, so it is emptied into a
            // set for lookup.
            while (!approx.empty()) {
                got.insert(int(approx.top().second));
                approx.pop();
            }
            // Recall is counted over the exact neighbours, so an extra hit such as the query row
            // itself changes nothing.
            for (int e : exact)
                hits += got.contains(e), ++total;
        }
        Bench::row(QStringLiteral("query 50 of 100 000 (brute force vs hnswlib)"), queryMs, QStringLiteral("hnswlib ef=100"), hnswMs);
        std::printf("  hnswlib: build %.0f ms, recall of the exact 50 nearest %.2f\n", buildMs, double(hits) / total);
    }
#endif

    // The side file for 100 000 samples.
    const QString side = tmp.filePath(QStringLiteral("fingerprints.bin"));
    t.restart();
    // qFatal ends the program here, since the load and cat timings need the file.
    if (!FingerprintFile::write(side, large))
        qFatal("could not write %s", qPrintable(side));
    const double writeMs = double(t.nsecsElapsed()) / 1e6;
    const double loadMs = Bench::medianMs(5, [&] { FingerprintFile::read(side); });
    const double catMs = Bench::commandMedianMs(5, QStringLiteral("cat"), {side});
    std::printf("\nside file, %d samples: %.1f MB, written in %.0f ms\n", kLarge, QFileInfo(side).size() / 1e6, writeMs);
    Bench::row(QStringLiteral("load side file (target < 100 ms)"), loadMs, QStringLiteral("cat of the file"), catMs);
    t.restart();
    // The generated paths have no audio behind them, so the comparison accepts every pair and the
    // time is that of the grouping alone.
    const QList<QStringList> largeDups = FingerprintSpace::findDuplicates(large, [](const QString &, const QString &) { return true; });
    std::printf("duplicates over %d: %.0f ms (%lld groups)\n", kLarge, double(t.nsecsElapsed()) / 1e6, (long long)largeDups.size());
    return 0;
}
