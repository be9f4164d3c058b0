#pragma once
// The value records passed around the application and their JSON forms.

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QSharedData>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

// EBU R128 loudness of a whole file: integrated loudness in LUFS and true peak in dBTP.
struct SoundLoudness {
    double integrated = 0;
    double truePeak = 0;
    bool operator==(const SoundLoudness &o) const { return integrated == o.integrated && truePeak == o.truePeak; }
};

// What the musical analysis found: loop or one-shot, the tempo of a loop and the key of tonal
// material (none where there is none). Stored with the features; absent until measured.
struct SoundMusic {
    enum class Kind { Loop, OneShot };
    Kind kind = Kind::OneShot;
    std::optional<double> bpm;
    double bpmConfidence = 0; // 0 to 1
    std::optional<int> key;   // tonic pitch class (0 = C … 11 = B), plus 12 for minor
    double keyConfidence = 0; // 0 to 1

    bool operator==(const SoundMusic &o) const
    {
        return kind == o.kind && bpm == o.bpm && bpmConfidence == o.bpmConfidence && key == o.key &&
               keyConfidence == o.keyConfidence;
    }
    bool operator!=(const SoundMusic &o) const { return !(*this == o); }
    bool isFinite() const;
};

namespace SoundMusicText {
QString kindName(SoundMusic::Kind k);                  // "loop", "oneShot" (the stored form)
std::optional<SoundMusic::Kind> kindFromName(const QString &name);
QString keyName(int key);                              // "A minor", "F# major" (the stored form)
std::optional<int> keyFromName(const QString &name);
QString keyChip(int key);                              // "Am", "F#" (shown on rows)
QString bpmText(double bpm);                           // "120 BPM", "87.5 BPM"
QString addedText(qint64 seconds);                     // the stored form: "2026-12-21T19:40:00Z"
std::optional<qint64> addedFromText(const QString &text);
}

struct SoundFeatures {
    Q_GADGET
    Q_PROPERTY(double duration MEMBER duration)
    Q_PROPERTY(double bass MEMBER bass)
    Q_PROPERTY(double brightness MEMBER brightness)
public:
    double duration = 0;
    double bass = 0;
    double brightness = 0;
    // Stored in keys of their own ("loudness", "truePeak") that older readers ignore; absent
    // until measured.
    std::optional<SoundLoudness> loudness;
    // Measured after the three numbers by a later stage, and kept when they are re-stored.
    std::optional<SoundMusic> music;

    bool operator==(const SoundFeatures &o) const
    {
        return duration == o.duration && bass == o.bass && brightness == o.brightness && loudness == o.loudness &&
               music == o.music;
    }
    bool operator!=(const SoundFeatures &o) const { return !(*this == o); }
    bool isFinite() const;
};

// A record's features, held out of line and shared by the copies of the record: lists of records
// are mostly copies of one another (the display order, the visible rows, the lists a pass builds),
// and a record without features holds no more than a pointer. Reads like a
// std::optional<SoundFeatures>; written through, the features are copied first where shared.
class SharedFeatures {
public:
    SharedFeatures() = default;
    SharedFeatures(std::nullopt_t) {}
    SharedFeatures(const SoundFeatures &f) : d(new Data{{}, f}) {}
    SharedFeatures(const std::optional<SoundFeatures> &f) : d(f ? new Data{{}, *f} : nullptr) {}

    bool has_value() const { return d.constData() != nullptr; }
    explicit operator bool() const { return has_value(); }
    const SoundFeatures &operator*() const { return d->f; }
    const SoundFeatures *operator->() const { return &d->f; }
    SoundFeatures &operator*() { return d->f; }
    SoundFeatures *operator->() { return &d->f; }
    const SoundFeatures &value() const
    {
        if (!d)
            throw std::bad_optional_access();
        return d->f;
    }
    void reset() { d.reset(); }
    operator std::optional<SoundFeatures>() const { return has_value() ? std::optional<SoundFeatures>(d->f) : std::nullopt; }

    friend bool operator==(const SharedFeatures &a, const SharedFeatures &b)
    {
        return a.d == b.d || (a && b && *a == *b);
    }
    friend bool operator==(const SharedFeatures &a, const std::optional<SoundFeatures> &b)
    {
        return a.has_value() == b.has_value() && (!b || *a == *b);
    }
    friend bool operator==(const SharedFeatures &a, std::nullopt_t) { return !a; }

private:
    struct Data : QSharedData {
        SoundFeatures f;
    };
    QSharedDataPointer<Data> d;
};

class Sound {
    Q_GADGET
    Q_PROPERTY(QString id READ id)
    Q_PROPERTY(QString path READ id)
    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(QString ext READ ext)
    Q_PROPERTY(QStringList tags MEMBER tags)
    Q_PROPERTY(bool favorite MEMBER favorite)
    // What rows and the preview header show of the analysis: the length in seconds (negative
    // until measured), "120 BPM" and "Am" (empty until known).
    Q_PROPERTY(double duration READ duration)
    Q_PROPERTY(QString bpmChip READ bpmChip)
    Q_PROPERTY(QString keyChip READ keyChip)
public:
    Sound() = default;
    explicit Sound(QString p) : path(std::move(p)) {}
    Sound(QString p, QStringList t, bool fav, SharedFeatures f)
        : path(std::move(p)), tags(std::move(t)), favorite(fav), features(std::move(f)) {}

    QString path;
    QStringList tags;
    bool favorite = false;
    SharedFeatures features;
    // When the sample entered the library, in seconds since the epoch (UTC); stored in a key
    // older readers ignore. Absent for records made before it was kept.
    std::optional<qint64> added;

    const QString &id() const { return path; }
    QString name() const;
    QStringView nameView() const; // name() as a view into path
    QString ext() const;
    double duration() const { return features ? features->duration : -1; }
    QString bpmChip() const;
    QString keyChip() const;

    bool operator==(const Sound &o) const
    {
        return path == o.path && tags == o.tags && favorite == o.favorite && features == o.features &&
               added == o.added;
    }
    bool operator!=(const Sound &o) const { return !(*this == o); }
};

size_t qHash(const SoundFeatures &f, size_t seed = 0);
size_t qHash(const Sound &s, size_t seed = 0);

enum class SoundCharacter { Bass, Cinematic, Long, Bright };

namespace SoundCharacters {
const QList<SoundCharacter> &allCases();
QString rawValue(SoundCharacter c);
std::optional<SoundCharacter> fromRawValue(const QString &raw);
}

struct SoundWorkflow {
    QUuid id = QUuid::createUuid();
    QString name;
    SoundCharacter character = SoundCharacter::Bass;

    SoundWorkflow() = default;
    SoundWorkflow(QString n, SoundCharacter c) : name(std::move(n)), character(c) {}
    SoundWorkflow(QUuid i, QString n, SoundCharacter c) : id(i), name(std::move(n)), character(c) {}
};

// JSON forms. Readers return std::nullopt when the record is unreadable: a missing required key,
// a wrong JSON type or an unknown character. Writers of features fail on non-finite numbers.
namespace SoundJson {
QJsonObject toJson(const SoundFeatures &f);
QJsonObject toJson(const Sound &s);
QJsonObject toJson(const SoundWorkflow &w);
// The musical keys are read leniently: an unknown or missing "kind" reads as not measured.
std::optional<SoundFeatures> featuresFromJson(const QJsonValue &v);
std::optional<Sound> soundFromJson(const QJsonValue &v);
std::optional<SoundWorkflow> workflowFromJson(const QJsonValue &v);
}

Q_DECLARE_METATYPE(Sound)
Q_DECLARE_METATYPE(SoundFeatures)
