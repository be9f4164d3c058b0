#include "library/SoundFilter.h"

#include "audio/AudioComparison.h"
#include "library/MusicQuery.h"
#include "library/SimilarityIndex.h"
#include "library/SoundCatalogue.h"
#include "platform/Collation.h"
#include <cmath>
#include <functional>
#include <limits>

namespace {

constexpr int kSearchDebounceMs = 120;
constexpr qsizetype kLargestDirectFilter = 1999;
const QChar kFieldSeparator = QChar(u'\0');

} // namespace

QString SoundFilter::filterText(const Sound &s)
{
    qsizetype length = s.path.size();
    for (const QString &t : s.tags)
        length += 1 + t.size();
    // Joined into one allocation, which folding then reuses where the text is ASCII.
    QString text;
    text.reserve(length);
    text += s.path;
    for (const QString &t : s.tags) {
        text += kFieldSeparator;
        text += t;
    }
    return Collation::fold(std::move(text));
}

namespace {

bool passesFolderAndFavorites(const Sound &s, const QString &folderPrefix, bool favorites)
{
    if (favorites && !s.favorite)
        return false;
    if (!folderPrefix.isEmpty() && !s.path.startsWith(folderPrefix))
        return false;
    return true;
}

// The musical reading of a query: every musical term met by the sample's measured traits (or
// named in its path or tags), and every other word in its path or tags. Queries without
// musical terms take only the plain rule.
struct MusicFilter {
    MusicQuery::Parsed parsed;
    QStringList foldedWords;

    explicit MusicFilter(const QString &query) : parsed(MusicQuery::parse(query))
    {
        for (const QString &w : std::as_const(parsed.words))
            foldedWords << Collation::fold(w);
        for (MusicQuery::Term &t : parsed.terms)
            t.text = Collation::fold(t.text);
    }
    bool active() const { return !parsed.terms.isEmpty(); }

    bool passes(const Sound &s, QStringView folded) const
    {
        const SoundMusic *music = s.features && s.features->music ? &*s.features->music : nullptr;
        for (const MusicQuery::Term &t : parsed.terms)
            if (!(MusicQuery::match(t, music) > 0) && !MusicQuery::textHasTerm(folded, t))
                return false;
        for (const QString &w : foldedWords)
            if (!folded.contains(w))
                return false;
        return true;
    }
};

} // namespace

// Equal to the plain filter because the separator cannot occur in a query (such queries take
// the plain path instead).
QList<Sound> SoundFilter::filter(const QList<Sound> &sounds, const FoldedTexts &folded,
                                  const QString &query, const QString &folder, bool favorites)
{
    if (query.contains(kFieldSeparator) || folded.size() != sounds.size())
        return filter(sounds, query, folder, favorites);
    if (query.isEmpty() && folder.isEmpty() && !favorites)
        return sounds; // everything passes; share the list
    const QString prefix = folder.isEmpty() ? QString() : folder + QLatin1Char('/');
    const FoldedTexts::Matcher matcher(Collation::fold(query)); // built once, not once per record
    const MusicFilter music(query);
    QVarLengthArray<char16_t, 512> scratch;
    QList<Sound> out;
    for (qsizetype i = 0; i < sounds.size(); ++i) {
        const Sound &s = sounds.at(i);
        if (!passesFolderAndFavorites(s, prefix, favorites))
            continue;
        if (!matcher.isEmpty() && !matcher.foundIn(folded, i) && !(music.active() && music.passes(s, folded.view(i, scratch))))
            continue;
        out.append(s);
    }
    return out;
}

QList<Sound> SoundFilter::filter(const QList<Sound> &sounds, const QString &query,
                                  const QString &folder, bool favorites)
{
    const QString prefix = folder.isEmpty() ? QString() : folder + QLatin1Char('/');
    const MusicFilter music(query);
    QList<Sound> out;
    for (const Sound &s : sounds) {
        if (!passesFolderAndFavorites(s, prefix, favorites))
            continue;
        if (!query.isEmpty()) {
            bool hit = Collation::containsCaseInsensitive(s.path, query);
            for (qsizetype t = 0; !hit && t < s.tags.size(); ++t)
                hit = Collation::containsCaseInsensitive(s.tags.at(t), query);
            if (!hit && music.active())
                hit = music.passes(s, filterText(s));
            if (!hit)
                continue;
        }
        out.append(s);
    }
    return out;
}

const QStringList &SoundFilter::sortOrders()
{
    static const QStringList names{QStringLiteral("name"), QStringLiteral("duration"), QStringLiteral("bpm"),
                                   QStringLiteral("key"), QStringLiteral("added")};
    return names;
}

QList<Sound> SoundFilter::ordered(QList<Sound> sounds, const QString &order)
{
    // One number per record, so the sort compares doubles; a missing value is NaN.
    std::function<double(const Sound &)> value;
    constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
    if (order == QLatin1String("duration"))
        value = [](const Sound &s) { return s.features ? s.features->duration : kMissing; };
    else if (order == QLatin1String("bpm"))
        value = [](const Sound &s) {
            return s.features && s.features->music && s.features->music->bpm ? *s.features->music->bpm : kMissing;
        };
    else if (order == QLatin1String("key"))
        // C, C minor, C#, C# minor, … : by tonic, major first.
        value = [](const Sound &s) {
            if (!s.features || !s.features->music || !s.features->music->key)
                return kMissing;
            const int k = *s.features->music->key;
            return double((k % 12) * 2 + (k >= 12));
        };
    else if (order == QLatin1String("added"))
        value = [](const Sound &s) { return s.added ? -double(*s.added) : kMissing; };
    else
        return sounds;
    QList<std::pair<double, qsizetype>> keys;
    keys.reserve(sounds.size());
    for (qsizetype i = 0; i < sounds.size(); ++i)
        keys.append({value(sounds.at(i)), i});
    std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) {
        if (std::isnan(a.first) || std::isnan(b.first))
            return !std::isnan(a.first) && std::isnan(b.first);
        return a.first < b.first;
    });
    QList<Sound> out;
    out.reserve(sounds.size());
    for (const auto &k : std::as_const(keys))
        out.append(sounds.at(k.second));
    return out;
}

FoldedTexts SoundFilter::foldedTexts(const QList<Sound> &sorted)
{
    return FoldedTexts(sorted.size(), [&sorted](qsizetype i) { return filterText(sorted.at(i)); });
}

SoundFilter::SoundFilter(const SoundCatalogue *catalogue, SimilarityIndex *similarity, QObject *parent)
    : QObject(parent), m_catalogue(catalogue), m_similarity(similarity), m_model(new SoundListModel(this))
{
    m_pause.setSingleShot(true);
    m_pause.setInterval(kSearchDebounceMs);
    connect(&m_pause, &QTimer::timeout, this, &SoundFilter::update);
    connect(m_similarity, &SimilarityIndex::revisionChanged, this, [this] {
        if (!m_similarTo.isEmpty() || m_duplicatesOnly)
            update();
    });
}

SoundFilter::~SoundFilter()
{
    m_work.cancel();
    m_duplicatesWork.cancel();
}

void SoundFilter::setSearch(const QString &s)
{
    m_search = s;
    m_pause.start();
}

bool SoundFilter::setSortOrder(const QString &order)
{
    const QString next = sortOrders().contains(order) ? order : QStringLiteral("name");
    if (next == m_sortOrder)
        return false;
    m_sortOrder = next;
    m_pause.stop();
    return true;
}

void SoundFilter::setSimilarTo(const QString &path)
{
    m_similarTo = path;
    if (path.isEmpty())
        return;
    m_duplicatesOnly = false;
    if (!m_similarity->contains(path))
        m_similarity->fingerprintNow(path);
}

void SoundFilter::setDuplicatesOnly(bool on)
{
    m_duplicatesOnly = on;
    if (on)
        m_similarTo.clear();
}

void SoundFilter::update()
{
    m_work.cancel();
    if (showSimilarOrDuplicates())
        return;
    const QString query = m_search.trimmed();
    const QString folder = m_folderFilter;
    const bool favorites = m_favoritesOnly;
    const QList<Sound> records = m_catalogue->sorted();
    const FoldedTexts folded = m_catalogue->sortedFolded();
    const QString order = m_sortOrder;
    if (records.size() <= kLargestDirectFilter) {
        setVisible(ordered(filter(records, folded, query, folder, favorites), order));
        return;
    }
    // How the list's rows move is worked out with the result, against the rows shown now: on a
    // large library that walk is most of the cost of showing the result.
    const QList<Sound> shown = m_model->rows();
    m_work = Jobs::run<SoundListModel::Plan>(
        Jobs::Priority::UserInitiated, this,
        [records, folded, query, folder, favorites, order, shown](const Jobs::CancelToken &) {
            return SoundListModel::plan(shown, ordered(filter(records, folded, query, folder, favorites), order));
        },
        [this](SoundListModel::Plan result) { setVisible(std::move(result)); });
}

bool SoundFilter::showSimilarOrDuplicates()
{
    m_duplicatesWork.cancel();
    if (!m_similarTo.isEmpty()) {
        QList<Sound> out;
        for (const QString &p : m_similarity->nearest(m_similarTo, kSimilarCount + 1)) {
            const Sound *s = m_catalogue->find(p);
            if (s && out.size() < kSimilarCount)
                out.append(*s);
        }
        setVisible(out);
        return true;
    }
    if (!m_duplicatesOnly)
        return false;
    const FingerprintMap entries = m_similarity->entries();
    const QList<Sound> sorted = m_catalogue->sorted();
    const SoundCatalogue::Positions positions = m_catalogue->positions();
    m_duplicatesWork = Jobs::run<QList<Sound>>(
        Jobs::Priority::UserInitiated, this,
        [entries, sorted, positions](const Jobs::CancelToken &) {
            // Only files still in the library count; a group needs two of them.
            FingerprintMap present;
            for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
                if (positions.contains(it.key()))
                    present.insert(it.key(), it.value());
            QList<Sound> out;
            for (const QStringList &group : FingerprintSpace::findDuplicates(present, AudioComparison::sameAudio))
                for (const QString &p : group)
                    out.append(sorted.at(positions.value(p)));
            return out;
        },
        [this](QList<Sound> result) { setVisible(result); });
    return true;
}

void SoundFilter::setVisible(const QList<Sound> &v)
{
    m_visible = v;
    m_model->update(m_visible);
    emit visibleChanged();
}

void SoundFilter::setVisible(SoundListModel::Plan plan)
{
    m_visible = plan.next;
    m_model->update(std::move(plan));
    emit visibleChanged();
}
