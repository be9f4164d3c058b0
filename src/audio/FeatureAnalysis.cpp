#include "audio/FeatureAnalysis.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/AudioFile.h"

namespace FeatureAnalysis {

long long windowStart(int i, long long length)
{
    const double at = double(i) * double(length - 1) * 0.125;
    return std::min((long long)at, length - 1);
}

Accumulator::Accumulator(long long length, double rate)
    : m_length(length), m_rate(rate), m_alpha(rate > 0 ? 1.0 - std::exp(-kLowPassOmega / rate) : 0.0)
{
    for (int i = 0; i < kWindows && length > 0; ++i) {
        Window &w = m_windows[size_t(i)];
        w.start = windowStart(i, length);
        w.end = std::min(w.start + kWindowFrames, length);
    }
}

void Accumulator::feed(Window &w, const float *samples, long long n)
{
    double lp = w.lp, total = w.total, low = w.low, high = w.high;
    for (long long i = 0; i < n; ++i) {
        // A NaN or infinite sample would make every feature non-finite, and a library holding
        // such a number can no longer be saved: count it as silence.
        const double x = std::isfinite(samples[i]) ? double(samples[i]) : 0.0;
        lp = lp + (x - lp) * m_alpha;
        total += x * x;
        low += lp * lp;
        high += (x - lp) * (x - lp);
    }
    w.lp = lp;
    w.total = total;
    w.low = low;
    w.high = high;
}

void Accumulator::readWindow(AudioFile &file, int i)
{
    Window &w = m_windows[size_t(i)];
    w = Window{w.start, w.end};
    if (w.start >= w.end)
        return;
    file.setFramePosition(w.start);
    const long long got = file.read(kWindowFrames, m_buffer).valueOr(0);
    if (got > 0 && !m_buffer.empty())
        feed(w, m_buffer[0].data(), std::min(got, w.end - w.start));
}

Features Accumulator::result() const
{
    double total = 0, low = 0, high = 0;
    for (const Window &w : m_windows) {
        total += w.total;
        low += w.low;
        high += w.high;
    }
    total = std::max(total, kEnergyFloor);
    Features f;
    f.duration = m_rate > 0 ? double(m_length) / m_rate : 0.0;
    // Finite samples can still overflow to infinity when squared and summed (float WAVs allow
    // values near 3e38); the ratios then fall back to none of either.
    f.bass = std::isfinite(total) ? std::min(low / total, 1.0) : 0.0;
    f.brightness = std::isfinite(total) ? std::min(high / total, 1.0) : 0.0;
    if (!std::isfinite(f.bass))
        f.bass = 0;
    if (!std::isfinite(f.brightness))
        f.brightness = 0;
    return f;
}

std::optional<Features> analyze(const QString &path)
{
    std::optional<AudioFile> file = AudioFile::openWithAudio(path);
    if (!file)
        return std::nullopt;
    const long long length = file->length();
    const double rate = file->sampleRate();
    Accumulator features(length, rate);
    for (int i = 0; i < kWindows; ++i)
        features.readWindow(*file, i);
    return features.result();
}

} // namespace FeatureAnalysis
