#include "audio/MusicAnalysis.h"

#include <algorithm>
#include <cmath>

#include "audio/AudioFile.h"

namespace MusicAnalysis {

std::optional<Signal> read(const QString &path, double maxSeconds)
{
    std::optional<AudioFile> file = AudioFile::openWithAudio(path);
    if (!file)
        return std::nullopt;
    const long long length = file->length();
    const double rate = file->sampleRate();
    Signal s;
    s.rate = rate;
    s.seconds = double(length) / rate;
    const long long want = std::min(length, (long long)std::ceil(maxSeconds * rate));
    s.whole = want >= length;
    s.samples.reserve(size_t(want));
    std::vector<std::vector<float>> buffer;
    constexpr long long kChunk = 65536;
    while ((long long)s.samples.size() < want) {
        const long long got = file->read(std::min(kChunk, want - (long long)s.samples.size()), buffer).valueOr(0);
        if (got <= 0 || buffer.empty())
            break;
        const double scale = 1.0 / double(buffer.size());
        for (long long i = 0; i < got; ++i) {
            double sum = 0;
            for (const std::vector<float> &ch : buffer)
                sum += std::isfinite(ch[size_t(i)]) ? ch[size_t(i)] : 0.0f;
            s.samples.push_back(float(sum * scale));
        }
    }
    if (s.samples.empty())
        return std::nullopt;
    // A file that ended early (a decoding error) is analysed for what it gave.
    s.whole = s.whole && (long long)s.samples.size() >= want;
    return s;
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
