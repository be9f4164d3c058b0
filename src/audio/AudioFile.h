#pragma once
// Reading audio files as 32-bit float frames at any frame position (readers in readers/: plain
// WAV and FLAC's container by hand, the rest with FFmpeg). Samples leave in the channel order the
// file stores, never mixed into another layout.
//
// Not thread-safe: one AudioFile is used by one thread at a time.

#include "platform/Result.h"

#include <QString>
#include <memory>
#include <optional>
#include <vector>

class AudioFile {
public:
    ~AudioFile();
    AudioFile(AudioFile &&) noexcept;
    AudioFile &operator=(AudioFile &&) noexcept;

    // Opens path for reading; the failure describes why it cannot be read.
    static Result<AudioFile> open(const QString &path);
    // The file when it opens with at least one frame at a valid rate, what analysis needs;
    // nothing otherwise.
    static std::optional<AudioFile> openWithAudio(const QString &path);

    // True number of sample frames (priming and padding removed for lossy codecs).
    long long length() const;
    double sampleRate() const;
    int channelCount() const;

    // The next read starts at this frame (clamped to [0, length]).
    long long framePosition() const;
    void setFramePosition(long long frame);

    // Reads up to frames frames from the current position into channels (one vector per
    // channel, resized to the frames read) and advances the position. Returns the number of
    // frames read (0 at or past the end), or the decoding error (the position then stays where
    // the read began).
    Result<long long> read(long long frames, std::vector<std::vector<float>> &channels);

private:
    AudioFile();
    struct Impl;
    std::unique_ptr<Impl> d;
};
