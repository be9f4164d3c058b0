// Descriptive search over 100 000 candidates, pinned to one core: milliseconds per query on a
// prepared snapshot for one-word, three-word, keyword, workflow and empty queries, the one-time
// preparation, and the plain overload that prepares on every call. The budget is the pause
// between two keystrokes, 10 ms per query.

#include <QCoreApplication>
#include <cstdio>
#include <sched.h>

#include "BenchSupport.h"
#include "LibraryFixture.h"
#include "library/SearchSnapshot.h"
#include "library/SoundLibrary.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;

    // sched_getcpu() names the core this thread is on now, and pid 0 makes sched_setaffinity act
    // on the calling thread. If the call fails, the benchmark still runs and the header line
    // reports "not pinned".
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    const bool pinned = sched_setaffinity(0, sizeof(one), &one) == 0;

    const QList<Sound> sounds = LibraryFixture::sounds(count);
    QList<SearchCandidate> candidates;
    candidates.reserve(sounds.size());
    for (const Sound &s : sounds)
        candidates.append({s, s.features});
    const QList<SoundWorkflow> workflows{SoundWorkflow(QStringLiteral("Film Hits"), SoundCharacter::Cinematic),
                                         SoundWorkflow(QStringLiteral("My Risers"), SoundCharacter::Bright)};
    std::printf("search benchmark: %d candidates, %s\n", count, pinned ? "pinned to one core" : "not pinned");

    // Each run builds its own snapshot, so the figure covers construction as well as prepare().
    const double prepare = Bench::medianMs(5, [&] {
        SearchSnapshot s(candidates);
        s.prepare();
    });
    Bench::row(QStringLiteral("prepare snapshot (once per open/refresh)"), prepare, QString(), -1);

    // Built and prepared outside the timed lambda, so the query figures below hold the search
    // itself and not the preparation measured above.
    const SearchSnapshot snapshot(candidates);
    snapshot.prepare();
    struct Query {
        const char *label;
        QString text;
    };
    const Query queries[] = {
        {"one word \"kick\"", QStringLiteral("kick")},
        {"one letter \"a\" (nearly every record hits)", QStringLiteral("a")},
        {"keyword \"deep\"", QStringLiteral("deep")},
        {"three words \"dark ambient pad\"", QStringLiteral("dark ambient pad")},
        {"workflow \"my risers\"", QStringLiteral("my risers")},
        {"empty query", QString()},
    };
    double worst = 0;
    for (const Query &q : queries) {
        qsizetype hits = 0;
        // hits keeps the result count of the last run and goes into the row label; the snapshot
        // and text are the same in each of the runs, and the median of 21 damps single outliers.
        const double ms = Bench::medianMs(21, [&] { hits = SoundLibrary::searchSounds(snapshot, q.text, workflows).size(); });
        worst = std::max(worst, ms);
        Bench::row(QStringLiteral("query, %1 (%2 results)").arg(QString::fromUtf8(q.label)).arg(hits), ms, QString(), -1);
    }
    // The same word as the first query, but passed with the raw candidates, so the distance
    // between the two rows shows what preparing per call costs. This figure stays out of worst,
    // which covers the prepared queries.
    const double plain = Bench::medianMs(5, [&] { SoundLibrary::searchSounds(candidates, QStringLiteral("kick"), workflows); });
    Bench::row(QStringLiteral("plain overload, \"kick\" (prepares each call)"), plain, QString(), -1);
    std::printf("slowest prepared query %.2f ms against a 10 ms budget: %s\n", worst, worst < 10 ? "within" : "OVER");
    return 0;
}
