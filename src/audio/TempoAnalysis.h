#pragma once
// Tempo of a loop from its onset strength envelope: the periodicity of the envelope, weighed
// over several beats, with the loop's length as a check (a loop lasts a whole number of beats).

#include <optional>
#include <vector>

namespace TempoAnalysis {

constexpr double kSlowest = 60;
constexpr double kFastest = 200;

struct Tempo {
    double bpm = 0;
    double confidence = 0; // 0 to 1
};

// envelope: onset strength at frameRate values per second, covering the start of the sound.
// loopSeconds: the whole sound's length when the envelope covers all of it (it then wraps
// around, as a loop does, and tempi that fit a whole number of beats into it are preferred);
// 0 when only the start was read. Nothing when no periodicity stands out. Pure; any thread.
std::optional<Tempo> analyze(const std::vector<float> &envelope, double frameRate, double loopSeconds);

} // namespace TempoAnalysis
