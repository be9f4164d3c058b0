// AudioPreview::makeWaveform: 160 peaks sampled from evenly spaced stretches of the file.

#include <algorithm>
#include <cmath>

#include "audio/AudioFile.h"
#include "audio/AudioPreview.h"

namespace {
constexpr int kBuckets = 160;
constexpr int kBucketFrames = 512;
} // namespace

QList<float> AudioPreview::makeWaveform(const QString &path, const Jobs::CancelToken &token)
{
    Result<AudioFile> file = AudioFile::open(path);
    if (!file)
        return {};
    const long long length = file->length();
    if (length < 1)
        return {};
    const int channels = file->channelCount();
    std::vector<std::vector<float>> buffer;
    QList<float> peaks;
    peaks.reserve(kBuckets);
    for (int i = 0; i < kBuckets; ++i) {
        if (token.isCancelled())
            return {};
        const long long start = std::min((long long)(double(i) * double(length) / kBuckets), length - 1);
        file->setFramePosition(start);
        if (!file->read(kBucketFrames, buffer))
            return peaks;
        float peak = 0;
        for (int c = 0; c < channels && c < int(buffer.size()); ++c)
            for (float v : buffer[size_t(c)])
                peak = std::max(peak, std::fabs(v));
        peaks.append(peak);
    }
    return peaks;
}
