#include "audio/AudioFile.h"

#include "audio/readers/FFmpegReader.h"
#include "audio/readers/FlacFrames.h"
#include "audio/readers/WavReader.h"

#include <QFileInfo>
#include <algorithm>

// Plain PCM WAV and FLAC's container are read by hand (FFmpeg's per-file open and seek cost
// more than an analysis needs there); FFmpeg decodes FLAC's frames and reads everything else.

struct AudioFile::Impl {
    std::unique_ptr<AudioReaders::AudioReader> reader;
    long long position = 0;
};

AudioFile::AudioFile() : d(std::make_unique<Impl>()) {}
AudioFile::~AudioFile() = default;
AudioFile::AudioFile(AudioFile &&) noexcept = default;
AudioFile &AudioFile::operator=(AudioFile &&) noexcept = default;

std::optional<AudioFile> AudioFile::openWithAudio(const QString &path)
{
    Result<AudioFile> file = open(path);
    if (!file || file->length() <= 0 || !(file->sampleRate() > 0))
        return std::nullopt;
    return std::move(file).value();
}

Result<AudioFile> AudioFile::open(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return Failure(QStringLiteral("“%1” does not exist or is not a file.").arg(QFileInfo(path).fileName()));
    std::unique_ptr<AudioReaders::AudioReader> reader = AudioReaders::WavReader::open(path);
    if (!reader) {
        auto frames = std::make_unique<AudioReaders::FlacFrames>();
        Result<std::unique_ptr<AudioReaders::AudioReader>> opened = frames->open(path) && frames->streamInfo()
            ? AudioReaders::openFlac(std::move(frames), path)
            : AudioReaders::openWithFFmpeg(path);
        if (!opened)
            return opened.failure();
        reader = std::move(opened).value();
    }
    AudioFile file;
    file.d->reader = std::move(reader);
    return file;
}

long long AudioFile::length() const { return d->reader->length(); }
double AudioFile::sampleRate() const { return d->reader->sampleRate(); }
int AudioFile::channelCount() const { return d->reader->channelCount(); }
long long AudioFile::framePosition() const { return d->position; }

void AudioFile::setFramePosition(long long frame)
{
    d->position = std::clamp(frame, 0LL, length());
}

Result<long long> AudioFile::read(long long frames, std::vector<std::vector<float>> &channels)
{
    channels.resize(size_t(channelCount()));
    const long long want = std::max(0LL, std::min(frames, length() - d->position));
    for (auto &ch : channels)
        ch.resize(size_t(want));
    if (want == 0)
        return 0;
    const Result<long long> read = d->reader->read(d->position, want, channels);
    if (!read)
        return read;
    const long long got = *read;
    for (auto &ch : channels)
        ch.resize(size_t(got));
    d->position += got;
    return got;
}
