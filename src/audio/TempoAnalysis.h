#pragma once
// Tempo of a loop from its onset strength envelope: the periodicity of the envelope, weighed
// over several beats, with the loop's length as a check (a loop lasts a whole number of beats).
// Which of a tempo, its double and its half is the beat comes from the drums where they tell
// it (kick on the downbeats, snare on the backbeats), else from how strong the off-beats are.

#include <optional>
#include <vector>

#include "audio/OnsetAnalysis.h"

namespace TempoAnalysis {

constexpr double kSlowest = 60;
constexpr double kFastest = 200;

struct Tempo {
    double bpm = 0;
    double confidence = 0; // 0 to 1
};

// onsets: the onset strength envelopes of the start of the sound. loopSeconds: the whole
// sound's length when the envelopes cover all of it (they then wrap around, as a loop does, and
// tempi that fit a whole number of beats into it are preferred); 0 when only the start was
// read. Nothing when no periodicity stands out. Pure; any thread.
std::optional<Tempo> analyze(const OnsetAnalysis::Onsets &onsets, double loopSeconds);

} // namespace TempoAnalysis
