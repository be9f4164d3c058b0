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
#include <limits>
#include <optional>

// EBU R128 loudness of a whole file: integrated loudness in LUFS and true peak in dBTP.
struct SoundLoudness {
    double integrated = 0;
    double truePeak = 0;
    bool operator==(const SoundLoudness &o) const { return integrated == o.integrated && truePeak == o.truePeak; }
};

// What the musical analysis found: loop or one-shot, the tempo of a loop and the key of tonal
// material (none where there is none). Stored with the features; absent until measured.
// The small members come last, where the count of the shared copy (SharedOptional) fits beside them.
struct SoundMusic {
    enum class Kind : quint8 { Loop, OneShot };
    std::optional<double> bpm;
    double bpmConfidence = 0; // 0 to 1
    double keyConfidence = 0; // 0 to 1
    std::optional<qint8> key; // tonic pitch class (0 = C … 11 = B), plus 12 for minor
    Kind kind = Kind::OneShot;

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

// A time in seconds since the epoch, or none, in the room of the time alone: none is the one
// value no stored time can take (QDateTime reaches a few hundred million years either way).
// Reads like a std::optional<qint64>; a record takes 8 bytes less than with one.
class OptionalSeconds {
public:
    constexpr OptionalSeconds() = default;
    constexpr OptionalSeconds(std::nullopt_t) {}
    constexpr OptionalSeconds(qint64 seconds) : m_seconds(seconds) {}
    constexpr OptionalSeconds(const std::optional<qint64> &seconds) : m_seconds(seconds.value_or(kNone)) {}
    constexpr bool has_value() const { return m_seconds != kNone; }
    constexpr explicit operator bool() const { return has_value(); }
    constexpr qint64 operator*() const { return m_seconds; }
    constexpr qint64 value_or(qint64 none) const { return has_value() ? m_seconds : none; }
    constexpr operator std::optional<qint64>() const { return has_value() ? std::optional<qint64>(m_seconds) : std::nullopt; }
    friend constexpr bool operator==(OptionalSeconds a, OptionalSeconds b) { return a.m_seconds == b.m_seconds; }
    // Spelled out: std::optional's own comparison with a value would take an absent one for unequal.
    friend constexpr bool operator==(OptionalSeconds a, const std::optional<qint64> &b) { return a == OptionalSeconds(b); }

private:
    static constexpr qint64 kNone = std::numeric_limits<qint64>::min();
    qint64 m_seconds = kNone;
};

// An optional value held out of line and shared by copies: absent, it costs one pointer.
// Reads like a std::optional<T>; written through, the value is copied first where shared.
template <typename T>
class SharedOptional {
public:
    SharedOptional() = default;
    SharedOptional(std::nullopt_t) {}
    SharedOptional(const T &v) : d(new Data(v)) {}
    SharedOptional(const std::optional<T> &v) : d(v ? new Data(*v) : nullptr) {}

    bool has_value() const { return d.constData() != nullptr; }
    explicit operator bool() const { return has_value(); }
    const T &operator*() const { return *d.constData(); }
    const T *operator->() const { return d.constData(); }
    T &operator*() { return *d.data(); }
    T *operator->() { return d.data(); }
    const T &value() const
    {
        if (!d)
            throw std::bad_optional_access();
        return *d.constData();
    }
    void reset() { d.reset(); }
    operator std::optional<T>() const { return has_value() ? std::optional<T>(*d.constData()) : std::nullopt; }

    friend bool operator==(const SharedOptional &a, const SharedOptional &b)
    {
        return a.d == b.d || (a && b && *a == *b);
    }
    friend bool operator==(const SharedOptional &a, const std::optional<T> &b)
    {
        return a.has_value() == b.has_value() && (!b || *a == *b);
    }
    friend bool operator==(const SharedOptional &a, const T &b) { return a && *a == b; }
    friend bool operator==(const SharedOptional &a, std::nullopt_t) { return !a; }

private:
    // The count goes in the tail padding of T where T has some.
    struct Data : T {
        explicit Data(const T &v) : T(v) {}
        Data(const Data &o) : T(o) {}
        QAtomicInt ref;
    };
    QSharedDataPointer<Data> d;
};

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
    // until measured. Both are held out of line: until the later stage has measured them, each
    // record's features hold no room for them.
    SharedOptional<SoundLoudness> loudness;
    // Measured after the three numbers by a later stage, and kept when they are re-stored.
    SharedOptional<SoundMusic> music;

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
// and a record without features holds no more than a pointer.
using SharedFeatures = SharedOptional<SoundFeatures>;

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
    OptionalSeconds added;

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
