#include "support/MusicSignals.h"

#include <algorithm>
#include <cmath>

namespace MusicSignals {
namespace {

struct Noise {
    unsigned state;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return float(double(state >> 8) / double(1u << 24) * 2.0 - 1.0);
    }
};

// Semitones above the tonic of the scale degrees 1 … 7.
constexpr int kMajorScale[7] = {0, 2, 4, 5, 7, 9, 11};
constexpr int kMinorScale[7] = {0, 2, 3, 5, 7, 8, 11}; // harmonic minor: the leading tone of V

} // namespace

void mixInto(Samples &dst, const Samples &src, long long offset, float gain)
{
    if (dst.size() < size_t(offset) + src.size())
        dst.resize(size_t(offset) + src.size(), 0.0f);
    for (size_t i = 0; i < src.size(); ++i)
        dst[size_t(offset) + i] += src[i] * gain;
}

Samples click(int rate, double hz, double seconds)
{
    Samples s(size_t(seconds * rate));
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / rate;
        s[i] = float(std::sin(2 * M_PI * hz * t) * std::exp(-t / (seconds / 5)));
    }
    return s;
}

Samples kick(int rate)
{
    Samples s(size_t(0.35 * rate));
    double phase = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / rate;
        phase += 2 * M_PI * (45 + 110 * std::exp(-t / 0.03)) / rate;
        s[i] = float(0.9 * std::sin(phase) * std::exp(-t / 0.12));
    }
    return s;
}

Samples snare(int rate)
{
    Samples s(size_t(0.25 * rate));
    Noise n{7};
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / rate;
        s[i] = float((0.6 * n.next() + 0.4 * std::sin(2 * M_PI * 190 * t)) * std::exp(-t / 0.05));
    }
    return s;
}

Samples hat(int rate)
{
    Samples s(size_t(0.08 * rate));
    Noise n{11};
    float prev = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / rate;
        const float x = n.next();
        s[i] = float(0.35 * (x - prev) * std::exp(-t / 0.015)); // differenced: bright noise
        prev = x;
    }
    return s;
}

Samples pattern(const std::vector<Voice> &voices, double bpm, int bars, int rate, double swing)
{
    const double stepFrames = 60.0 / bpm / 4 * rate;
    const auto total = (long long)std::llround(bars * 16 * stepFrames);
    Samples out;
    for (int bar = 0; bar < bars; ++bar)
        for (const Voice &v : voices)
            for (int step : v.steps)
                mixInto(out, v.hit, (long long)std::llround((bar * 16 + step + (step % 2 ? swing : 0.0)) * stepFrames),
                        v.gain);
    // Wrap the tails around.
    if ((long long)out.size() > total) {
        for (size_t i = size_t(total); i < out.size(); ++i)
            out[i - size_t(total)] += out[i];
        out.resize(size_t(total));
    } else {
        out.resize(size_t(total), 0.0f);
    }
    float peak = 0;
    for (float x : out)
        peak = std::max(peak, std::abs(x));
    if (peak > 0.9f)
        for (float &x : out)
            x *= 0.9f / peak;
    return out;
}

std::vector<Voice> drumKit(int style, const Samples &k, const Samples &s, const Samples &h, const Samples &c)
{
    switch (style) {
    case 0: return {{c, {0}, 1.0f}, {c, {4, 8, 12}, 0.6f}};
    case 1: return {{k, {0, 8}, 1.0f}, {s, {4, 12}, 0.8f}, {h, {0, 2, 4, 6, 8, 10, 12, 14}, 0.4f}};
    case 2: return {{k, {0, 4, 8, 12}, 1.0f}, {s, {4, 12}, 0.7f}, {h, {2, 6, 10, 14}, 0.5f}};
    case 3:
        return {{k, {0, 6, 10}, 1.0f}, {s, {4, 12}, 0.8f},
                {h, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 0.25f}};
    case 4: return {{k, {0, 7, 10}, 1.0f}, {s, {4, 12}, 0.9f}, {h, {0, 2, 4, 6, 8, 10, 12, 14}, 0.3f}};
    case 5:
        return {{k, {0, 8, 10}, 1.0f}, {s, {4, 12}, 0.9f}, {h, {0, 4, 8, 12}, 0.45f}, {h, {2, 6, 10, 14}, 0.3f}};
    case 6: return {{k, {0, 6, 8}, 1.0f}, {s, {4, 12}, 0.8f}};
    default:
        return {{k, {0, 4, 8, 12}, 1.0f}, {s, {4, 12}, 0.6f}, {h, {2, 6, 10, 14}, 0.4f},
                {h, {1, 3, 5, 7, 9, 11, 13, 15}, 0.15f}};
    }
}

Samples note(double midi, double seconds, int rate, int timbre)
{
    const double hz = 440.0 * std::pow(2.0, (midi - 69) / 12);
    Samples s(size_t(seconds * rate));
    const int harmonics = timbre == 0 ? 4 : timbre == 1 ? 8 : 1;
    const double decay = timbre == 1 ? seconds / 2 : seconds / 3;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / rate;
        double v = 0;
        for (int k = 1; k <= harmonics; ++k) {
            if (hz * k > rate / 2.5)
                break;
            v += std::sin(2 * M_PI * hz * k * t) / (k * (timbre == 1 ? 1.0 : double(k)));
        }
        const double attack = std::min(1.0, t / 0.005);
        s[i] = float(0.25 * v * attack * std::exp(-t / decay));
    }
    return s;
}

namespace {

// The triad on a scale degree (0-based) of the key, as MIDI notes around middle C.
std::vector<int> triad(int key, int degree)
{
    const int tonic = key % 12;
    const int *scale = key >= 12 ? kMinorScale : kMajorScale;
    std::vector<int> notes;
    for (int i = 0; i < 3; ++i) {
        const int d = degree + 2 * i;
        notes.push_back(60 + tonic + scale[d % 7] + 12 * (d / 7));
    }
    return notes;
}

} // namespace

Samples progression(int key, double bpm, int rate, int timbre)
{
    const double bar = 4 * 60.0 / bpm;
    const int degrees[4] = {0, 3, 4, 0};
    Samples out;
    for (int b = 0; b < 4; ++b) {
        const auto at = (long long)std::llround(b * bar * rate);
        for (int n : triad(key, degrees[b]))
            mixInto(out, note(n, bar, rate, timbre), at, 0.8f);
        mixInto(out, note(triad(key, degrees[b])[0] - 24, bar, rate, timbre), at, 0.8f);
    }
    out.resize(size_t(std::llround(4 * bar * rate)), 0.0f);
    return out;
}

Samples melody(int key, double bpm, int rate, int timbre)
{
    const double eighth = 60.0 / bpm / 2;
    const int tonic = 60 + key % 12;
    const int *scale = key >= 12 ? kMinorScale : kMajorScale;
    const int degrees[16] = {0, 2, 4, 2, 0, 4, 7, 4, 5, 3, 1, 6, 4, 2, 1, 0};
    Samples out;
    for (int i = 0; i < 16; ++i) {
        const int d = degrees[i];
        mixInto(out, note(tonic + scale[d % 7] + 12 * (d / 7), eighth * 1.5, rate, timbre),
                (long long)std::llround(i * eighth * rate));
    }
    out.resize(size_t(std::llround(16 * eighth * rate)), 0.0f);
    return out;
}

Samples chordHit(int key, int rate, int timbre)
{
    Samples out;
    for (int n : triad(key, 0))
        mixInto(out, note(n, 2.5, rate, timbre), 0, 0.8f);
    mixInto(out, note(triad(key, 0)[0] - 12, 2.5, rate, timbre), 0, 0.8f);
    return out;
}

} // namespace MusicSignals
