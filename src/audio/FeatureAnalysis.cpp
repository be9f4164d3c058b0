#include "audio/FeatureAnalysis.h"

#include <algorithm>
#include <cmath>

#include "audio/AudioFile.h"

namespace FeatureAnalysis {

long long windowStart(int i, long long length)
{
    const double at = double(i) * double(length - 1) * 0.125;
    return std::min((long long)at, length - 1);
}

std::optional<Features> analyze(const QString &path)
{
    std::unique_ptr<AudioFile> file = AudioFile::open(path);
    if (!file)
        return std::nullopt;
    const long long length = file->length();
    if (length <= 0)
        return std::nullopt;
    const double rate = file->sampleRate();
    if (!(rate > 0))
        return std::nullopt;

    std::vector<std::vector<float>> buffer;
    buffer.reserve(size_t(file->channelCount()));
    const double alpha = 1.0 - std::exp(-kLowPassOmega / rate);
    double total = 0, low = 0, high = 0;
    for (int i = 0; i < kWindows; ++i) {
        file->setFramePosition(windowStart(i, length));
        const long long got = file->read(kWindowFrames, buffer);
        if (got <= 0 || buffer.empty())
            continue;
        double lp = 0;
        for (float sample : buffer[0]) {
            // A NaN or infinite sample would make every feature non-finite, and a library
            // holding such a number can no longer be saved: count it as silence.
            const double x = std::isfinite(sample) ? double(sample) : 0.0;
            lp = lp + (x - lp) * alpha;
            total += x * x;
            low += lp * lp;
            high += (x - lp) * (x - lp);
        }
    }
    total = std::max(total, kEnergyFloor);
    Features f;
    f.duration = double(length) / rate;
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

} // namespace FeatureAnalysis
