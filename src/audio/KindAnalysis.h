#pragma once
// Whether a sample is a loop (a rhythmic phrase meant to repeat) or a one-shot (a single hit,
// note or chord), from its onsets, its length and how its sound decays.

#include <vector>

#include "audio/OnsetAnalysis.h"

namespace KindAnalysis {

enum class Kind { Loop, OneShot };

constexpr double kShortestLoop = 0.9; // seconds

// samples: the start of the sound (all of it when wholeSound); seconds: the whole sound's
// length. Pure; any thread.
Kind classify(const float *samples, long long count, double rate, double seconds, bool wholeSound,
              const OnsetAnalysis::Onsets &onsets);

} // namespace KindAnalysis
