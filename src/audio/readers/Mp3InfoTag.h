#pragma once
// What the Xing/Info header in an mp3's first frame says about the stream, read the way
// FFmpeg's demuxer reads it (the header right after the ID3v2 tags, the encoder delay and
// padding of a LAME tag written by LAME or FFmpeg).

#include <QString>
#include <optional>

namespace AudioReaders {

struct Mp3InfoTag {
    long long frames = 0;     // MPEG frames, the info frame not counted
    int samplesPerFrame = 0;
    int sampleRate = 0;
    int delay = 0;            // encoder delay and padding, in samples
    int padding = 0;
    bool complete = false;    // the file holds at least the bytes the header counts
};

// The info header of the mp3 at path; nothing when it has none this reading trusts.
std::optional<Mp3InfoTag> readMp3InfoTag(const QString &path);

} // namespace AudioReaders
