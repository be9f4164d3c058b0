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

// The features of one file from the first channel's frames of its windows, however they are
// read: by seeking to each window (readWindow), or from a decode of the whole file (add), which
// then costs no second pass over the file. Each window restarts the low-pass.
class Accumulator {
public:
    Accumulator(long long length, double rate);

    // Frames [first, first + n) of the first channel, in file order: consecutive calls continue
    // where the last one ended. Frames outside every window are ignored.
    void add(long long first, const float *samples, long long n);
    // Seeks to window i and reads it (again, from its start); a failed read leaves it empty.
    void readWindow(AudioFile &file, int i);
    // Whether every frame of window i within the file was added.
    bool windowComplete(int i) const;

    Features result() const;

private:
    struct Window {
        long long start = 0, end = 0, next = 0; // next: the first frame not yet added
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
