#include "library/MusicQuery.h"

#include <QRegularExpression>
#include <cmath>

namespace MusicQuery {
namespace {

constexpr double kTempoTolerance = 2;
constexpr double kLeastBpm = 40, kMostBpm = 300;         // "N bpm" is a tempo within these
constexpr double kLeastBareBpm = 60, kMostBareBpm = 200; // a bare number only within these

// Tokens: runs of letters, digits, "." and the accidentals; everything else separates them.
QStringList tokens(const QString &query)
{
    QStringList out;
    QString cur;
    for (QChar c : query.toLower()) {
        if (c.isLetterOrNumber() || c == QLatin1Char('#') || c == QChar(0x266F) || c == QChar(0x266D) ||
            (c == QLatin1Char('.') && !cur.isEmpty() && cur.back().isDigit())) {
            cur += c;
        } else if (!cur.isEmpty()) {
            out << cur;
            cur.clear();
        }
    }
    if (!cur.isEmpty())
        out << cur;
    // "120bpm" is two tokens.
    QStringList split;
    static const QRegularExpression numberBpm(QStringLiteral("^(\\d+(?:\\.\\d+)?)bpm$"));
    for (const QString &t : std::as_const(out)) {
        const QRegularExpressionMatch m = numberBpm.match(t);
        if (m.hasMatch())
            split << m.captured(1) << QStringLiteral("bpm");
        else
            split << t;
    }
    return split;
}

std::optional<double> number(const QString &t)
{
    bool ok = false;
    const double v = t.toDouble(&ok);
    return ok && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

int letterClass(QChar c)
{
    switch (c.unicode()) {
    case 'c': return 0;
    case 'd': return 2;
    case 'e': return 4;
    case 'f': return 5;
    case 'g': return 7;
    case 'a': return 9;
    case 'b': return 11;
    default: return -1;
    }
}

struct Note {
    int tonic = 0;
    bool accidental = false;
    std::optional<bool> minor; // from a suffix ("am", "f#min", "cmaj")
};

// "a", "f#", "bb", "eb", "f♯", "am", "f#m", "c#min", "cmaj", "aminor".
std::optional<Note> note(const QString &t)
{
    if (t.isEmpty())
        return std::nullopt;
    const int base = letterClass(t.at(0));
    if (base < 0)
        return std::nullopt;
    Note n;
    n.tonic = base;
    qsizetype i = 1;
    if (i < t.size() && (t.at(i) == QLatin1Char('#') || t.at(i) == QChar(0x266F))) {
        n.tonic = (base + 1) % 12;
        n.accidental = true;
        ++i;
    } else if (i < t.size() && (t.at(i) == QChar(0x266D) || (t.at(i) == QLatin1Char('b') && t.size() <= 3))) {
        // "b" as a flat only in short tokens: "bb", "ebm", not "bass".
        n.tonic = (base + 11) % 12;
        n.accidental = true;
        ++i;
    }
    const QString rest = t.mid(i);
    if (rest.isEmpty())
        return n;
    if (rest == QLatin1String("m") || rest == QLatin1String("min") || rest == QLatin1String("minor"))
        n.minor = true;
    else if (rest == QLatin1String("maj") || rest == QLatin1String("major"))
        n.minor = false;
    else
        return std::nullopt;
    return n;
}

std::optional<bool> modeWord(const QString &t)
{
    if (t == QLatin1String("minor") || t == QLatin1String("min") || t == QLatin1String("m"))
        return true;
    if (t == QLatin1String("major") || t == QLatin1String("maj"))
        return false;
    return std::nullopt;
}

} // namespace

Parsed parse(const QString &query)
{
    Parsed out;
    const QStringList t = tokens(query);
    for (qsizetype i = 0; i < t.size();) {
        const QString &w = t.at(i);
        const QString next = i + 1 < t.size() ? t.at(i + 1) : QString();
        // Tempo.
        if (const std::optional<double> n = number(w)) {
            if (next == QLatin1String("bpm") && *n >= kLeastBpm && *n <= kMostBpm) {
                Term term;
                term.type = Term::Type::Tempo;
                term.bpm = *n;
                term.text = w;
                out.terms << term;
                i += 2;
                continue;
            }
            if (*n >= kLeastBareBpm && *n <= kMostBareBpm) {
                Term term;
                term.type = Term::Type::Tempo;
                term.bpm = *n;
                term.bareNumber = true;
                term.text = w;
                out.terms << term;
                ++i;
                continue;
            }
        }
        // Kind.
        if (w == QLatin1String("loop") || w == QLatin1String("loops")) {
            Term term;
            term.type = Term::Type::Kind;
            term.kind = SoundMusic::Kind::Loop;
            term.text = QStringLiteral("loop");
            out.terms << term;
            ++i;
            continue;
        }
        if ((w == QLatin1String("one") && (next == QLatin1String("shot") || next == QLatin1String("shots"))) ||
            w == QLatin1String("oneshot") || w == QLatin1String("oneshots")) {
            Term term;
            term.type = Term::Type::Kind;
            term.kind = SoundMusic::Kind::OneShot;
            term.text = QStringLiteral("oneshot");
            out.terms << term;
            i += w == QLatin1String("one") ? 2 : 1;
            continue;
        }
        // Key: "key of D", "key of D minor", "A minor", "A flat major", "Am", "F#".
        qsizetype at = i;
        const bool keyOf = w == QLatin1String("key") && next == QLatin1String("of") && i + 2 < t.size();
        if (keyOf)
            at = i + 2;
        if (std::optional<Note> n = note(t.at(at))) {
            qsizetype end = at + 1;
            if (!n->accidental && !n->minor && end < t.size() &&
                (t.at(end) == QLatin1String("sharp") || t.at(end) == QLatin1String("flat"))) {
                n->tonic = (n->tonic + (t.at(end) == QLatin1String("sharp") ? 1 : 11)) % 12;
                n->accidental = true;
                ++end;
            }
            if (!n->minor && end < t.size())
                if (const std::optional<bool> mode = modeWord(t.at(end))) {
                    n->minor = mode;
                    ++end;
                }
            // A lone letter is a key only when something says so ("key of", a mode, an accidental).
            if (keyOf || n->accidental || n->minor) {
                Term term;
                term.type = Term::Type::Key;
                term.tonic = n->tonic;
                term.minor = n->minor;
                term.text = end == at + 1 ? t.at(at) : QString();
                out.terms << term;
                i = end;
                continue;
            }
        }
        out.words << w;
        ++i;
    }
    return out;
}

double tempoMatch(double wanted, double found)
{
    if (std::abs(found - wanted) <= kTempoTolerance)
        return 1;
    if (std::abs(found - 2 * wanted) <= kTempoTolerance || std::abs(found - wanted / 2) <= kTempoTolerance)
        return 0.5;
    return 0;
}

double match(const Term &term, const SoundMusic *music)
{
    if (!music)
        return 0;
    switch (term.type) {
    case Term::Type::Tempo: return music->bpm ? tempoMatch(term.bpm, *music->bpm) : 0;
    case Term::Type::Kind: return music->kind == term.kind ? 1 : 0;
    case Term::Type::Key:
        if (!music->key)
            return 0;
        if (*music->key % 12 != term.tonic)
            return 0;
        return !term.minor || *term.minor == (*music->key >= 12) ? 1 : 0;
    }
    return 0;
}

bool textHasTerm(QStringView lowerText, const Term &term)
{
    if (term.text.isEmpty())
        return false;
    if (term.type == Term::Type::Kind) // "loop" also finds "Loops/…" and "drumloop"
        return term.kind == SoundMusic::Kind::Loop ? lowerText.contains(u"loop")
                                                   : lowerText.contains(u"one shot") || lowerText.contains(u"oneshot") ||
                                                         lowerText.contains(u"one-shot") || lowerText.contains(u"one_shot");
    // Numbers and key names only as whole words: "am" is not in "sample".
    const QStringView needle(term.text);
    for (qsizetype from = 0;;) {
        const qsizetype at = lowerText.indexOf(needle, from);
        if (at < 0)
            return false;
        const qsizetype end = at + needle.size();
        const bool startOk = at == 0 || !lowerText.at(at - 1).isLetterOrNumber();
        const bool endOk = end >= lowerText.size() || !(lowerText.at(end).isLetterOrNumber() || lowerText.at(end) == u'#');
        if (startOk && endOk)
            return true;
        from = at + 1;
    }
}

} // namespace MusicQuery
