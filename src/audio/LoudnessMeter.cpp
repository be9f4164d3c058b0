#include "audio/LoudnessMeter.h"

#include <algorithm>
#include <cmath>
#include <ebur128.h>

#include "audio/AudioFile.h"

namespace {
constexpr long long kReadFrames = 32768;
constexpr double kBlockSeconds = 0.4; // one gating block of EBU R128
}

struct LoudnessMeter::State {
    ebur128_state *st = nullptr;
};

LoudnessMeter::LoudnessMeter(double sampleRate, int channels) : m_channels(channels), m_rate(sampleRate)
{
    if (!(sampleRate >= 1) || channels < 1)
        return;
    ebur128_state *st = ebur128_init(unsigned(channels), (unsigned long)std::lround(sampleRate),
                                     EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    if (!st)
        return;
    if (channels == 1)
        ebur128_set_channel(st, 0, EBUR128_DUAL_MONO);
    m_state = new State{st};
}

LoudnessMeter::~LoudnessMeter()
{
    if (m_state) {
        ebur128_destroy(&m_state->st);
        delete m_state;
    }
}

void LoudnessMeter::add(const std::vector<std::vector<float>> &channels, long long frames)
{
    if (!m_state || frames <= 0 || channels.size() < size_t(m_channels))
        return;
    m_interleaved.resize(size_t(frames * m_channels));
    for (int c = 0; c < m_channels; ++c) {
        const float *src = channels[size_t(c)].data();
        for (long long i = 0; i < frames; ++i) {
            // A non-finite sample would make every later value non-finite: count it as silence.
            const float x = src[i];
            m_interleaved[size_t(i * m_channels + c)] = std::isfinite(x) ? x : 0.0f;
        }
    }
    if (ebur128_add_frames_float(m_state->st, m_interleaved.data(), size_t(frames)) == EBUR128_SUCCESS)
        m_frames += frames;
}

LoudnessMeter::Result LoudnessMeter::result() const
{
    Result r{kSilence, kNoPeak};
    if (!m_state || m_frames == 0)
        return r;
    double lufs = -HUGE_VAL;
    if (double(m_frames) < kBlockSeconds * m_rate) {
        // No complete gating block: the mean square over the whole sound, under the same
        // absolute gate.
        const unsigned long ms = std::max(1UL, (unsigned long)(1000.0 * double(m_frames) / m_rate));
        if (ebur128_loudness_window(m_state->st, ms, &lufs) != EBUR128_SUCCESS)
            lufs = -HUGE_VAL;
    } else if (ebur128_loudness_global(m_state->st, &lufs) != EBUR128_SUCCESS) {
        lufs = -HUGE_VAL;
    }
    if (std::isfinite(lufs) && lufs > kSilence)
        r.integrated = lufs;
    double peak = 0;
    for (int c = 0; c < m_channels; ++c) {
        double p = 0;
        if (ebur128_true_peak(m_state->st, unsigned(c), &p) == EBUR128_SUCCESS && std::isfinite(p))
            peak = std::max(peak, p);
    }
    if (peak > 0)
        r.truePeak = std::max(kNoPeak, 20.0 * std::log10(peak));
    return r;
}

std::optional<LoudnessMeter::Result> LoudnessMeter::measure(const QString &path, const Jobs::CancelToken *token)
{
    std::unique_ptr<AudioFile> file = AudioFile::open(path);
    if (!file || file->length() <= 0)
        return std::nullopt;
    LoudnessMeter meter(file->sampleRate(), file->channelCount());
    if (meter.invalid())
        return std::nullopt;
    std::vector<std::vector<float>> channels;
    file->setFramePosition(0);
    for (;;) {
        if (token && token->isCancelled())
            return std::nullopt;
        const long long got = file->read(kReadFrames, channels);
        if (got <= 0)
            break;
        meter.add(channels, got);
    }
    return meter.result();
}

double LoudnessMeter::matchGain(const Result &loudness)
{
    if (!(loudness.integrated > kSilence) || !std::isfinite(loudness.integrated))
        return 0;
    const double toReference = kReference - loudness.integrated;
    if (toReference <= 0)
        return toReference;
    // A boost only as far as the peaks allow; a sound already peaking above the ceiling is left
    // as it is rather than turned down below the reference.
    return std::min(toReference, std::max(0.0, kCeiling - loudness.truePeak));
}
