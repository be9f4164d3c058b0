#pragma once
// Length, low-frequency share and high-frequency share of an audio file, estimated from eight
// short windows spread over the file, so the cost does not grow with the file's length.

#include <QString>
#include <array>
#include <optional>
#include <vector>

class AudioFile;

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

// The features of one file from the first channel's frames of its windows, each read on its own
// after a seek. Each window restarts the low-pass.
class Accumulator {
public:
    Accumulator(long long length, double rate);

    // Seeks to window i and reads it (again, from its start); a failed read leaves it empty.
    void readWindow(AudioFile &file, int i);

    Features result() const;

private:
    struct Window {
        long long start = 0, end = 0;
        double lp = 0, total = 0, low = 0, high = 0;
    };
    void feed(Window &w, const float *samples, long long n);

    long long m_length;
    double m_rate;
    double m_alpha;
    std::array<Window, kWindows> m_windows;
    std::vector<std::vector<float>> m_buffer;
};

// Nothing when the file cannot be opened, has no frames or no sample rate. Touches no shared
// state; any thread.
std::optional<Features> analyze(const QString &path);

} // namespace FeatureAnalysis
