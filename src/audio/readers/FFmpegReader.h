#pragma once
// Everything the hand-written WavReader does not take, read with FFmpeg.

#include "audio/readers/AudioReader.h"

#include <memory>

namespace AudioReaders {

class FlacFrames;

// Opens path with FFmpeg's demuxer; nullptr with *error set to a readable description on failure.
std::unique_ptr<AudioReader> openWithFFmpeg(const QString &path, QString *error);
// FLAC whose frames FlacFrames found in path (with their STREAMINFO): FFmpeg only decodes them.
std::unique_ptr<AudioReader> openFlac(std::unique_ptr<FlacFrames> frames, const QString &path, QString *error);

} // namespace AudioReaders
