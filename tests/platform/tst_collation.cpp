// The order names are listed in: the ordering of many names, whether they arrive in order, nearly
// in order (a scan's order by file name with the extension), or in none, is the stable sort by
// the localized comparison, ties broken as the caller asks.

#include <QRandomGenerator>
#include <QTest>
#include <algorithm>
#include <functional>
#include <numeric>

#include "platform/Collation.h"

namespace {

using TieBreak = std::function<bool(int, int)>;

QList<int> reference(const QStringList &names, const TieBreak &tieBreak)
{
    QList<int> order(names.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const int c = Collation::compare(names.at(a), names.at(b));
        return c < 0 || (c == 0 && tieBreak && tieBreak(a, b));
    });
    return order;
}

QStringList permuted(const QStringList &names, const QList<int> &order)
{
    QStringList out;
    out.reserve(order.size());
    for (int i : order)
        out.append(names.at(i));
    return out;
}

// Sample names as a library has them: kinds and numbers, names repeated in other folders, a name
// that is the beginning of others ("Kick" and "Kick 12"), case and accents.
QStringList sampleNames(int count, unsigned seed)
{
    static const char *const kinds[] = {"Kick", "snare", "Hat", "Clap", "Pad", "Échelle", "Bass", "FX"};
    QRandomGenerator rng(seed);
    QStringList out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString kind = QString::fromUtf8(kinds[rng.bounded(8)]);
        switch (rng.bounded(4)) {
        case 0: out.append(kind); break;
        case 1: out.append(QStringLiteral("%1 %2").arg(kind).arg(rng.bounded(3000))); break;
        case 2: out.append(QStringLiteral("%1 %2 %3").arg(kind).arg(rng.bounded(40)).arg(kind.toUpper())); break;
        default: out.append(QStringLiteral("%1-%2").arg(kind.toLower()).arg(rng.bounded(500))); break;
        }
    }
    return out;
}

} // namespace

class CollationTest : public QObject {
    Q_OBJECT

private slots:
    void stableOrderOfManyNames_data()
    {
        QTest::addColumn<QString>("arrangement");
        QTest::addColumn<bool>("withTieBreak");
        for (const char *arrangement : {"in order", "scan order", "one far back", "shuffled", "reversed", "all equal"}) {
            QTest::addRow("%s", arrangement) << QString::fromLatin1(arrangement) << false;
            QTest::addRow("%s, ties reversed", arrangement) << QString::fromLatin1(arrangement) << true;
        }
    }

    // 40 000 names: more than one range of the parallel passes, so moves cross their boundaries.
    void stableOrderOfManyNames()
    {
        QFETCH(QString, arrangement);
        QFETCH(bool, withTieBreak);
        constexpr int kCount = 40000;
        QStringList names = sampleNames(kCount, 7);
        if (arrangement == QLatin1String("in order")) {
            names = permuted(names, reference(names, {}));
        } else if (arrangement == QLatin1String("scan order")) {
            // Ordered with an extension, listed without it: "Kick 12.wav" comes before "Kick.wav".
            QStringList files;
            for (const QString &n : names)
                files.append(n + QStringLiteral(".wav"));
            names = permuted(names, reference(files, {}));
        } else if (arrangement == QLatin1String("one far back")) {
            names = permuted(names, reference(names, {}));
            names.append(names.takeFirst()); // the first name, 39 999 places out
        } else if (arrangement == QLatin1String("shuffled")) {
            QList<int> order(kCount);
            std::iota(order.begin(), order.end(), 0);
            std::shuffle(order.begin(), order.end(), *QRandomGenerator::global());
            names = permuted(names, order);
        } else if (arrangement == QLatin1String("reversed")) {
            names = permuted(names, reference(names, {}));
            std::reverse(names.begin(), names.end());
        } else {
            names = QStringList(kCount, QStringLiteral("Kick"));
        }
        // Ties by position, backwards: equal names come out in the reverse of their order.
        const TieBreak tieBreak = withTieBreak ? TieBreak([](int a, int b) { return a > b; }) : TieBreak();
        const QList<int> expected = reference(names, tieBreak);
        const QList<int> order = Collation::stableOrder(names.size(), [&names](qsizetype i) { return QStringView(names.at(i)); }, tieBreak);
        QCOMPARE(order.size(), expected.size());
        for (qsizetype k = 0; k < order.size(); ++k)
            QVERIFY2(order.at(k) == expected.at(k),
                     qPrintable(QStringLiteral("at %1: %2 (%3) where %4 (%5) belongs")
                                    .arg(k).arg(order.at(k)).arg(names.value(order.at(k))).arg(expected.at(k)).arg(names.at(expected.at(k)))));
    }

    void fewNames()
    {
        QCOMPARE(Collation::stableOrder(QStringList{}), QList<int>{});
        QCOMPARE(Collation::stableOrder(QStringList{QStringLiteral("a")}), QList<int>{0});
        // Case is ignored, digits count by value; equal names keep their order.
        const QStringList names{QStringLiteral("kick 10"), QStringLiteral("Kick 9"), QStringLiteral("KICK 10"), QStringLiteral("Kick")};
        QCOMPARE(Collation::stableOrder(names), (QList<int>{3, 1, 0, 2}));
    }
};

QTEST_GUILESS_MAIN(CollationTest)
#include "tst_collation.moc"
