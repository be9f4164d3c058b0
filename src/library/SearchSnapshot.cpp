#include "library/SearchSnapshot.h"


#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "library/MusicQuery.h"
#include "platform/Jobs.h"

namespace {

constexpr double kWholeQueryInName = 5;
constexpr double kWholeQueryInTags = 5;
constexpr double kWordFound = 2;
constexpr int kCharacterCount = 4;
// Musical terms of the query met by a sample's measured traits; tempo at double or half earns half.
constexpr double kTempoMet = 4;
constexpr double kKindMet = 3;
constexpr double kKeyMet = 4;

// Separates a candidate's name from its tags in the shared buffer. Query words are runs of
// letters, marks and numbers, so no word can match across it.
constexpr char16_t kNameTagsSeparator = u'\u0001';

int characterIndex(SoundCharacter c)
{
    switch (c) {
    case SoundCharacter::Bass: return 0;
    case SoundCharacter::Cinematic: return 1;
    case SoundCharacter::Long: return 2;
    case SoundCharacter::Bright: return 3;
    }
    return -1;
}

std::optional<SoundCharacter> keywordCharacter(QStringView word)
{
    struct Entry {
        const char16_t *word;
        SoundCharacter character;
    };
    static constexpr Entry table[] = {
        {u"bass", SoundCharacter::Bass},           {u"bassy", SoundCharacter::Bass},
        {u"deep", SoundCharacter::Bass},           {u"sub", SoundCharacter::Bass},
        {u"cinematic", SoundCharacter::Cinematic}, {u"epic", SoundCharacter::Cinematic},
        {u"atmospheric", SoundCharacter::Cinematic}, {u"long", SoundCharacter::Long},
        {u"duration", SoundCharacter::Long},       {u"ambient", SoundCharacter::Long},
        {u"bright", SoundCharacter::Bright},       {u"airy", SoundCharacter::Bright},
        {u"high", SoundCharacter::Bright},
    };
    for (const Entry &e : table)
        if (word == QStringView(e.word))
            return e.character;
    return std::nullopt;
}

std::array<double, kCharacterCount> characterScores(const SoundFeatures &f)
{
    const double d = f.duration, b = f.bass, r = f.brightness;
    std::array<double, kCharacterCount> s{};
    s[0] = b >= 0.35 ? 4 * b : 0;
    s[1] = d >= 3 ? 2 * b + std::min(d / 3, 3.0) : 0;
    s[2] = d >= 3 ? std::min(d / 3, 4.0) : 0;
    s[3] = r >= 0.65 ? 3 * r : 0;
    return s;
}

// Lower-cased and canonically composed, so that a name stored decomposed (as files copied from
// some systems are) matches the same text typed in composed form.
QString searchText(const QString &s)
{
    return s.toLower().normalized(QString::NormalizationForm_C);
}

// Whether s is in composed form already: always for ASCII, otherwise as normalising finds.
bool isComposed(QStringView s)
{
    for (QChar c : s)
        if (c.unicode() >= 0x80)
            return s == QStringView(s.toString().normalized(QString::NormalizationForm_C));
    return true;
}

bool isWordCodePoint(char32_t c)
{
    return QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

QList<QString> splitWords(const QString &q)
{
    QList<QString> words;
    qsizetype start = -1;
    const qsizetype n = q.size();
    for (qsizetype i = 0; i < n;) {
        char32_t c = q.at(i).unicode();
        qsizetype len = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < n && q.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(q.at(i), q.at(i + 1));
            len = 2;
        }
        if (isWordCodePoint(c)) {
            if (start < 0)
                start = i;
        } else if (start >= 0) {
            words.append(q.mid(start, i - start));
            start = -1;
        }
        i += len;
    }
    if (start >= 0)
        words.append(q.mid(start));
    return words;
}

// A 64-bit summary of the code units present in a text: a text can contain a needle only when
// it has every bit of the needle's summary. Rejects most candidates before any substring scan.
quint64 unitBits(QStringView s)
{
    quint64 bits = 0;
    for (QChar c : s)
        bits |= quint64(1) << ((quint32(c.unicode()) * 2654435761u) >> 26);
    return bits;
}

// Code-point order of UTF-16 text: surrogates (U+10000 and up) sort after U+E000..U+FFFF.
int compareCodePoints(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x == y)
            continue;
        auto fix = [](char16_t u) -> char32_t {
            if (u >= 0xD800 && u < 0xE000)
                return char32_t(u) + 0x2000;
            if (u >= 0xE000)
                return char32_t(u) - 0x800;
            return u;
        };
        return fix(x) < fix(y) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace

struct SearchSnapshot::Data {
    struct Entry {
        quint32 nameOffset = 0; // lower-cased name, then the separator, then the lower-cased tags
        quint32 nameLength = 0;
        quint32 tagsLength = 0;
        quint32 orderOffset = 0; // composed name in its own case, for ordering
        quint32 orderLength = 0;
        quint32 text : 31 = 0;       // the buffer of texts the offsets are in
        quint32 orderInPath : 1 = 0; // the composed name is the record's own, in its path
        quint64 nameBits = 0;
        quint64 tagsBits = 0;
        SharedFeatures features; // shared with the records and the pending table, not copied
    };

    QList<Sound> sounds;
    // Until built: the features of each record, by index (from candidates) or else by path.
    std::vector<SharedFeatures> ownFeatures;
    SoundCatalogue::Positions positions;
    SoundCatalogue::PendingFeatures pending;
    std::mutex mutex; // guards the one-time build; the built data is read-only afterwards
    bool prepared = false;
    // The texts in a few buffers, one per range of candidates built at once: never joined, as
    // that would hold every text twice on a large library.
    std::vector<QString> texts;
    std::vector<Entry> entries;

    // The entries of candidates [from, to), written in place, their texts in buffer texts[part].
    bool buildPart(qsizetype from, qsizetype to, quint32 part, const Jobs::CancelToken *token)
    {
        QString &buffer = texts[part];
        const bool onePerPath = positions.size() == sounds.size();
        buffer.reserve((to - from) * 64);
        for (qsizetype i = from; i < to; ++i) {
            if (token && token->isCancelled())
                return false;
            const Sound &sound = sounds.at(i);
            SharedFeatures features;
            if (!ownFeatures.empty()) {
                features = ownFeatures[size_t(i)];
            } else {
                // The first record's, where a path has several.
                const qsizetype first = onePerPath ? i : positions.value(sound.path, i);
                const SharedFeatures *pendingFeatures = pending.at(first);
                features = pendingFeatures ? *pendingFeatures : sounds.at(first).features;
            }
            Entry &e = entries[size_t(i)];
            e.text = part;
            const QStringView name = sound.nameView();
            const QString lowerName = searchText(name.toString());
            const QString lowerTags = searchText(sound.tags.join(QLatin1Char(' ')));
            e.nameOffset = quint32(buffer.size());
            e.nameLength = quint32(lowerName.size());
            e.tagsLength = quint32(lowerTags.size());
            e.nameBits = unitBits(lowerName);
            e.tagsBits = unitBits(lowerTags);
            buffer += lowerName;
            buffer += QChar(kNameTagsSeparator);
            buffer += lowerTags;
            if (isComposed(name)) {
                e.orderInPath = 1;
                e.orderOffset = quint32(name.data() - sound.path.constData());
                e.orderLength = quint32(name.size());
            } else {
                const QString orderName = name.toString().normalized(QString::NormalizationForm_C);
                e.orderOffset = quint32(buffer.size());
                e.orderLength = quint32(orderName.size());
                buffer += orderName;
            }
            e.features = std::move(features);
        }
        buffer.squeeze();
        return true;
    }

    // Fills texts and entries; false (and nothing kept) when token was cancelled midway. Ranges
    // of at least 1024 records are prepared in parallel.
    bool build(const Jobs::CancelToken *token)
    {
        const QList<std::pair<qsizetype, qsizetype>> parts = Jobs::ranges(sounds.size(), 1024);
        texts.assign(size_t(parts.size()), QString());
        entries.assign(size_t(sounds.size()), Entry());
        std::atomic<bool> done = true;
        Jobs::parallelFor(qsizetype(parts.size()), 1, [this, token, &parts, &done](qsizetype first, qsizetype last) {
            for (qsizetype i = first; i < last; ++i)
                if (!buildPart(parts.at(i).first, parts.at(i).second, quint32(i), token))
                    done = false;
        });
        if (!done) {
            texts = {};
            entries = {};
            return false;
        }
        // Only the records are needed from now on.
        ownFeatures = {};
        positions = {};
        pending = {};
        return true;
    }

    QStringView name(const Entry &e) const { return QStringView(texts[e.text]).mid(e.nameOffset, e.nameLength); }
    QStringView tags(const Entry &e) const
    {
        return QStringView(texts[e.text]).mid(e.nameOffset + e.nameLength + 1, e.tagsLength);
    }
    QStringView nameAndTags(const Entry &e) const
    {
        return QStringView(texts[e.text]).mid(e.nameOffset, e.nameLength + 1 + e.tagsLength);
    }
    QStringView orderName(size_t i) const
    {
        const Entry &e = entries[i];
        return QStringView(e.orderInPath ? sounds.at(qsizetype(i)).path : texts[e.text]).mid(e.orderOffset, e.orderLength);
    }

    QList<SearchHit> rank(const QString &query, const QList<SoundWorkflow> &workflows,
                          const Jobs::CancelToken *token) const;
};

QList<SearchHit> SearchSnapshot::Data::rank(const QString &query, const QList<SoundWorkflow> &workflows,
                                            const Jobs::CancelToken *token) const
{
    const QString q = searchText(query.toLower().trimmed());
    const QStringView qv(q);

    const QList<QString> words = splitWords(q);
    std::optional<SoundCharacter> workflowCharacter;
    for (const SoundWorkflow &w : workflows) {
        if (searchText(w.name) == q) {
            workflowCharacter = w.character;
            break;
        }
    }
    const quint64 queryBits = unitBits(q);
    std::vector<quint64> wordBits;
    wordBits.reserve(size_t(words.size()));
    std::vector<int> wordCharacter; // index into characterScores(), or -1
    wordCharacter.reserve(size_t(words.size()));
    for (const QString &w : words) {
        wordBits.push_back(unitBits(w));
        std::optional<SoundCharacter> c = keywordCharacter(w);
        if (!c)
            c = workflowCharacter;
        wordCharacter.push_back(c ? characterIndex(*c) : -1);
    }
    const QList<MusicQuery::Term> terms = MusicQuery::parse(q).terms;
    struct Kept {
        double score;
        quint32 index;
    };
    std::array<Kept, maxResults> top{};
    int count = 0;
    auto better = [this](const Kept &a, const Kept &b) {
        if (a.score != b.score)
            return a.score > b.score;
        const int c = compareCodePoints(orderName(a.index), orderName(b.index));
        if (c != 0)
            return c < 0;
        return a.index < b.index;
    };

    const size_t n = entries.size();
    for (size_t i = 0; i < n; ++i) {
        if (token && token->isCancelled())
            return {};
        const Entry &e = entries[i];
        double score = 0;
        if ((queryBits & ~e.nameBits) == 0 && name(e).contains(qv))
            score += kWholeQueryInName;
        if ((queryBits & ~e.tagsBits) == 0 && tags(e).contains(qv))
            score += kWholeQueryInTags;
        const quint64 bothBits = e.nameBits | e.tagsBits;
        std::optional<std::array<double, kCharacterCount>> scores; // worked out once, when a word asks
        for (qsizetype w = 0; w < words.size(); ++w) {
            if ((wordBits[size_t(w)] & ~bothBits) == 0 && nameAndTags(e).contains(QStringView(words.at(w))))
                score += kWordFound;
            const int c = wordCharacter[size_t(w)];
            if (c >= 0 && e.features) {
                if (!scores)
                    scores = characterScores(*e.features);
                score += (*scores)[size_t(c)];
            }
        }
        if (!terms.isEmpty() && e.features && e.features->music)
            for (const MusicQuery::Term &t : terms)
                score += MusicQuery::match(t, &*e.features->music) * (t.type == MusicQuery::Term::Type::Tempo ? kTempoMet
                                                          : t.type == MusicQuery::Term::Type::Kind ? kKindMet
                                                                                                     : kKeyMet);
        if (!(score > 0))
            continue;
        const Kept k{score, quint32(i)};
        if (count == maxResults && !better(k, top[maxResults - 1]))
            continue;
        int pos = count < maxResults ? count++ : maxResults - 1;
        while (pos > 0 && better(k, top[pos - 1])) {
            top[pos] = top[pos - 1];
            --pos;
        }
        top[pos] = k;
    }

    QList<SearchHit> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i)
        out.append({sounds.at(top[i].index), top[i].score});
    return out;
}

SearchSnapshot::SearchSnapshot() : d(std::make_shared<Data>()) {}

SearchSnapshot::SearchSnapshot(const QList<SearchCandidate> &candidates) : d(std::make_shared<Data>())
{
    d->sounds.reserve(candidates.size());
    d->ownFeatures.reserve(size_t(candidates.size()));
    for (const SearchCandidate &c : candidates) {
        d->sounds.append(c.sound);
        d->ownFeatures.push_back(c.features);
    }
}

SearchSnapshot::SearchSnapshot(QList<Sound> sounds, SoundCatalogue::Positions positions, SoundCatalogue::PendingFeatures pending)
    : d(std::make_shared<Data>())
{
    d->sounds = std::move(sounds);
    d->positions = std::move(positions);
    d->pending = std::move(pending);
}

qsizetype SearchSnapshot::size() const { return d->sounds.size(); }

bool SearchSnapshot::prepare(const Jobs::CancelToken *token) const
{
    std::lock_guard lock(d->mutex);
    if (!d->prepared)
        d->prepared = d->build(token);
    return d->prepared;
}

QList<SearchHit> SearchSnapshot::rank(const QString &query, const QList<SoundWorkflow> &workflows,
                                      const Jobs::CancelToken *token) const
{
    if (query.toLower().trimmed().isEmpty()) {
        QList<SearchHit> out;
        const qsizetype n = std::min<qsizetype>(d->sounds.size(), maxResults);
        out.reserve(n);
        for (qsizetype i = 0; i < n; ++i)
            out.append({d->sounds.at(i), 0});
        return out;
    }
    if (!prepare(token))
        return {};
    return d->rank(query, workflows, token);
}
