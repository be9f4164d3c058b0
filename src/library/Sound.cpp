#include "library/Sound.h"

#include <QDateTime>
#include <QJsonArray>
#include <cmath>

#include "audio/KeyAnalysis.h"

namespace {
// The file name: everything after the last "/".
QStringView fileNameOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return QStringView(path).mid(slash + 1);
}
} // namespace

bool SoundMusic::isFinite() const
{
    return (!bpm || std::isfinite(*bpm)) && std::isfinite(bpmConfidence) && std::isfinite(keyConfidence);
}

bool SoundFeatures::isFinite() const
{
    return std::isfinite(duration) && std::isfinite(bass) && std::isfinite(brightness)
        && (!loudness || (std::isfinite(loudness->integrated) && std::isfinite(loudness->truePeak)))
        && (!music || music->isFinite());
}

namespace SoundMusicText {

QString kindName(SoundMusic::Kind k)
{
    return k == SoundMusic::Kind::Loop ? QStringLiteral("loop") : QStringLiteral("oneShot");
}

std::optional<SoundMusic::Kind> kindFromName(const QString &name)
{
    if (name == QLatin1String("loop"))
        return SoundMusic::Kind::Loop;
    if (name == QLatin1String("oneShot"))
        return SoundMusic::Kind::OneShot;
    return std::nullopt;
}

QString keyName(int key) { return KeyAnalysis::keyName(key); }

std::optional<int> keyFromName(const QString &name) { return KeyAnalysis::keyFromName(name); }

QString keyChip(int key)
{
    return KeyAnalysis::tonicName(KeyAnalysis::tonicOf(key)) + (KeyAnalysis::isMinor(key) ? QStringLiteral("m") : QString());
}

QString bpmText(double bpm)
{
    const double tenth = std::round(bpm * 10) / 10;
    return (tenth == std::round(tenth) ? QString::number(qint64(tenth)) : QString::number(tenth, 'f', 1)) +
           QStringLiteral(" BPM");
}

QString addedText(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
}

std::optional<qint64> addedFromText(const QString &text)
{
    const QDateTime t = QDateTime::fromString(text, Qt::ISODate);
    return t.isValid() ? std::optional<qint64>(t.toSecsSinceEpoch()) : std::nullopt;
}

} // namespace SoundMusicText

QString Sound::bpmChip() const
{
    return features && features->music && features->music->bpm ? SoundMusicText::bpmText(*features->music->bpm)
                                                                : QString();
}

QString Sound::keyChip() const
{
    return features && features->music && features->music->key ? SoundMusicText::keyChip(*features->music->key)
                                                                : QString();
}

QString Sound::name() const
{
    return nameView().toString();
}

QStringView Sound::nameView() const
{
    const QStringView file = fileNameOf(path);
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? file : file.left(dot);
}

QString Sound::ext() const
{
    const QStringView file = fileNameOf(path);
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : file.mid(dot + 1).toString().toUpper();
}

size_t qHash(const SoundFeatures &f, size_t seed)
{
    seed = qHashMulti(seed, f.duration, f.bass, f.brightness);
    return f.loudness ? qHashMulti(seed, f.loudness->integrated, f.loudness->truePeak) : seed;
}

size_t qHash(const Sound &s, size_t seed)
{
    seed = qHashMulti(seed, s.path, s.tags, s.favorite, s.added.value_or(-1));
    return s.features ? qHash(*s.features, seed) : seed;
}

namespace SoundCharacters {

const QList<SoundCharacter> &allCases()
{
    static const QList<SoundCharacter> all{SoundCharacter::Bass, SoundCharacter::Cinematic,
                                           SoundCharacter::Long, SoundCharacter::Bright};
    return all;
}

QString rawValue(SoundCharacter c)
{
    switch (c) {
    case SoundCharacter::Bass: return QStringLiteral("Bass-heavy");
    case SoundCharacter::Cinematic: return QStringLiteral("Cinematic");
    case SoundCharacter::Long: return QStringLiteral("Long");
    case SoundCharacter::Bright: return QStringLiteral("Bright");
    }
    return {};
}

std::optional<SoundCharacter> fromRawValue(const QString &raw)
{
    for (SoundCharacter c : allCases())
        if (rawValue(c) == raw)
            return c;
    return std::nullopt;
}

} // namespace SoundCharacters

namespace SoundJson {

QJsonObject toJson(const SoundFeatures &f)
{
    QJsonObject o{{QStringLiteral("duration"), f.duration},
                  {QStringLiteral("bass"), f.bass},
                  {QStringLiteral("brightness"), f.brightness}};
    if (f.loudness) {
        o.insert(QStringLiteral("loudness"), f.loudness->integrated);
        o.insert(QStringLiteral("truePeak"), f.loudness->truePeak);
    }
    if (f.music) {
        const SoundMusic &m = *f.music;
        o.insert(QStringLiteral("kind"), SoundMusicText::kindName(m.kind));
        o.insert(QStringLiteral("bpm"), m.bpm ? QJsonValue(*m.bpm) : QJsonValue(QJsonValue::Null));
        o.insert(QStringLiteral("bpmConfidence"), m.bpmConfidence);
        o.insert(QStringLiteral("key"), m.key ? QJsonValue(SoundMusicText::keyName(*m.key)) : QJsonValue(QJsonValue::Null));
        o.insert(QStringLiteral("keyConfidence"), m.keyConfidence);
    }
    return o;
}

QJsonObject toJson(const Sound &s)
{
    QJsonObject o{{QStringLiteral("path"), s.path},
                  {QStringLiteral("tags"), QJsonArray::fromStringList(s.tags)},
                  {QStringLiteral("favorite"), s.favorite}};
    if (s.features)
        o.insert(QStringLiteral("features"), toJson(*s.features));
    if (s.added)
        o.insert(QStringLiteral("added"), SoundMusicText::addedText(*s.added));
    return o;
}

QJsonObject toJson(const SoundWorkflow &w)
{
    return QJsonObject{{QStringLiteral("id"), w.id.toString(QUuid::WithoutBraces).toUpper()},
                       {QStringLiteral("name"), w.name},
                       {QStringLiteral("character"), SoundCharacters::rawValue(w.character)}};
}

std::optional<SoundFeatures> featuresFromJson(const QJsonValue &v)
{
    if (!v.isObject())
        return std::nullopt;
    const QJsonObject o = v.toObject();
    const QJsonValue d = o.value(QLatin1String("duration"));
    const QJsonValue b = o.value(QLatin1String("bass"));
    const QJsonValue r = o.value(QLatin1String("brightness"));
    if (!d.isDouble() || !b.isDouble() || !r.isDouble())
        return std::nullopt;
    SoundFeatures f{d.toDouble(), b.toDouble(), r.toDouble(), std::nullopt, std::nullopt};
    // Loudness keys are an addition: when either is missing or not a number the sound counts
    // as not measured, and the record stays readable.
    const QJsonValue l = o.value(QLatin1String("loudness"));
    const QJsonValue p = o.value(QLatin1String("truePeak"));
    if (l.isDouble() && p.isDouble())
        f.loudness = SoundLoudness{l.toDouble(), p.toDouble()};
    if (const auto kind = SoundMusicText::kindFromName(o.value(QLatin1String("kind")).toString())) {
        SoundMusic m;
        m.kind = *kind;
        const QJsonValue bpm = o.value(QLatin1String("bpm"));
        if (bpm.isDouble())
            m.bpm = bpm.toDouble();
        m.bpmConfidence = o.value(QLatin1String("bpmConfidence")).toDouble();
        m.key = SoundMusicText::keyFromName(o.value(QLatin1String("key")).toString());
        m.keyConfidence = o.value(QLatin1String("keyConfidence")).toDouble();
        f.music = m;
    }
    return f;
}

std::optional<Sound> soundFromJson(const QJsonValue &v)
{
    if (!v.isObject())
        return std::nullopt;
    const QJsonObject o = v.toObject();
    const QJsonValue path = o.value(QLatin1String("path"));
    const QJsonValue tags = o.value(QLatin1String("tags"));
    const QJsonValue fav = o.value(QLatin1String("favorite"));
    if (!path.isString() || !tags.isArray() || !fav.isBool())
        return std::nullopt;
    Sound s(path.toString());
    for (const QJsonValue &t : tags.toArray()) {
        if (!t.isString())
            return std::nullopt;
        s.tags.append(t.toString());
    }
    s.favorite = fav.toBool();
    const QJsonValue f = o.value(QLatin1String("features"));
    if (!f.isUndefined() && !f.isNull()) {
        auto feats = featuresFromJson(f);
        if (!feats)
            return std::nullopt;
        s.features = feats;
    }
    // An addition, read leniently: anything but a readable time means not known.
    s.added = SoundMusicText::addedFromText(o.value(QLatin1String("added")).toString());
    return s;
}

std::optional<SoundWorkflow> workflowFromJson(const QJsonValue &v)
{
    if (!v.isObject())
        return std::nullopt;
    const QJsonObject o = v.toObject();
    const QJsonValue id = o.value(QLatin1String("id"));
    const QJsonValue name = o.value(QLatin1String("name"));
    const QJsonValue ch = o.value(QLatin1String("character"));
    if (!id.isString() || !name.isString() || !ch.isString())
        return std::nullopt;
    const QString idText = id.toString();
    const QUuid uuid = QUuid::fromString(idText);
    // QUuid reports unparsable text as the nil UUID, which is itself a valid id.
    if (idText.size() != 36 || (uuid.isNull() && idText != QLatin1String("00000000-0000-0000-0000-000000000000")))
        return std::nullopt;
    auto character = SoundCharacters::fromRawValue(ch.toString());
    if (!character)
        return std::nullopt;
    return SoundWorkflow(uuid, name.toString(), *character);
}

} // namespace SoundJson
