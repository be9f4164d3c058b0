#include "platform/Collation.h"

#include <QCollator>
#include <QLocale>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <numeric>
#include <optional>

namespace Collation {

namespace {
QCollator makeCollator()
{
    // Qt compares plainly (no case folding, no numeric runs) under the C locale, which is what
    // minimal systems and CI run with; file browsers still list names naturally there.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator c{locale};
    c.setCaseSensitivity(Qt::CaseInsensitive);
    c.setNumericMode(true);
    c.setIgnorePunctuation(false);
    return c;
}

const QCollator &collator()
{
    // QCollator is not safe for concurrent use; each thread keeps its own.
    thread_local QCollator c = makeCollator();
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
    // Keys are built in parallel (each thread has its own collator); the sort then compares keys.
    std::vector<std::optional<QCollatorSortKey>> keys(static_cast<size_t>(n));
    QList<int> idx(n);
    std::iota(idx.begin(), idx.end(), 0);
    auto makeKey = [&](int i) { keys[size_t(i)].emplace(collator().sortKey(nameAt(i))); };
    if (n >= 4096)
        QtConcurrent::blockingMap(idx, makeKey);
    else
        for (int i : idx)
            makeKey(i);
    const auto less = [&](int a, int b) {
        const int c = keys[size_t(a)]->compare(*keys[size_t(b)]);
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
    QList<qsizetype> starts;
    for (qsizetype b = 0; b < n; b += kRun)
        starts.append(b);
    QtConcurrent::blockingMap(starts, [&](qsizetype b) {
        std::stable_sort(order.begin() + b, order.begin() + std::min(n, b + kRun), less);
    });
    for (qsizetype width = kRun; width < n; width *= 2) {
        QList<qsizetype> pairs;
        for (qsizetype b = 0; b + width < n; b += 2 * width)
            pairs.append(b);
        QtConcurrent::blockingMap(pairs, [&](qsizetype b) {
            std::inplace_merge(order.begin() + b, order.begin() + b + width,
                               order.begin() + std::min(n, b + 2 * width), less);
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
