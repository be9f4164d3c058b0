#pragma once
// What AudioFile reads its samples through: one implementation per way of getting them out of
// a file (WavReader: plain PCM WAV by hand; FFmpegReader: everything else, FLAC with its frames
// found by FlacFrames).

#include "platform/Result.h"

#include <QString>
#include <vector>

namespace AudioReaders {

using Channels = std::vector<std::vector<float>>;

class AudioReader {
public:
    virtual ~AudioReader() = default;

    virtual double sampleRate() const = 0;
    virtual int channelCount() const = 0;
    // True number of sample frames.
    virtual long long length() const = 0;

    // Reads frames [from, from + n) (within [0, length)) into channels, one per channel, each
    // holding at least n. Returns the frames read (fewer only where the audio ends early).
    virtual Result<long long> read(long long from, long long n, Channels &channels) = 0;
};

} // namespace AudioReaders
