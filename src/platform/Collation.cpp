#include "platform/Collation.h"

#include <string>
#include <unicode/ucol.h>
#include <vector>
#include <QLocale>
#include "platform/Jobs.h"
#include <algorithm>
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

    int compare(const QString &a, const QString &b) const
    {
        if (!m_collator)
            return a.compare(b, Qt::CaseInsensitive);
        const UCollationResult r = ucol_strcoll(m_collator, reinterpret_cast<const UChar *>(a.utf16()), int32_t(a.size()),
                                                reinterpret_cast<const UChar *>(b.utf16()), int32_t(b.size()));
        return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
    }

    std::string key(const QString &s) const
    {
        if (!m_collator)
            return s.toCaseFolded().toStdString();
        std::string out(size_t(s.size()) * 3 + 16, '\0');
        const auto *text = reinterpret_cast<const UChar *>(s.utf16());
        int32_t len = ucol_getSortKey(m_collator, text, int32_t(s.size()), reinterpret_cast<uint8_t *>(out.data()), int32_t(out.size()));
        if (size_t(len) > out.size()) {
            out.resize(size_t(len));
            len = ucol_getSortKey(m_collator, text, int32_t(s.size()), reinterpret_cast<uint8_t *>(out.data()), int32_t(out.size()));
        }
        out.resize(len > 0 ? size_t(len - 1) : 0); // without the terminating zero
        return out;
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
    return stableOrder(names.size(), [&](qsizetype i) { return names.at(i); });
}

QList<int> stableOrder(qsizetype n, const std::function<QString(qsizetype)> &nameAt)
{
    return stableOrder(n, nameAt, {});
}

QList<int> stableOrder(qsizetype n, const std::function<QString(qsizetype)> &nameAt,
                       const std::function<bool(int, int)> &tieBreak)
{
    // Keys are built in parallel (each thread has its own collator); the sort compares bytes.
    std::vector<std::string> keys(static_cast<size_t>(n));
    Jobs::parallelFor(n, 2048, [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i)
            keys[size_t(i)] = collator().key(nameAt(i));
    });
    const auto less = [&](int a, int b) {
        const int c = keys[size_t(a)].compare(keys[size_t(b)]);
        return c < 0 || (c == 0 && tieBreak && tieBreak(a, b));
    };
    QList<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Large lists: stable-sort runs in parallel, then merge neighbouring runs (merging keeps the
    // left run's elements first, so the whole stays stable).
    constexpr qsizetype kRun = 8192;
    if (n < 2 * kRun) {
        std::stable_sort(order.begin(), order.end(), less);
        return order;
    }
    const qsizetype runs = (n + kRun - 1) / kRun;
    Jobs::parallelFor(runs, 1, [&](qsizetype first, qsizetype last) {
        for (qsizetype r = first; r < last; ++r)
            std::stable_sort(order.begin() + r * kRun, order.begin() + std::min(n, (r + 1) * kRun), less);
    });
    for (qsizetype width = kRun; width < n; width *= 2) {
        const qsizetype pairs = (n - width + 2 * width - 1) / (2 * width); // pairs whose right run is not empty
        Jobs::parallelFor(pairs, 1, [&](qsizetype first, qsizetype last) {
            for (qsizetype p = first; p < last; ++p) {
                const qsizetype b = p * 2 * width;
                std::inplace_merge(order.begin() + b, order.begin() + b + width, order.begin() + std::min(n, b + 2 * width), less);
            }
        });
    }
    return order;
}

QString fold(const QString &s)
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
        return s.toCaseFolded();
    if (!hasUpper)
        return s;
    QString out(n, Qt::Uninitialized);
    QChar *o = out.data();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i].unicode();
        o[i] = QChar(char16_t((u >= 'A' && u <= 'Z') ? u + 32 : u));
    }
    return out;
}

bool containsCaseInsensitive(const QString &haystack, const QString &needle)
{
    return haystack.contains(needle, Qt::CaseInsensitive);
}

} // namespace Collation
