#pragma once
// Onsets and the onset strength envelope of a mono signal, from aubio's spectral-flux detector.

#include <vector>

namespace OnsetAnalysis {

struct Onsets {
    double frameRate = 0;         // envelope values per second
    std::vector<float> envelope;  // onset strength per hop (the detection function)
    // The same per band, unweighted: below kLowTop (kicks, bass) and from there to kMidTop
    // (snares, claps, the body of most hits); hi-hats and cymbals lie mostly above.
    std::vector<float> low, mid;
    std::vector<double> times;    // detected onsets, seconds from the start
    std::vector<float> strengths; // peak of the envelope around each onset
};

constexpr int kHop = 256;
constexpr int kWindow = 1024;
constexpr double kLowTop = 150;  // Hz
constexpr double kMidTop = 2500; // Hz

// wrap: the signal is a whole loop, so its start follows its end; the detector first hears the
// end, and the start is not taken for an onset out of silence. Pure; any thread. An empty
// result for an empty signal or a non-positive rate.
Onsets analyze(const float *samples, long long count, double rate, bool wrap = false);

} // namespace OnsetAnalysis
