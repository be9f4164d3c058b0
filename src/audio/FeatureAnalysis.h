#pragma once
// Length, low-frequency share and high-frequency share of an audio file, estimated from eight
// short windows spread over the file, so the cost does not grow with the file's length.

#include <QString>
#include <optional>

namespace FeatureAnalysis {

struct Features {
    double duration = 0;   // seconds, from the whole file's length
    double bass = 0;       // share of the energy below about 180 Hz, 0 to 1
    double brightness = 0; // share of the energy above it, 0 to 1
};

constexpr int kWindows = 8;
constexpr int kWindowFrames = 2048;
constexpr double kLowPassOmega = 1130.9733552923256; // 2π × 180 Hz
constexpr double kEnergyFloor = 1e-8;

// First frame of window i (0 ≤ i < kWindows) of a file of length frames.
long long windowStart(int i, long long length);

// Nothing when the file cannot be opened, has no frames or no sample rate. Touches no shared
// state; any thread.
std::optional<Features> analyze(const QString &path);

} // namespace FeatureAnalysis
