// Timbre fingerprints on real encoded files: stable under lossy re-encoding and gain, apart for
// different sounds; the side file's round trip and its damaged forms; the library's similar
// list and duplicate groups, and the side file rebuilt from the audio when it is unusable.

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>
#include <cmath>
#include <sys/stat.h>

#include "audio/AudioComparison.h"
#include "audio/AudioFile.h"
#include "audio/TimbreFingerprint.h"
#include "library/FingerprintFile.h"
#include "library/FingerprintSpace.h"
#include "library/SimilarityIndex.h"
#include "library/SoundLibrary.h"
#include "support/TestSupport.h"

#include <xxhash.h>

using namespace TestSupport;

namespace {
// Shared by all generated sounds, so a length in seconds becomes the same number of samples
// everywhere.
constexpr int kRate = 44100;

// The generator is seeded and relies on unsigned wraparound, so a seed always gives the same
// noise. The upper 24 bits are scaled to the range from -1 up to 1. A lowpass of 1.0 passes the
// noise unchanged, while 0.05 follows it by a twentieth per sample and sounds dark. A decay of 0
// keeps the level steady.
std::vector<float> noiseBurst(double seconds, double decay, unsigned seed, double lowpass = 1.0)
{
    std::vector<float> v(size_t(seconds * kRate));
    unsigned s = seed;
    double lp = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        s = s * 1664525u + 1013904223u;
        const double white = double(s >> 8) / double(1u << 24) * 2.0 - 1.0;
        lp += (white - lp) * lowpass;
        v[i] = float(0.6 * lp * std::exp(-double(i) / kRate * decay));
    }
    return v;
}

// A pitched drop, like an electronic kick.
std::vector<float> kick(double seconds)
{
    std::vector<float> v(size_t(seconds * kRate));
    double phase = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = double(i) / kRate;
        // The phase is summed up because the pitch changes with time, from 165 Hz at the start
        // towards 45 Hz. Each sample depends on the time since the start and not on the total
        // length, so kick(0.9) begins with the same samples as kick(0.6).
        phase += 2 * M_PI * (45 + 120 * std::exp(-t * 30)) / kRate;
        v[i] = float(0.8 * std::sin(phase) * std::exp(-t * 6));
    }
    return v;
}

// Each click is up to 40 samples of alternating sign that fade quickly, with silence up to the
// next one. The inner bound stops a click that would run past the end of the buffer.
std::vector<float> clicks(double seconds, double perSecond)
{
    std::vector<float> v(size_t(seconds * kRate), 0.0f);
    for (double t = 0; t < seconds; t += 1.0 / perSecond)
        for (int i = 0; i < 40 && size_t(t * kRate) + size_t(i) < v.size(); ++i)
            v[size_t(t * kRate) + size_t(i)] = float(0.7 * std::exp(-i / 6.0) * (i % 2 ? -1 : 1));
    return v;
}

struct Kind {
    // Serves as file name, test row name and the prefix by which variantsStayNearest() recognises
    // relatives. A name that begins with another kind's name would weaken that check.
    const char *name;
    std::vector<float> samples;
};

std::vector<Kind> kinds()
{
    return {
        {"sine low", sine(110, kRate, kRate, 0.5)},
        {"sine high", sine(3520, kRate, kRate, 0.5)},
        {"noise", noiseBurst(1.0, 0.0, 7)},
        {"dark noise", noiseBurst(1.0, 0.0, 9, 0.05)},
        {"hat", noiseBurst(0.25, 25.0, 11)},
        {"kick", kick(0.6)},
        {"clicks", clicks(1.0, 8)},
    };
}

std::vector<float> scaled(const std::vector<float> &v, double gain)
{
    std::vector<float> out(v);
    for (float &x : out)
        x = float(x * gain);
    return out;
}

// If the analysis fails, the entry keeps its defaults; initTestCase() catches this by checking the
// duration. File size and modification time are not filled in here.
FingerprintEntry entryOf(const QString &path)
{
    std::optional<TimbreFingerprint::Result> r = TimbreFingerprint::analyze(path);
    FingerprintEntry e;
    if (r) {
        e.vector = r->vector;
        e.audioHash = r->audioHash;
        e.duration = r->duration;
    }
    return e;
}

} // namespace

class TestSimilarity : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void variantsStayNearest_data();
    void variantsStayNearest();
    void emptyAndUnreadable();
    void fileReadInPiecesAsWhole_data();
    void fileReadInPiecesAsWhole();
    void mapMatchesAHashThroughChanges();
    void sideFile_data();
    void sideFile();
    void sideFileIsNotReadFromAFifo();
    void duplicatesAcrossFormats();
    void libraryShowsSimilarAndRebuildsTheSideFile();
    void passKeepsEveryFileAndWritesOnlyChanges();

private:
    QString m_home;
    // Holds the generated sounds and nothing else. The library test expects as many entries as
    // m_all has, so other tests put their files in folders beside this one.
    QString m_dir;
    FingerprintMap m_all; // every kind and its variants
};

void TestSimilarity::initTestCase()
{
    m_home = isolateHome();
    m_dir = m_home + "/sounds";
    QVERIFY(QDir().mkpath(m_dir));
    // Seven kinds with three files each make 21 entries. The fingerprints are taken from the
    // written files rather than from the samples, so decoding is part of what is tested. A failure
    // here makes QTest skip the tests.
    for (const Kind &k : kinds()) {
        const QString base = m_dir + "/" + k.name;
        QVERIFY(writeWav(base + ".wav", k.samples, 1, kRate));
        QVERIFY(encode(base + " mp3.mp3", k.samples, 1, kRate, {"-b:a", "128k"}));
        QVERIFY(writeWav(base + " quiet.wav", scaled(k.samples, 0.5), 1, kRate)); // −6 dB
        for (const QString &p : {base + ".wav", base + " mp3.mp3", base + " quiet.wav"}) {
            const FingerprintEntry e = entryOf(p);
            QVERIFY2(e.duration > 0, qPrintable(p));
            m_all.insert(p, e);
        }
    }
}

void TestSimilarity::variantsStayNearest_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("original");
    // QTest calls this after initTestCase(), so m_dir is already set.
    for (const Kind &k : kinds())
        for (const char *suffix : {" mp3.mp3", " quiet.wav"})
            QTest::newRow(qPrintable(QString(k.name) + suffix))
                << m_dir + "/" + k.name + suffix << m_dir + "/" + k.name + ".wav";
}

// A lossy copy or a quieter copy finds its original among its three nearest, ahead of every
// other kind of sound; so every other sound is further away than these variants.
void TestSimilarity::variantsStayNearest()
{
    QFETCH(QString, variant);
    QFETCH(QString, original);
    const FingerprintSpace space(m_all);
    const QStringList near = space.nearest(variant, 3);
    QVERIFY2(near.contains(original), qPrintable(near.join(", ")));
    const QString kind = QFileInfo(original).completeBaseName();
    // With three files per kind, two places are just enough for the variant's two relatives, so a
    // foreign sound among them fails the test. Relatives are known by their file name, as in "kick
    // mp3" and "kick quiet" for "kick".
    for (const QString &p : space.nearest(variant, 2))
        QVERIFY2(QFileInfo(p).completeBaseName().startsWith(kind), qPrintable(p));
}

void TestSimilarity::emptyAndUnreadable()
{
    // No samples, or a sample rate of 0, must give no result rather than a fingerprint of nothing.
    QVERIFY(!TimbreFingerprint::compute({}, kRate, 0));
    QVERIFY(!TimbreFingerprint::compute({0.1f}, 0, 1));
    const QString bad = m_home + "/not audio.wav";
    QVERIFY(writeFile(bad, "RIFF but nothing else"));
    QVERIFY(!TimbreFingerprint::analyze(bad));
    // Digital silence is a sound like any other: fingerprinted, with finite numbers.
    std::optional<TimbreFingerprint::Result> silent = TimbreFingerprint::compute(std::vector<float>(4410, 0.0f), kRate, 4410);
    QVERIFY(silent);
    // Silence is where a logarithm or a division by the signal's energy would produce infinity or
    // NaN, and such a value would spoil every distance computed from it.
    for (float x : silent->vector)
        QVERIFY(std::isfinite(x));
    // 4410 frames at 44100 per second.
    QCOMPARE(silent->duration, 0.1);
}

void TestSimilarity::fileReadInPiecesAsWhole_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("frames");
    QTest::addColumn<QStringList>("encoder");
    // Longer than the opening that is read, in many pieces; lossy; shorter than one frame; and
    // whole frames that end exactly at the end of the file.
    QTest::newRow("stereo FLAC, 2 s") << "long.flac" << 2 << 2 * kRate << QStringList{};
    QTest::newRow("stereo MP3, 1 s") << "lossy.mp3" << 2 << kRate << QStringList{"-b:a", "192k"};
    QTest::newRow("mono, under one frame") << "short.wav" << 1 << 1000 << QStringList{};
    QTest::newRow("mono, whole frames") << "frames.wav" << 1 << 2048 + 1024 * 7 << QStringList{};
    QTest::newRow("four channels") << "quad.wav" << 4 << kRate / 2 << QStringList{};
}

// A file's fingerprint, as it is decoded piece by piece, is that of its opening read at once;
// its audio hash takes each channel whole, one after the other, as the side file has stored it.
void TestSimilarity::fileReadInPiecesAsWhole()
{
    QFETCH(QString, name);
    QFETCH(int, channels);
    QFETCH(int, frames);
    QFETCH(QStringList, encoder);
    const QString path = m_home + "/pieces/" + name;
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    std::vector<float> interleaved(size_t(frames) * size_t(channels));
    const std::vector<float> a = noiseBurst(double(frames) / kRate + 0.01, 3, 7), b = kick(double(frames) / kRate + 0.01);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            interleaved[size_t(i) * size_t(channels) + size_t(c)] = c % 2 ? b[size_t(i)] : a[size_t(i)] * float(1.0 / (c + 1));
    QVERIFY(name.endsWith(".wav") ? writeWav(path, interleaved, channels, kRate, "s24") : encode(path, interleaved, channels, kRate, encoder));

    ::Result<AudioFile> file = AudioFile::open(path);
    QVERIFY(file);
    QCOMPARE(file->channelCount(), channels);
    const long long length = file->length();
    const long long wanted = std::min(length, (long long)std::ceil(TimbreFingerprint::kSecondsRead * file->sampleRate()));
    std::vector<std::vector<float>> whole;
    QCOMPARE(file->read(wanted, whole).valueOr(-1), wanted);
    XXH3_state_t *state = XXH3_createState();
    XXH3_64bits_reset(state);
    for (const auto &ch : whole)
        XXH3_64bits_update(state, ch.data(), ch.size() * sizeof(float));
    XXH3_64bits_update(state, &length, sizeof length);
    XXH3_64bits_update(state, &channels, sizeof channels);
    const quint64 hash = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    std::vector<float> mono;
    for (long long i = 0; i < wanted; ++i) {
        double sum = 0;
        for (const auto &ch : whole)
            sum += ch[size_t(i)];
        mono.push_back(float(sum / double(channels)));
    }

    const std::optional<TimbreFingerprint::Result> expected = TimbreFingerprint::compute(mono, file->sampleRate(), length);
    const std::optional<TimbreFingerprint::Result> got = TimbreFingerprint::analyze(path);
    QVERIFY(expected && got);
    QCOMPARE(got->audioHash, hash);
    QCOMPARE(got->duration, expected->duration);
    for (int d = 0; d < TimbreFingerprint::kDims; ++d)
        QVERIFY2(got->vector[size_t(d)] == expected->vector[size_t(d)], qPrintable(QString::number(d)));
}

// Inserts, replacements and removals, with rows freed, taken again and compacted, leave the
// same entries as a plain hash; a copy taken on the way keeps what it had.
void TestSimilarity::mapMatchesAHashThroughChanges()
{
    FingerprintMap map;
    QHash<QString, FingerprintEntry> model;
    auto same = [&](const FingerprintMap &m, const QHash<QString, FingerprintEntry> &h) {
        if (m.size() != h.size())
            return false;
        for (auto it = h.constBegin(); it != h.constEnd(); ++it) {
            const auto found = m.constFind(it.key());
            if (found == m.constEnd() || found.key() != it.key() || found->audioHash != it->audioHash
                || found->vector != it->vector || m.value(it.key()).modifiedMs != it->modifiedMs)
                return false;
        }
        qsizetype visited = 0;
        for (auto it = m.constBegin(); it != m.constEnd(); ++it, ++visited)
            if (h.value(it.key()).audioHash != it.value().audioHash)
                return false;
        return visited == h.size();
    };
    QRandomGenerator rng(11);
    FingerprintMap copy;
    QHash<QString, FingerprintEntry> copyModel;
    for (int step = 0; step < 6000; ++step) {
        const QString path = QStringLiteral("/s/%1.wav").arg(rng.bounded(400));
        // Growth first, then mostly removals, so that most rows are freed and compacted.
        const int op = int(rng.bounded(10));
        if (step < 2000 ? op < 7 : op < 2) {
            FingerprintEntry e;
            e.audioHash = rng.generate64();
            e.modifiedMs = step;
            e.vector[size_t(step % TimbreFingerprint::kDims)] = float(step);
            map.insert(path, e);
            model.insert(path, e);
        } else {
            QCOMPARE(map.remove(path), model.remove(path));
        }
        if (step == 1000) {
            copy = map;
            copyModel = model;
        }
        if (step % 250 == 0)
            QVERIFY2(same(map, model), qPrintable(QString::number(step)));
    }
    QVERIFY(model.size() < 100); // most paths were removed again
    QVERIFY(same(map, model));
    QVERIFY(same(copy, copyModel));
    QVERIFY(!map.contains(QStringLiteral("/s/none.wav")));
    QCOMPARE(map.value(QStringLiteral("/s/none.wav")).audioHash, FingerprintEntry{}.audioHash);
}

void TestSimilarity::sideFile_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("status");
    QTest::newRow("intact") << "" << int(FingerprintFile::ReadStatus::Ok);
    // Written for a library that no longer holds every fingerprinted path (one listed twice,
    // one never fingerprinted): only the entries of its paths, each once.
    QTest::newRow("pruned to the library") << "pruned" << int(FingerprintFile::ReadStatus::Ok);
    // More than the writer's one-megabyte slices: the count and checksum span them all.
    QTest::newRow("several megabytes") << "large" << int(FingerprintFile::ReadStatus::Ok);
    QTest::newRow("other version") << "version" << int(FingerprintFile::ReadStatus::OtherVersion);
    QTest::newRow("one byte changed") << "flip" << int(FingerprintFile::ReadStatus::Damaged);
    QTest::newRow("cut short") << "cut" << int(FingerprintFile::ReadStatus::Damaged);
    QTest::newRow("not ours") << "foreign" << int(FingerprintFile::ReadStatus::Damaged);
    QTest::newRow("missing") << "missing" << int(FingerprintFile::ReadStatus::Missing);
}

void TestSimilarity::sideFile()
{
    QFETCH(QString, damage);
    QFETCH(int, status);
    FingerprintMap entries = m_all;
    FingerprintEntry first = entries.constBegin().value();
    first.fileSize = 12345;
    first.modifiedMs = 1700000000123;
    entries.insert(entries.constBegin().key(), first);
    const QString path = m_home + "/side/fingerprints.bin";
    QVERIFY(QDir().mkpath(m_home + "/side"));
    QFile::remove(path);
    if (damage == "large") {
        const FingerprintMap base = entries;
        for (int copy = 0; entries.size() < 20000; ++copy)
            for (auto it = base.constBegin(); it != base.constEnd(); ++it) {
                FingerprintEntry e = *it;
                e.audioHash += quint64(copy) + 1;
                e.vector[size_t(copy) % e.vector.size()] += float(copy);
                entries.insert(QStringLiteral("%1 copy %2").arg(it.key()).arg(copy), e);
            }
    }
    if (damage == "pruned") {
        LibraryPaths library;
        for (const QString &p : entries.keys().mid(0, 3))
            library.insert(p, library.size());
        library.insert(m_home + "/never fingerprinted.wav", library.size());
        QVERIFY(FingerprintFile::write(path, entries, &library).ok());
        for (const QString &p : entries.keys())
            if (!library.contains(p))
                entries.remove(p);
        QCOMPARE(entries.size(), 3);
    } else {
        QVERIFY(FingerprintFile::write(path, entries).ok());
    }
    QByteArray bytes = readFile(path);
    if (damage == "version")
        bytes[4] = char(FingerprintFile::kVersion + 1);
    else if (damage == "flip")
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x40);
    else if (damage == "cut")
        bytes.chop(7);
    else if (damage == "foreign")
        bytes = "{\"sounds\": []}";
    if (damage == "missing")
        QVERIFY(QFile::remove(path));
    else
        QVERIFY(writeFile(path, bytes));

    const FingerprintFile::ReadResult r = FingerprintFile::read(path);
    QCOMPARE(int(r.status), status);
    if (r.status != FingerprintFile::ReadStatus::Ok) {
        QVERIFY(r.entries.isEmpty());
        return;
    }
    QCOMPARE(r.entries.size(), entries.size());
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        const FingerprintEntry &got = r.entries.value(it.key());
        QCOMPARE(got.vector, it->vector);
        QCOMPARE(got.audioHash, it->audioHash);
        QCOMPARE(got.duration, it->duration);
        QCOMPARE(got.fileSize, it->fileSize);
        QCOMPARE(got.modifiedMs, it->modifiedMs);
    }
}

void TestSimilarity::sideFileIsNotReadFromAFifo()
{
    const QString path = m_home + "/fifo/fingerprints.bin";
    QVERIFY(QDir().mkpath(m_home + "/fifo"));
    // Opening a FIFO for reading normally waits for a writer, and there is none. The reader has to
    // notice the file type, or this test would hang instead of failing.
    QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QCOMPARE(int(FingerprintFile::read(path).status), int(FingerprintFile::ReadStatus::Damaged));
}

void TestSimilarity::duplicatesAcrossFormats()
{
    const QString dir = m_home + "/dups";
    QVERIFY(QDir().mkpath(dir));
    // The same samples feed the WAV and the MP3, and the FLAC is made from the WAV. These three
    // should form the one group.
    const std::vector<float> loop = kick(0.6);
    QVERIFY(writeWav(dir + "/Kick.wav", loop, 1, kRate));
    // A lossless copy of the very file, as a user's converter would make it.
    QVERIFY(run("ffmpeg", {"-v", "error", "-y", "-i", dir + "/Kick.wav", dir + "/Kick copy.flac"}));
    QVERIFY(encode(dir + "/Kick web.mp3", loop, 1, kRate, {"-b:a", "128k"}));
    QVERIFY(writeWav(dir + "/Kick longer.wav", kick(0.9), 1, kRate)); // same start, another length
    QVERIFY(writeWav(dir + "/Hat.wav", noiseBurst(0.25, 25.0, 3), 1, kRate));
    // Same length and decay as the other hat, but another seed, so the samples differ.
    QVERIFY(writeWav(dir + "/Hat other.wav", noiseBurst(0.25, 25.0, 4), 1, kRate));
    FingerprintMap entries;
    for (const QString &n : QDir(dir).entryList(QDir::Files))
        entries.insert(dir + "/" + n, entryOf(dir + "/" + n));
    // The lossless copy holds the very same samples.
    QCOMPARE(entries.value(dir + "/Kick.wav").audioHash, entries.value(dir + "/Kick copy.flac").audioHash);

    // Two takes of the same kind of noise are alike in every statistic, but not the same audio.
    QVERIFY(!AudioComparison::sameAudio(dir + "/Hat.wav", dir + "/Hat other.wav"));
    QVERIFY(AudioComparison::sameAudio(dir + "/Kick.wav", dir + "/Kick web.mp3"));

    // The comparison is passed in as a function, so the grouping can check the audio itself
    // instead of relying on similar fingerprints, which would also bring the two hats together.
    const QList<QStringList> groups = FingerprintSpace::findDuplicates(entries, AudioComparison::sameAudio);
    // The paths are in plain character order, where a space comes before a dot, so "Kick copy"
    // precedes "Kick.wav". The list must hold exactly this group, which also rules out the longer
    // kick.
    const QStringList kickGroup{dir + "/Kick copy.flac", dir + "/Kick web.mp3", dir + "/Kick.wav"};
    QCOMPARE(groups, QList<QStringList>{kickGroup});
}

void TestSimilarity::libraryShowsSimilarAndRebuildsTheSideFile()
{
    const QString docDir = m_home + "/lib";
    QVERIFY(QDir().mkpath(docDir));
    QList<Sound> sounds;
    for (auto it = m_all.constBegin(); it != m_all.constEnd(); ++it)
        sounds.append(Sound(it.key()));
    const QString doc = writeLibrary(docDir, sounds, {m_dir.toUtf8()});
    // Kept to show at the end that neither library changed the document by a single byte.
    const QByteArray docBytes = readFile(doc);
    const QString side = FingerprintFile::pathBeside(doc);
    const QString probe = m_dir + "/kick mp3.mp3";
    QStringList firstNearest;
    {
        // The block ends this library's life before the side file is damaged, so it cannot write
        // over the change.
        SoundLibrary lib(doc);
        SimilarityIndex *index = lib.similarity();
        // The spy has to exist before the event loop runs, or an early save could be missed.
        QSignalSpy saved(index, &SimilarityIndex::saved);
        // Fingerprinting runs in the background. Both conditions are needed: the full number of
        // entries and no work still going on.
        QTRY_VERIFY_WITH_TIMEOUT(index->entries().size() == m_all.size() && !index->fingerprinting(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!saved.isEmpty(), 20000);
        QCOMPARE(FingerprintFile::read(side).entries.size(), m_all.size());

        // showSimilar() works from the selection, so the sound has to be selected first. The
        // second library below names the sound through setSimilarTo() instead.
        lib.select(probe);
        lib.showSimilar();
        QCOMPARE(lib.similarTitle(), QStringLiteral("Similar to kick mp3"));
        QTRY_COMPARE(lib.visibleCount(), int(m_all.size()) - 1); // everyone else, nearest first
        QVERIFY(lib.visible().first().path.startsWith(m_dir + "/kick"));
        for (const Sound &s : lib.visible())
            firstNearest.append(s.path);
        // An empty path ends the similar list and brings all sounds back.
        lib.setSimilarTo(QString());
        QTRY_COMPARE(lib.visibleCount(), int(m_all.size()));
        // Lets pending saves finish, so none can replace the side file after it is damaged below.
        Jobs::saveQueue()->waitForDone();
    }
    // A damaged side file is computed again from the audio; the library document is untouched.
    QByteArray bytes = readFile(side);
    // One flipped bit near the end is enough for the file to be refused.
    bytes[bytes.size() - 3] = char(bytes[bytes.size() - 3] ^ 0x01);
    QVERIFY(writeFile(side, bytes));
    {
        SoundLibrary lib(doc);
        SimilarityIndex *index = lib.similarity();
        QTRY_VERIFY_WITH_TIMEOUT(index->entries().size() == m_all.size() && !index->fingerprinting(), 60000);
        lib.setSimilarTo(probe);
        QTRY_COMPARE(lib.visibleCount(), int(m_all.size()) - 1);
        QStringList again;
        for (const Sound &s : lib.visible())
            again.append(s.path);
        // Fingerprints computed afresh must give the same order as the first run, not merely the
        // same set of sounds.
        QCOMPARE(again, firstNearest);
        // The rebuilt side file is written by the save queue, and events posted meanwhile are
        // handled before the library goes away. The status check below depends on that write being
        // finished.
        Jobs::saveQueue()->waitForDone();
        QCoreApplication::processEvents();
    }
    QCOMPARE(FingerprintFile::read(side).status, FingerprintFile::ReadStatus::Ok);
    QCOMPARE(readFile(doc), docBytes);
}

QTEST_MAIN(TestSimilarity)
void TestSimilarity::passKeepsEveryFileAndWritesOnlyChanges()
{
    // More files than several batches: the pass keeps a batch in flight while one is merged, lets
    // go of the paths it has handed out midway, and is paused at its first merge and resumed
    // from the event loop. Files are fingerprinted in
    // display order (here the reverse of the order they were made in).
    const QString dir = m_home + "/many";
    QVERIFY(QDir().mkpath(dir));
    QStringList paths;
    QHash<QString, quint64> hashes;
    for (int i = 0; paths.size() < 300; ++i)
        for (auto it = m_all.constBegin(); it != m_all.constEnd() && paths.size() < 300; ++it) {
            const QString p = QStringLiteral("%1/%2 %3").arg(dir).arg(i).arg(QFileInfo(it.key()).fileName());
            QVERIFY(QFile::copy(it.key(), p));
            paths << p;
            hashes.insert(p, it->audioHash);
        }
    const QString side = m_home + "/many.bin";
    SimilarityIndex index(side);
    QSignalSpy saved(&index, &SimilarityIndex::saved);
    bool paused = false;
    QStringList firstMerged;
    connect(&index, &SimilarityIndex::revisionChanged, &index, [&] {
        if (paused || index.entries().isEmpty())
            return;
        firstMerged = index.entries().keys();
        paused = true;
        index.setPaused(true);
        QTimer::singleShot(0, &index, [&] { index.setPaused(false); });
    });
    index.load();
    QTRY_VERIFY(index.isLoaded());
    LibraryPaths library;
    for (qsizetype i = 0; i < paths.size(); ++i)
        library.insert(paths.at(i), paths.size() - 1 - i);
    index.update(library);
    QVERIFY(index.fingerprinting());
    QTRY_VERIFY_WITH_TIMEOUT(!index.fingerprinting(), 120000);
    QVERIFY(paused);
    firstMerged.sort();
    QStringList firstInOrder = paths.mid(paths.size() - 64);
    firstInOrder.sort();
    QCOMPARE(firstMerged, firstInOrder);
    QCOMPARE(index.entries().size(), paths.size());
    for (const QString &p : std::as_const(paths))
        QCOMPARE(index.entries().value(p).audioHash, hashes.value(p));
    QTRY_VERIFY(!saved.isEmpty() && saved.last().first().toBool());
    Jobs::saveQueue()->waitForDone();
    QCOMPARE(FingerprintFile::read(side).entries.size(), paths.size());
    const auto inodeOf = [](const QString &path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const ino_t written = inodeOf(side);

    // Read back at the next launch, the entries hold the library's own strings as their keys,
    // not a second copy of every path read from the file.
    SimilarityIndex reread(side);
    reread.load();
    QTRY_VERIFY(reread.isLoaded());
    reread.update(library);
    QTRY_VERIFY_WITH_TIMEOUT(!reread.fingerprinting(), 60000);
    QCOMPARE(reread.entries().size(), paths.size());
    for (auto it = reread.entries().constBegin(); it != reread.entries().constEnd(); ++it) {
        const auto own = library.constFind(it.key());
        QVERIFY(own != library.constEnd());
        QVERIFY2(it.key().constData() == own.key().constData(), qPrintable(it.key()));
        QCOMPARE(it->audioHash, hashes.value(it.key()));
    }
    QCOMPARE(reread.nearest(paths.first(), 3).size(), 3);
    // Nothing changed, so nothing was written (the side file is replaced whole when it is).
    Jobs::saveQueue()->waitForDone();
    QCOMPARE(inodeOf(side), written);

    // The library given last, without a recheck of its files, starts no pass.
    reread.update(library, false);
    QVERIFY(!reread.fingerprinting());
    // With one, a file changed on disk is fingerprinted again, and the side file written.
    const QString changed = paths.first();
    QString other;
    for (const QString &p : std::as_const(paths))
        if (hashes.value(p) != hashes.value(changed) && QFileInfo(p).size() != QFileInfo(changed).size()) {
            other = p;
            break;
        }
    QVERIFY(!other.isEmpty());
    QVERIFY(QFile::remove(changed) && QFile::copy(other, changed));
    reread.update(library);
    QVERIFY(reread.fingerprinting());
    QTRY_VERIFY_WITH_TIMEOUT(!reread.fingerprinting(), 60000);
    QCOMPARE(reread.entries().value(changed).audioHash, hashes.value(other));
    Jobs::saveQueue()->waitForDone();
    QVERIFY(inodeOf(side) != written);
    QCOMPARE(FingerprintFile::read(side).entries.value(changed).audioHash, hashes.value(other));
}

#include "tst_similarity.moc"
