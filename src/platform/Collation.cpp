#include "platform/Collation.h"

#include <string>
#include <string_view>
#include <unicode/ucol.h>
#include <vector>
#include <QLocale>
#include "platform/Jobs.h"
#include <algorithm>
#include <atomic>
#include <numeric>
#include <optional>

namespace Collation {

namespace {

// ICU directly rather than QCollator: QCollatorSortKey hides its bytes, and comparing through it
// made sorting 100 000 names several times slower than building their keys.
class Collator {
public:
    Collator()
    {
        // Under the C locale (minimal systems, CI) file browsers still list names naturally.
        QLocale locale;
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        UErrorCode status = U_ZERO_ERROR;
        m_collator = ucol_open(locale.name().toLatin1().constData(), &status);
        if (U_FAILURE(status) || !m_collator) {
            status = U_ZERO_ERROR;
            m_collator = ucol_open("", &status);
        }
        if (!m_collator)
            return;
        status = U_ZERO_ERROR;
        // Secondary strength: letter case is ignored, accents still count.
        ucol_setStrength(m_collator, UCOL_SECONDARY);
        ucol_setAttribute(m_collator, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    }
    ~Collator()
    {
        if (m_collator)
            ucol_close(m_collator);
    }
    Collator(const Collator &) = delete;
    Collator &operator=(const Collator &) = delete;

    int compare(QStringView a, QStringView b) const
    {
        if (!m_collator)
            return a.compare(b, Qt::CaseInsensitive);
        const UCollationResult r = ucol_strcoll(m_collator, reinterpret_cast<const UChar *>(a.utf16()), int32_t(a.size()),
                                                reinterpret_cast<const UChar *>(b.utf16()), int32_t(b.size()));
        return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
    }

    // Appends the key of s to out, without the terminating zero.
    void appendKey(QStringView s, std::string &out) const
    {
        if (!m_collator) {
            out += s.toString().toCaseFolded().toStdString();
            return;
        }
        const size_t at = out.size();
        const auto *text = reinterpret_cast<const UChar *>(s.utf16());
        out.resize(at + size_t(s.size()) * 3 + 16);
        int32_t len = ucol_getSortKey(m_collator, text, int32_t(s.size()), reinterpret_cast<uint8_t *>(out.data() + at), int32_t(out.size() - at));
        if (size_t(len) > out.size() - at) {
            out.resize(at + size_t(len));
            len = ucol_getSortKey(m_collator, text, int32_t(s.size()), reinterpret_cast<uint8_t *>(out.data() + at), int32_t(out.size() - at));
        }
        out.resize(at + (len > 0 ? size_t(len - 1) : 0));
    }

private:
    UCollator *m_collator = nullptr;
};

const Collator &collator()
{
    // An ICU collator is not safe for concurrent use; each thread keeps its own.
    thread_local Collator c;
    return c;
}

} // namespace

int compare(const QString &a, const QString &b)
{
    return collator().compare(a, b);
}

QList<int> stableOrder(const QList<QString> &names)
{
    return stableOrder(names.size(), [&](qsizetype i) { return QStringView(names.at(i)); });
}

QList<int> stableOrder(qsizetype n, const std::function<QStringView(qsizetype)> &nameAt)
{
    return stableOrder(n, nameAt, {});
}

namespace {

// Moves each of order[from, end) back past the elements before it (down to order[lo]) that it
// belongs before, as insertion sort does. With stopInPlace it stops at the first element that
// stays where it is: past a sorted range's first element in place, all are. Returns the number of
// moves, or -1 once they would exceed budget (the list was not nearly in order) or abandon is set.
template<typename Less>
qsizetype insertBack(int *order, qsizetype lo, qsizetype from, qsizetype end, qsizetype budget,
                     bool stopInPlace, const Less &less, const std::atomic<bool> &abandon)
{
    qsizetype moves = 0;
    for (qsizetype i = from; i < end; ++i) {
        const int x = order[i];
        qsizetype j = i;
        while (j > lo && less(x, order[j - 1])) {
            if (++moves > budget)
                return -1;
            order[j] = order[j - 1];
            --j;
        }
        order[j] = x;
        if (stopInPlace && j == i)
            break;
        if ((i & 255) == 0 && abandon.load(std::memory_order_relaxed))
            return -1;
    }
    return moves;
}

} // namespace

QList<int> stableOrder(qsizetype n, const std::function<QStringView(qsizetype)> &nameAt,
                       const std::function<bool(int, int)> &tieBreak)
{
    QList<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    if (n < 2)
        return order;
    std::vector<QStringView> names(static_cast<size_t>(n));
    Jobs::parallelFor(n, 2048, [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i)
            names[size_t(i)] = nameAt(i);
    });

    // Lists mostly arrive in order or nearly so: a scan lists files by their names with the
    // extension, which puts a few names (one the beginning of another) elsewhere, and a saved
    // library keeps that order. Insertion sort puts such a list in order with about one
    // comparison a name, in parallel ranges and then across their boundaries; a list that needs
    // more moves than it has names is sorted by keys instead.
    {
        const auto less = [&](int a, int b) {
            const int c = collator().compare(names[size_t(a)], names[size_t(b)]);
            return c < 0 || (c == 0 && tieBreak && tieBreak(a, b));
        };
        const QList<std::pair<qsizetype, qsizetype>> parts = Jobs::ranges(n, 4096);
        std::atomic<bool> abandon{false};
        int *const o = order.data(); // detached here, before the ranges write to it
        Jobs::parallelFor(parts.size(), 1, [&](qsizetype first, qsizetype last) {
            for (qsizetype p = first; p < last && !abandon.load(std::memory_order_relaxed); ++p) {
                const auto [b, e] = parts.at(p);
                if (insertBack(o, b, b + 1, e, e - b, false, less, abandon) < 0)
                    abandon.store(true, std::memory_order_relaxed);
            }
        });
        qsizetype budget = n;
        for (qsizetype p = 1; p < parts.size() && !abandon.load(); ++p) {
            const auto [b, e] = parts.at(p);
            const qsizetype moves = insertBack(o, 0, b, e, budget, true, less, abandon);
            if (moves < 0)
                abandon.store(true);
            budget -= moves;
        }
        if (!abandon.load())
            return order;
        std::iota(order.begin(), order.end(), 0);
    }

    // Keys are built in parallel (each thread has its own collator) into one buffer a range;
    // the sort compares their first eight bytes as a number, then the rest as bytes.
    const QList<std::pair<qsizetype, qsizetype>> parts = Jobs::ranges(n, 2048);
    std::vector<std::string> buffers(size_t(parts.size()));
    std::vector<std::string_view> keys(static_cast<size_t>(n));
    std::vector<quint64> heads(static_cast<size_t>(n));
    Jobs::parallelFor(parts.size(), 1, [&](qsizetype first, qsizetype last) {
        for (qsizetype p = first; p < last; ++p) {
            const auto [b, e] = parts.at(p);
            std::string &buffer = buffers[size_t(p)];
            std::vector<size_t> ends;
            ends.reserve(size_t(e - b));
            for (qsizetype i = b; i < e; ++i) {
                collator().appendKey(names[size_t(i)], buffer);
                ends.push_back(buffer.size());
            }
            size_t start = 0;
            for (qsizetype i = b; i < e; ++i) {
                const std::string_view key(buffer.data() + start, ends[size_t(i - b)] - start);
                start += key.size();
                keys[size_t(i)] = key;
                // Zero bytes after a short key keep the order: a key holds none.
                quint64 head = 0;
                for (size_t k = 0; k < 8; ++k)
                    head = (head << 8) | (k < key.size() ? quint8(key[k]) : 0);
                heads[size_t(i)] = head;
            }
        }
    });
    const auto keyCompare = [&](int a, int b) {
        if (heads[size_t(a)] != heads[size_t(b)])
            return heads[size_t(a)] < heads[size_t(b)] ? -1 : 1;
        // Equal heads: both keys are equal and at most eight bytes long, or both longer.
        const std::string_view ka = keys[size_t(a)], kb = keys[size_t(b)];
        return ka.substr(std::min<size_t>(8, ka.size())).compare(kb.substr(std::min<size_t>(8, kb.size())));
    };
    const auto less = [&](int a, int b) {
        const int c = keyCompare(a, b);
        return c < 0 || (c == 0 && tieBreak && tieBreak(a, b));
    };
    if (parts.size() < 2) {
        std::stable_sort(order.begin(), order.end(), less);
        return order;
    }
    // Large lists: a sample sort. Splitters sampled from the keys cut the list into buckets;
    // each index goes to its bucket in list order, and the buckets are sorted in parallel. Equal
    // keys share a bucket, so ties are broken and kept stable within it.
    const qsizetype bucketCount = parts.size();
    constexpr qsizetype kOversample = 32;
    std::vector<int> sample;
    const qsizetype sampleSize = std::min(n, bucketCount * kOversample);
    sample.reserve(size_t(sampleSize));
    for (qsizetype k = 0; k < sampleSize; ++k)
        sample.push_back(int(k * n / sampleSize));
    const auto keyLess = [&](int a, int b) { return keyCompare(a, b) < 0; };
    std::sort(sample.begin(), sample.end(), keyLess);
    std::vector<int> splitters;
    for (qsizetype j = 1; j < bucketCount; ++j)
        splitters.push_back(sample[size_t(j * sampleSize / bucketCount)]);
    std::vector<quint16> bucketOf(static_cast<size_t>(n));
    std::vector<qsizetype> counts(size_t(parts.size() * bucketCount), 0); // [part][bucket]
    Jobs::parallelFor(parts.size(), 1, [&](qsizetype first, qsizetype last) {
        for (qsizetype p = first; p < last; ++p)
            for (qsizetype i = parts.at(p).first; i < parts.at(p).second; ++i) {
                const auto it = std::upper_bound(splitters.begin(), splitters.end(), int(i), keyLess);
                const auto bucket = quint16(it - splitters.begin());
                bucketOf[size_t(i)] = bucket;
                ++counts[size_t(p * bucketCount + bucket)];
            }
    });
    // Where each part's indices of each bucket start: buckets in order, parts in order within.
    std::vector<qsizetype> bucketStart(size_t(bucketCount + 1), 0);
    std::vector<qsizetype> at(counts.size());
    qsizetype total = 0;
    for (qsizetype bucket = 0; bucket < bucketCount; ++bucket) {
        bucketStart[size_t(bucket)] = total;
        for (qsizetype p = 0; p < parts.size(); ++p) {
            at[size_t(p * bucketCount + bucket)] = total;
            total += counts[size_t(p * bucketCount + bucket)];
        }
    }
    bucketStart[size_t(bucketCount)] = total;
    int *const out = order.data();
    Jobs::parallelFor(parts.size(), 1, [&](qsizetype first, qsizetype last) {
        for (qsizetype p = first; p < last; ++p)
            for (qsizetype i = parts.at(p).first; i < parts.at(p).second; ++i)
                out[at[size_t(p * bucketCount + bucketOf[size_t(i)])]++] = int(i);
    });
    Jobs::parallelFor(bucketCount, 1, [&](qsizetype first, qsizetype last) {
        for (qsizetype bucket = first; bucket < last; ++bucket)
            std::stable_sort(out + bucketStart[size_t(bucket)], out + bucketStart[size_t(bucket + 1)], less);
    });
    return order;
}

QString fold(QString s)
{
    // Most names are ASCII: fold those without the Unicode tables.
    const QChar *p = s.constData();
    const qsizetype n = s.size();
    bool ascii = true;
    bool hasUpper = false;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i].unicode();
        if (u >= 0x80) {
            ascii = false;
            break;
        }
        hasUpper |= (u >= 'A' && u <= 'Z');
    }
    if (!ascii)
        return std::move(s).toCaseFolded();
    if (!hasUpper)
        return s;
    QChar *o = s.data(); // copies only a string still shared
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = o[i].unicode();
        if (u >= 'A' && u <= 'Z')
            o[i] = QChar(char16_t(u + 32));
    }
    return s;
}

bool containsCaseInsensitive(const QString &haystack, const QString &needle)
{
    return haystack.contains(needle, Qt::CaseInsensitive);
}

} // namespace Collation
