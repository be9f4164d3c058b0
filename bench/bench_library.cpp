// The library store with 100 000 records: creating it from the document (read, decode, index,
// sort, first filter), saving, a filter pass, and peak memory — next to Python's bare json.load
// (the system interpreter, /usr/bin/python3, not whatever python3 a PATH shim starts; its
// start-up is measured apart and reported beside it) and simdjson's bare parse of the same file.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QFile>
#include <cstdio>
#include <cstring>
#include <QProcess>
#include <simdjson.h>

#include "BenchSupport.h"
#include "LibraryFixture.h"
#include "library/LibraryScanner.h"
#include "library/SoundFilter.h"
#include "library/SoundLibrary.h"
#include "platform/Jobs.h"

// Times the store's main operations on a generated document in a temporary folder and prints each
// figure as a table row, beside a peer where there is one. A first argument sets the record count,
// while `--memory` with a document path turns the program into the child process that the parent
// starts near its end. The order matters: both documents are written before any timing, and one
// store, loaded after the creation runs, then serves the saving and filter measurements, so each
// step starts from the filter state the previous one left.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--memory") == 0) {
        // A fresh process that only holds the store: its peak is the application's footprint.
        SoundLibrary lib(QString::fromLocal8Bit(argv[2]));
        // Results arrive through the event loop, so it has to turn here. The second condition ends
        // the wait for an empty document, whose visible count would stay 0.
        while (lib.visibleCount() == 0 && lib.soundCount() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QFile statm(QStringLiteral("/proc/self/statm"));
        statm.open(QIODevice::ReadOnly);
        // The second field of statm is the resident size in pages, taken here as 4096 bytes each:
        // 25600 pages give 100 MiB. Unlike the peak, this figure can fall again once loading
        // buffers are released.
        const double current = statm.readAll().split(' ').value(1).toDouble() * 4096 / 1048576.0;
        // The parent pastes this output into its own last line, so nothing else may go to standard
        // output in this mode.
        std::printf("%.1f (%.1f after loading)\n", Bench::peakRssMiB(), current);
        return 0;
    }
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir dir;
    const QString doc = dir.filePath(QStringLiteral("library.json"));
    if (!LibraryFixture::writeDocument(doc, LibraryFixture::sounds(count))) {
        std::fprintf(stderr, "could not write the fixture\n");
        return 1;
    }
    std::printf("library benchmark: %d records, document %.1f MB\n", count, double(QFile(doc).size()) / 1e6);

    auto waitVisible = [](SoundLibrary &lib) {
        while (lib.visibleCount() == 0 && lib.soundCount() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    };
    // The store is local to the timed function, so its destruction counts towards the figure too.
    const double create = Bench::medianMs(3, [&] {
        SoundLibrary lib(doc);
        waitVisible(lib);
    });
    // The same records as a scan leaves them in a saved library: in the order of their file names.
    const QString scannedDoc = dir.filePath(QStringLiteral("scanned.json"));
    {
        const QList<Sound> records = LibraryFixture::sounds(count);
        QStringList paths;
        // Maps each path back to its record, because the sort handles paths alone. If a path
        // occurred twice, the later record would stand for both.
        QHash<QString, qsizetype> at;
        for (qsizetype i = 0; i < records.size(); ++i) {
            paths.append(records.at(i).path);
            at.insert(records.at(i).path, i);
        }
        QList<Sound> scanned;
        for (const QString &p : LibraryScanner::sortedByFileName(paths))
            scanned.append(records.at(at.value(p)));
        if (!LibraryFixture::writeDocument(scannedDoc, scanned)) {
            std::fprintf(stderr, "could not write the fixture\n");
            return 1;
        }
    }
    const double createScanned = Bench::medianMs(3, [&] {
        SoundLibrary lib(scannedDoc);
        waitVisible(lib);
    });
    const QString python3 = QStringLiteral("/usr/bin/python3");
    // An interpreter that does nothing gives the cost to subtract below: 520 ms for a whole load
    // with 20 ms of start-up leaves 500 ms for the load.
    const double pythonStart = Bench::commandMedianMs(5, python3, {QStringLiteral("-c"), QStringLiteral("pass")});
    const double python = Bench::commandMedianMs(5, python3,
        {QStringLiteral("-c"), QStringLiteral("import json; json.load(open('%1'))").arg(doc)});
    const double pythonScanned = Bench::commandMedianMs(5, python3,
        {QStringLiteral("-c"), QStringLiteral("import json; json.load(open('%1'))").arg(scannedDoc)});
    // json.load timed inside the interpreter: no start-up in it at all.
    double pythonInside = -1;
    {
        QProcess p;
        // Five loads are timed in one interpreter, opening the file included. After sorting, index
        // 2 is the median, and the factor 1000 turns seconds into milliseconds.
        p.start(python3, {QStringLiteral("-c"), QStringLiteral("import json, time\nbest = []\nfor _ in range(5):\n"
                                                              "    t = time.perf_counter(); json.load(open('%1')); best.append(time.perf_counter() - t)\n"
                                                              "best.sort(); print(best[2] * 1000)").arg(doc)});
        if (p.waitForFinished(600000) && p.exitCode() == 0)
            pythonInside = p.readAllStandardOutput().trimmed().toDouble();
    }
    // The parser is shared by the runs, so buffers it has grown can be reused. The file is read
    // before the clock starts, which leaves disk access out of this figure, whereas store creation
    // includes it.
    simdjson::dom::parser parser;
    QFile f(doc);
    f.open(QIODevice::ReadOnly);
    const QByteArray bytes = f.readAll();
    const double simd = Bench::medianMs(5, [&] {
        simdjson::dom::element root;
        if (parser.parse(bytes.constData(), size_t(bytes.size())).get(root) != simdjson::SUCCESS)
            std::fprintf(stderr, "simdjson could not parse the document\n");
    });
    std::printf("/usr/bin/python3 start-up (python3 -c pass): %.1f ms\n", pythonStart);
    Bench::row(QStringLiteral("store creation (read..first filter)"), create, QStringLiteral("python3 json.load (whole process)"), python);
    Bench::row(QStringLiteral("store creation (read..first filter)"), create, QStringLiteral("python3 json.load minus start-up"), python - pythonStart);
    Bench::row(QStringLiteral("store creation (read..first filter)"), create, QStringLiteral("json.load timed in python3"), pythonInside);
    Bench::row(QStringLiteral("store creation (read..first filter)"), create, QStringLiteral("simdjson bare parse (floor)"), simd);
    Bench::row(QStringLiteral("the same, records in scan order"), createScanned, QStringLiteral("json.load of it minus start-up"),
               pythonScanned - pythonStart);

    SoundLibrary lib(doc);
    waitVisible(lib);

    // Saving: the main-thread part (snapshot + queueing) and the whole job until reported.
    QElapsedTimer t;
    double mainPart = 0, whole = 0;
    for (int i = 0; i < 3; ++i) {
        // The spy must exist before save() is called, so that the finishing signal cannot be
        // missed.
        QSignalSpy spy(&lib, &SoundLibrary::saveFinished);
        t.start();
        lib.save();
        // Read as soon as save() returns, without restarting the clock. The whole time below
        // therefore contains this part, and both variables end up with the third round's values,
        // not a median.
        mainPart = double(t.nsecsElapsed()) / 1e6;
        spy.wait(30000);
        whole = double(t.nsecsElapsed()) / 1e6;
    }
    // An empty peer name and -1 mark a row that has nothing to compare with.
    Bench::row(QStringLiteral("save: main-thread part"), mainPart, QString(), -1);
    Bench::row(QStringLiteral("save: encode + atomic write"), whole, QString(), -1);

    // A filter pass over all records, on one core, as the store runs it and as the pure function.
    const QList<Sound> sorted = lib.catalogue().sorted();
    const double pure = Bench::medianMs(5, [&] {
        // The volatile result keeps the compiler from dropping the filter call as unused.
        volatile auto n = SoundFilter::filter(sorted, QStringLiteral("kick"), QString(), false).size();
        (void)n;
    });
    // Prepared once outside the timing, so the next two figures cover matching alone. The texts
    // belong to this list in this order and must be rebuilt if it changes.
    const FoldedTexts texts = SoundFilter::foldedTexts(sorted);
    const double prepared = Bench::medianMs(7, [&] {
        volatile auto n = SoundFilter::filter(sorted, texts, QStringLiteral("kick"), QString(), false).size();
        (void)n;
    });
    const double preparedFolder = Bench::medianMs(7, [&] {
        volatile auto n = SoundFilter::filter(sorted, texts, QStringLiteral("dark"), QStringLiteral("/home/producer/Samples/Lo-Fi Keys Vol 2"), true).size();
        (void)n;
    });
    // Flipping the switch makes each run a real change. With the warm-up there are six flips, an
    // even number, so the favourites filter ends as it began. The wait ends at the signal, or
    // after 5 s without one.
    double storePass = Bench::medianMs(5, [&] {
        QSignalSpy spy(&lib, &SoundLibrary::visibleChanged);
        lib.setFavoritesOnly(!lib.favoritesOnly());
        spy.wait(5000);
    });
    lib.setSearch(QStringLiteral("kick"));
    // Keeps the pass started by the new search out of the next measurement. It relies on all
    // records being visible beforehand and on the search matching fewer than all of them, since
    // only a changed count ends the loop.
    while (lib.visibleCount() == count)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double storeQuery = Bench::medianMs(5, [&] {
        QSignalSpy spy(&lib, &SoundLibrary::visibleChanged);
        // Alternates between the folder and no folder while the search stays in force, so half the
        // runs narrow the list and half widen it again.
        lib.setFolderFilter(lib.folderFilter().isEmpty() ? QStringLiteral("/home/producer/Samples") : QString());
        spy.wait(5000);
    });
    Bench::row(QStringLiteral("filter(\"kick\") pure function, unprepared"), pure, QString(), -1);
    Bench::row(QStringLiteral("filter pass \"kick\" (store's, one core)"), prepared, QString(), -1);
    Bench::row(QStringLiteral("filter pass \"dark\"+folder+favs (one core)"), preparedFolder, QString(), -1);
    Bench::row(QStringLiteral("store re-filter, favourites toggle"), storePass, QString(), -1);
    Bench::row(QStringLiteral("store re-filter, \"kick\" + folder"), storeQuery, QString(), -1);
    QProcess child;
    // A peak never goes down, and this process has already held several stores, record lists and
    // the parsed document. A new process running the same program shows what one store needs.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--memory"), doc});
    child.waitForFinished(60000);
    std::printf("peak resident memory, a process holding the store of %d records: %s MiB\n", count,
                child.readAllStandardOutput().trimmed().constData());
    // Lets queued saves finish while the store and the temporary folder still exist, as both are
    // destroyed on return.
    Jobs::saveQueue()->waitForDone();
    return 0;
}
