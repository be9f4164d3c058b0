#pragma once
// Everything the hand-written WavReader does not take, read with FFmpeg.

#include "audio/readers/AudioReader.h"

#include <memory>

namespace AudioReaders {

class FlacFrames;

// Opens path with FFmpeg's demuxer; the failure describes why it cannot be read.
Result<std::unique_ptr<AudioReader>> openWithFFmpeg(const QString &path);
// FLAC whose frames FlacFrames found in path (with their STREAMINFO): FFmpeg only decodes them.
Result<std::unique_ptr<AudioReader>> openFlac(std::unique_ptr<FlacFrames> frames, const QString &path);

} // namespace AudioReaders
