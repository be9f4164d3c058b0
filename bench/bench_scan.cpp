// Scanning a tree of 100 000 files in 2 000 folders (80 % audio): scanPaths and the whole
// rescan until applied, next to `find ROOT -type f`; and the longest stall of the main thread
// while the rescan runs (a 1 ms timer's largest gap).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "BenchSupport.h"
#include "LibraryFixture.h"
#include "library/LibraryScanner.h"
#include "library/SoundLibrary.h"
#include "platform/Dialogs.h"
#include "platform/Jobs.h"

namespace {
class Chooser : public FolderChooser {
public:
    QStringList folders;
    std::optional<QStringList> chooseFolders() override { return folders; }
};
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Samples"));
    const int made = LibraryFixture::makeTree(root, files, 2000, 0.8);
    std::printf("scan benchmark: %d files in 2000 folders\n", made);

    int found = 0;
    const double scan = Bench::medianMs(5, [&] { found = int(LibraryScanner::scanPaths({root}).size()); });
    const double find = Bench::commandMedianMs(5, QStringLiteral("find"), {root, QStringLiteral("-type"), QStringLiteral("f")});
    std::printf("audio files found: %d\n", found);
    Bench::row(QStringLiteral("scanPaths (walk + filter + sort)"), scan, QStringLiteral("find ROOT -type f"), find);

    SoundLibrary lib(dir.filePath(QStringLiteral("library.json")));
    Chooser chooser;
    chooser.folders = {root};
    FolderChooser::setInstance(&chooser);
    lib.addFolder();
    while (lib.scanning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    double worstGap = 0;
    const double rescan = Bench::medianMs(3, [&] {
        QElapsedTimer gap;
        gap.start();
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            worstGap = std::max(worstGap, double(gap.nsecsElapsed()) / 1e6);
            gap.restart();
        });
        tick.start();
        lib.rescan();
        while (lib.scanning())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        tick.stop();
    });
    Bench::row(QStringLiteral("rescan until applied"), rescan, QStringLiteral("find ROOT -type f"), find);
    Bench::row(QStringLiteral("longest main-thread stall during rescan"), worstGap, QString(), -1);
    FolderChooser::setInstance(nullptr);
    Jobs::saveQueue()->waitForDone(); // the library's saves go into the temporary folder
    return 0;
}
