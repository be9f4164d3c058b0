/*
 * Times callbacks and whole commands, reads the process's peak memory and prints result rows; the
 * command timer passes its process launch to the generic median as a callback, so both get the
 * same warm-up and sorting.
 */
#include "BenchSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace Bench {

double medianMs(int runs, const std::function<void()> &fn)
{
    fn();
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        fn();
        t.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(t.begin(), t.end());
    // An even count takes the upper middle: 4 runs give index 2, the third smallest. runs must be
    // at least 1.
    return t[t.size() / 2];
}

double commandMedianMs(int runs, const QString &program, const QStringList &args)
{
    bool ok = true;
    // The warm-up launch sets ok too, so one failure among runs + 1 launches gives -1.
    const double ms = medianMs(runs, [&] {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(program, args);
        if (!p.waitForStarted() || !p.waitForFinished(600000) || p.exitCode() != 0)
            ok = false;
    });
    return ok ? ms : -1;
}

double peakRssMiB()
{
    // VmHWM, not getrusage: ru_maxrss survives exec and would count the parent's image.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        // A line "VmHWM:   20480 kB" yields 20480, so 20 MiB.
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) / 1024.0;
}

void row(const QString &what, double oursMs, const QString &peer, double peerMs)
{
    if (peerMs > 0)
        std::printf("%-44s %10.2f ms   %-34s %10.2f ms   ratio %6.2fx\n", qPrintable(what), oursMs,
                    qPrintable(peer), peerMs, peerMs / oursMs);
    else
        std::printf("%-44s %10.2f ms\n", qPrintable(what), oursMs);
    std::fflush(stdout);
}

} // namespace Bench
