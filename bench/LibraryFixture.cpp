/*
 * Builds pseudo-random sound records, gives them musical traits, encodes them into a document and
 * lays out folder trees of empty files. Each generator is seeded from the caller's argument, so a
 * run can be repeated with the same data. The values are drawn from one sequence per call, so
 * adding, dropping or moving a draw changes the values that follow it.
 */
#include "LibraryFixture.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include "library/LibraryDocument.h"

namespace LibraryFixture {

namespace {
const char *const kPacks[] = {"Vintage Drums", "Cinematic Textures", "Lo-Fi Keys", "Trap Essentials", "Analog Bass",
                              "Field Recordings", "Vocal Chops", "Modular FX", "House Grooves", "Ambient Pads"};
const char *const kKinds[] = {"Kick", "Snare", "Hat", "Clap", "Perc", "Bass", "Pad", "Lead", "Riser", "Impact",
                              "Vox", "Chord", "Loop", "Texture", "FX", "Sub", "Tom", "Ride", "Crash", "Shaker"};
const char *const kTags[] = {"dark", "punchy", "warm", "airy", "wide", "dry", "wet", "crunchy", "deep", "bright",
                             "vinyl", "tape", "one-shot", "loop", "120bpm", "90bpm", "Cmin", "F#maj"};
// Repeats act as weights: wav fills 3 of 8 slots, so about 37 % of the draws.
const char *const kExts[] = {"wav", "wav", "wav", "aif", "flac", "mp3", "m4a", "aiff"};
} // namespace

QList<Sound> sounds(int count, unsigned seed)
{
    QRandomGenerator rng(seed);
    QList<Sound> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString pack = QString::fromLatin1(kPacks[rng.bounded(10)]);
        const QString kind = QString::fromLatin1(kKinds[rng.bounded(20)]);
        // The index i keeps paths distinct when pack and kind repeat, as in ".../Lo-Fi Keys Vol
        // 2/Kicks/Lo-Fi Kick 7.wav".
        Sound s(QStringLiteral("/home/producer/Samples/%1 Vol %2/%3s/%4 %5 %6.%7")
                    .arg(pack).arg(1 + rng.bounded(4)).arg(kind).arg(pack.section(' ', 0, 0)).arg(kind)
                    .arg(i).arg(QString::fromLatin1(kExts[rng.bounded(8)])));
        if (rng.bounded(2)) {
            const int n = 1 + rng.bounded(3);
            // Tags are drawn independently, so a record can carry the same tag twice.
            for (int t = 0; t < n; ++t)
                s.tags.append(QString::fromLatin1(kTags[rng.bounded(18)]));
        }
        s.favorite = rng.bounded(10) == 0;
        if (rng.bounded(5) != 0)
            s.features = SoundFeatures{0.05 + rng.generateDouble() * 30, rng.generateDouble(), rng.generateDouble()};
        out.append(std::move(s));
    }
    return out;
}

QList<Sound> withMusic(QList<Sound> sounds, unsigned seed)
{
    QRandomGenerator rng(seed);
    for (Sound &s : sounds) {
        // Set before the skip below, so records without features get it too.
        s.added = 1'766'000'000 + qint64(rng.bounded(30'000'000));
        // Music is stored inside the features. With features on 80 % of records and a tenth of
        // those skipped, about 72 % end up with music.
        if (!s.features || rng.bounded(10) == 0)
            continue;
        SoundMusic m;
        m.kind = rng.bounded(3) == 0 ? SoundMusic::Kind::Loop : SoundMusic::Kind::OneShot;
        if (m.kind == SoundMusic::Kind::Loop) {
            // Whole tempos run from 70 to 180, and a quarter of the loops get another 0.5.
            m.bpm = 70 + rng.bounded(111) + (rng.bounded(4) == 0 ? 0.5 : 0.0);
            m.bpmConfidence = rng.generateDouble();
        }
        if (rng.bounded(2)) {
            m.key = int(rng.bounded(24));
            m.keyConfidence = rng.generateDouble();
        }
        s.features->music = m;
    }
    return sounds;
}

bool writeDocument(const QString &path, const QList<Sound> &sounds)
{
    QList<QByteArray> tokens{QByteArray("/home/producer/Samples")};
    const auto bytes = LibraryDocument::encode(tokens, sounds);
    QFile f(path);
    // A failed encode ends the chain before the file is opened, so an existing document is not
    // truncated.
    return bytes && f.open(QIODevice::WriteOnly) && f.write(*bytes) == bytes->size();
}

int makeTree(const QString &root, int files, int folders, double audioShare, unsigned seed)
{
    QRandomGenerator rng(seed);
    QStringList dirs;
    for (int d = 0; d < folders; ++d) {
        // d itself ends the name, so folders stay distinct: 23 gives "Trap Essentials Vol 2/Clap
        // 23".
        const QString dir = QStringLiteral("%1/%2 Vol %3/%4 %5").arg(root).arg(QString::fromLatin1(kPacks[d % 10]))
                                .arg(d / 10 % 20).arg(QString::fromLatin1(kKinds[d % 20])).arg(d);
        QDir().mkpath(dir);
        dirs << dir;
    }
    int made = 0;
    for (int i = 0; i < files; ++i) {
        const bool audio = rng.generateDouble() < audioShare;
        const QString name = QStringLiteral("%1 %2.%3").arg(QString::fromLatin1(kKinds[rng.bounded(20)])).arg(i)
                                 .arg(audio ? QString::fromLatin1(kExts[rng.bounded(8)]) : QStringLiteral("asd"));
        // Files are dealt out in turn, so folders must be at least 1 when files is above 0.
        QFile f(dirs.at(i % folders) + QLatin1Char('/') + name);
        if (f.open(QIODevice::WriteOnly))
            ++made;
    }
    return made;
}

} // namespace LibraryFixture
