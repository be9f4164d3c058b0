#pragma once
// A fixed-length description of how a sample sounds: statistics of its mel-cepstrum and spectral
// shape over the opening of the file, and the shape of its loudness envelope. Independent of the
// file's gain and format; distances between two vectors are meaningful once every dimension is
// scaled by its spread across the library (see SimilarityIndex).

#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace TimbreFingerprint {

constexpr int kCepstra = 12;                  // c1…c12; c0 is the level and is left out
constexpr int kDims = 2 * kCepstra + 10;      // see compute() for the layout
constexpr double kSecondsRead = 1.5;          // the opening that is analysed
using Vector = std::array<float, kDims>;

struct Result {
    Vector vector{};
    // Hash of the decoded samples read, the channel count and the file's length in frames: equal
    // for the same audio stored in different lossless containers.
    quint64 audioHash = 0;
    double duration = 0; // seconds, the whole file
};

// The fingerprint of mono samples at rate (the first kSecondsRead seconds are used); the
// duration is taken from totalFrames. Nothing for an empty signal or a rate ≤ 0.
std::optional<Result> compute(const std::vector<float> &mono, double rate, long long totalFrames);

// Reads the file's opening and computes its fingerprint; nothing when it cannot be read.
// Touches no shared state; any thread.
std::optional<Result> analyze(const QString &path);

} // namespace TimbreFingerprint
