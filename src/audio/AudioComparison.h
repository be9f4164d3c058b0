#pragma once
// Whether two files hold the same recording: their openings, mixed to mono, match sample by
// sample up to a gain and a small shift (what a lossy re-encoding or a level change leaves).
// Statistics cannot tell two takes of the same kind of noise apart; the waveform can.

#include <QString>

namespace AudioComparison {

constexpr double kSecondsCompared = 0.5;
constexpr int kLargestShift = 1200;    // frames; covers an encoder delay that was not removed
constexpr double kSameAudioCorrelation = 0.9;

// The largest normalised cross-correlation of the two openings over shifts up to kLargestShift;
// 0 when either cannot be read, they differ in sample rate, or one is silent.
double correlation(const QString &a, const QString &b);

inline bool sameAudio(const QString &a, const QString &b)
{
    return correlation(a, b) >= kSameAudioCorrelation;
}

} // namespace AudioComparison
