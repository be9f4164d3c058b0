#pragma once
// Reading audio files as 32-bit float frames at any frame position (readers in readers/: plain
// WAV and FLAC's container by hand, the rest with FFmpeg). Samples leave in the channel order the
// file stores, never mixed into another layout.
//
// Not thread-safe: one AudioFile is used by one thread at a time.

#include <QString>
#include <memory>
#include <vector>

class AudioFile {
public:
    ~AudioFile();
    AudioFile(AudioFile &&) noexcept;
    AudioFile &operator=(AudioFile &&) noexcept;

    // Opens path for reading; nullptr with *error set to a readable description on failure.
    static std::unique_ptr<AudioFile> open(const QString &path, QString *error = nullptr);

    // True number of sample frames (priming and padding removed for lossy codecs).
    long long length() const;
    double sampleRate() const;
    int channelCount() const;

    // The next read starts at this frame (clamped to [0, length]).
    long long framePosition() const;
    void setFramePosition(long long frame);

    // Reads up to frames frames from the current position into channels (one vector per
    // channel, resized to the frames read) and advances the position. Returns the number of
    // frames read (0 at or past the end), or -1 on a decoding error with *error set (the
    // position then stays where the read began).
    long long read(long long frames, std::vector<std::vector<float>> &channels, QString *error = nullptr);

private:
    AudioFile();
    struct Impl;
    std::unique_ptr<Impl> d;
};
