#include "platform/Collation.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <numeric>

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
    const qsizetype n = names.size();
    std::vector<QCollatorSortKey> keys;
    keys.reserve(n);
    const QCollator &c = collator();
    for (const QString &s : names)
        keys.push_back(c.sortKey(s));
    QList<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[a].compare(keys[b]) < 0; });
    return order;
}

QString fold(const QString &s)
{
    return s.toCaseFolded();
}

bool containsCaseInsensitive(const QString &haystack, const QString &needle)
{
    return haystack.contains(needle, Qt::CaseInsensitive);
}

} // namespace Collation
