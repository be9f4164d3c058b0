#pragma once
// Plain RIFF/WAVE PCM read straight from the file: integer 8/16/24/32 and float 32/64 bits,
// also as WAVE_FORMAT_EXTENSIBLE, with one pread per read. Samples convert exactly as FFmpeg's
// PCM decoders and libswresample convert them. Only files whose header FFmpeg's demuxer reads
// the same way are taken; anything else (other codecs, RF64, a data size past the end of the
// file, a compressed stream carried as PCM) is left to FFmpeg, whose open and seek cost more
// than the whole analysis of such a file.

#include "audio/readers/AudioReader.h"
#include "audio/readers/FileHandle.h"

#include <memory>

namespace AudioReaders {

class WavReader final : public AudioReader {
public:
    // nullptr when path is not a WAV file this reader takes.
    static std::unique_ptr<WavReader> open(const QString &path);

    double sampleRate() const override { return m_rate; }
    int channelCount() const override { return m_channels; }
    long long length() const override { return m_frames; }
    Result<long long> read(long long from, long long n, Channels &channels) override;

private:
    WavReader() = default;

    enum Kind { U8, S16, S24, S32, F32, F64 };

    bool parse();
    // Bytes [pos, pos + n) from the header buffer, or from the file past it.
    bool headerBytes(const unsigned char *head, ssize_t headSize, int64_t pos, unsigned char *out, int n) const;
    bool carriesCompressedStream() const;

    FileHandle m_file;
    Kind m_kind = S16;
    int m_channels = 0;
    int m_rate = 0;
    int m_blockAlign = 0;
    int m_bytes = 0;
    int64_t m_dataStart = 0;
    int64_t m_dataSize = 0;
    long long m_frames = 0;
    std::vector<unsigned char> m_raw;
};

} // namespace AudioReaders
