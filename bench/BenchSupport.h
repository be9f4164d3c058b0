#pragma once
// Timing helpers shared by the benchmark programs: wall-clock medians, whole-process timing of
// peer tools run in the same program, and peak resident memory.

#include <QString>
#include <QStringList>
#include <functional>

namespace Bench {

// Median wall-clock milliseconds of fn over runs runs (after one warm-up run).
double medianMs(int runs, const std::function<void()> &fn);

// Median wall-clock milliseconds of running a command to completion (output discarded); -1 when
// it cannot be started or fails.
double commandMedianMs(int runs, const QString &program, const QStringList &args);

// Peak resident set size of this process so far, in MiB.
double peakRssMiB();

// Prints one table row: name, our figure, the peer's figure and their ratio (peer / ours).
void row(const QString &what, double oursMs, const QString &peer, double peerMs);

} // namespace Bench
