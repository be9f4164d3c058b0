#pragma once
// Copies a time range of any readable audio file into a 24-bit little-endian PCM WAV file at the
// source's sample rate and channel count.

#include <QString>

#include "platform/Jobs.h"
#include "platform/Result.h"

namespace WavWriter {

// The description of the refusal to overwrite the source.
QString sameFileMessage();

// Writes frames [trunc(start × rate), trunc(end × rate)) of path, cut at the file's end, to
// destination. Fails with the error description, or as cancelled when token was cancelled
// between two steps. The file appears at destination only when complete: a failed or cancelled
// write leaves no new file and an existing destination untouched. Any thread.
Result<> writeWAV(const QString &path, const QString &destination, double start, double end,
                  const Jobs::CancelToken *token = nullptr);

} // namespace WavWriter
