#include "audio/MusicAnalysis.h"

#include <algorithm>
#include <cmath>

#include "audio/AudioFile.h"

namespace MusicAnalysis {

Downmix::Downmix(long long length, double rate, double maxSeconds) : m_length(length)
{
    m_signal.rate = rate;
    m_signal.seconds = double(length) / rate;
    m_want = std::min(length, (long long)std::ceil(maxSeconds * rate));
    m_signal.samples.reserve(size_t(std::max(0LL, m_want)));
}

void Downmix::add(const std::vector<std::vector<float>> &channels, long long frames)
{
    const long long n = std::min(frames, wanted());
    if (n <= 0 || channels.empty())
        return;
    const double scale = 1.0 / double(channels.size());
    for (long long i = 0; i < n; ++i) {
        double sum = 0;
        for (const std::vector<float> &ch : channels)
            sum += std::isfinite(ch[size_t(i)]) ? ch[size_t(i)] : 0.0f;
        m_signal.samples.push_back(float(sum * scale));
    }
}

std::optional<Signal> Downmix::take()
{
    if (m_signal.samples.empty())
        return std::nullopt;
    m_signal.whole = m_want >= m_length && wanted() <= 0;
    return std::move(m_signal);
}

std::optional<Signal> read(const QString &path, double maxSeconds)
{
    std::optional<AudioFile> file = AudioFile::openWithAudio(path);
    if (!file)
        return std::nullopt;
    Downmix mix(file->length(), file->sampleRate(), maxSeconds);
    std::vector<std::vector<float>> buffer;
    constexpr long long kChunk = 65536;
    while (mix.wanted() > 0) {
        const long long got = file->read(std::min(kChunk, mix.wanted()), buffer).valueOr(0);
        if (got <= 0 || buffer.empty())
            break;
        mix.add(buffer, got);
    }
    return mix.take();
}

Traits analyze(const Signal &signal)
{
    Traits t;
    const float *x = signal.samples.data();
    const auto n = (long long)signal.samples.size();
    const OnsetAnalysis::Onsets onsets = OnsetAnalysis::analyze(x, n, signal.rate, signal.whole);
    t.kind = KindAnalysis::classify(x, n, signal.rate, signal.seconds, signal.whole, onsets);
    if (t.kind == KindAnalysis::Kind::Loop)
        t.tempo = TempoAnalysis::analyze(onsets, signal.whole ? signal.seconds : 0.0);
    t.key = KeyAnalysis::analyze(x, n, signal.rate);
    return t;
}

std::optional<Traits> analyze(const QString &path)
{
    const std::optional<Signal> s = read(path);
    if (!s)
        return std::nullopt;
    return analyze(*s);
}

} // namespace MusicAnalysis
