#pragma once
// Shared by the fuzz targets: writing the seed corpus when QUILLFEN_FUZZ_WRITE_SEEDS names a
// folder (run-fuzzer.sh does that before fuzzing), and a failure that libFuzzer reports as a crash.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdio>
#include <cstdlib>

namespace FuzzSupport {

inline void writeSeed(const QString &dir, const QString &name, const QByteArray &bytes)
{
    QFile f(dir + QLatin1Char('/') + name);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write seed %s\n", qPrintable(f.fileName()));
        std::exit(1);
    }
}

// Runs writeSeeds(dir) and ends the process when the seed folder is asked for.
template <typename F>
void seedModeIfAsked(F writeSeeds)
{
    const char *dir = std::getenv("QUILLFEN_FUZZ_WRITE_SEEDS");
    if (!dir || !*dir)
        return;
    writeSeeds(QString::fromLocal8Bit(dir));
    std::exit(0);
}

[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

} // namespace FuzzSupport
