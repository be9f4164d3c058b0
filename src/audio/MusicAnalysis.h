#pragma once
// What a sample is musically: loop or one-shot, the tempo of a loop and the key of tonal
// material, from at most the first 30 seconds of the file.

#include <QString>
#include <optional>
#include <vector>

#include "audio/KeyAnalysis.h"
#include "audio/KindAnalysis.h"
#include "audio/TempoAnalysis.h"

namespace MusicAnalysis {

constexpr double kMaxSeconds = 30;

struct Traits {
    KindAnalysis::Kind kind = KindAnalysis::Kind::OneShot;
    std::optional<TempoAnalysis::Tempo> tempo; // loops only
    std::optional<KeyAnalysis::Key> key;       // tonal material only
};

struct Signal {
    std::vector<float> samples; // mono: the mean of all channels
    double rate = 0;
    double seconds = 0;         // the whole file's length
    bool whole = false;         // samples hold the whole file
};

// The first maxSeconds of a file mixed to mono, from the file's frames in order however they are
// decoded: by read(), or by a decode that goes on past them for another measure.
class Downmix {
public:
    Downmix(long long length, double rate, double maxSeconds = kMaxSeconds);
    // Frames still wanted: none once the first maxSeconds are in.
    long long wanted() const { return m_want - (long long)m_signal.samples.size(); }
    // The next frames, one vector per channel, each at least frames long; those past the first
    // maxSeconds are ignored.
    void add(const std::vector<std::vector<float>> &channels, long long frames);
    // What was added; nothing when no frame was. A decode that ended early (a decoding error)
    // gives what it read, not whole.
    std::optional<Signal> take();

private:
    Signal m_signal;
    long long m_length = 0;
    long long m_want = 0;
};

// The first maxSeconds of the file, mixed to mono; nothing when it cannot be read.
std::optional<Signal> read(const QString &path, double maxSeconds = kMaxSeconds);

// The traits of a decoded signal. Pure; any thread.
Traits analyze(const Signal &signal);

// Both; nothing when the file cannot be read. Touches no shared state; any thread.
std::optional<Traits> analyze(const QString &path);

} // namespace MusicAnalysis
