#include "audio/LoudnessMeter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ebur128.h>

#include "audio/AudioFile.h"

namespace {
constexpr double kBlockSeconds = 0.4; // one gating block of EBU R128
}

struct LoudnessMeter::State {
    ebur128_state *st = nullptr;
};

// The true peak: the largest magnitude of the signal oversampled by libebur128's interpolator
// (a 49-tap Hann-windowed sinc, ×4 below 96 kHz, ×2 below 192 kHz, none above), and of the samples
// themselves. libebur128 runs that filter over every sample of every channel, which costs several
// times the rest of the measurement; here the same filter runs only over the blocks that can
// still raise the peak. An output of the filter is a weighted sum of the last few samples, so it
// is at most the sum of the weights' magnitudes (the bound) times their largest magnitude: a block
// whose samples, and those just before it, stay below the peak found so far divided by the bound
// holds no higher one. Loud one-shots decay, and most of their blocks are skipped.
class LoudnessMeter::TruePeak {
public:
    TruePeak(double rate, int channels)
    {
        constexpr int kTaps = 49;
        m_factor = rate < 96000 ? 4 : rate < 192000 ? 2 : 1;
        if (m_factor > 1) {
            // The coefficients as libebur128 computes them, one polyphase subfilter per output
            // phase; coefficient k of a subfilter weighs the sample k frames back.
            m_span = (kTaps + m_factor - 1) / m_factor;
            std::vector<std::vector<double>> phases(size_t(m_factor), std::vector<double>(size_t(m_span), 0.0));
            for (int j = 0; j < kTaps; ++j) {
                const double m = double(j) - double(kTaps - 1) / 2.0;
                double c = 1.0;
                if (std::fabs(m) > 1e-6)
                    c = std::sin(m * M_PI / m_factor) / (m * M_PI / m_factor);
                c *= 0.5 * (1 - std::cos(2 * M_PI * j / (kTaps - 1)));
                if (std::fabs(c) > 1e-6)
                    phases[size_t(j % m_factor)][size_t(j / m_factor)] = c;
            }
            for (const std::vector<double> &p : phases) {
                // A phase that only delays a sample (the unit impulse in the middle) repeats the
                // sample peak.
                const long nonZero = std::count_if(p.begin(), p.end(), [](double c) { return c != 0.0; });
                if (nonZero == 1 && std::find(p.begin(), p.end(), 1.0) != p.end())
                    continue;
                double sum = 0;
                for (double c : p)
                    sum += std::fabs(c);
                m_bound = std::max(m_bound, sum);
                // Stored in the order of the samples they weigh, oldest first.
                std::vector<float> taps(static_cast<size_t>(m_span), 0.0f);
                for (int k = 0; k < m_span; ++k)
                    taps[size_t(m_span - 1 - k)] = float(p[size_t(k)]);
                m_phases.push_back(std::move(taps));
            }
        }
        m_history.assign(size_t(channels), std::vector<float>(size_t(std::max(0, m_span - 1)), 0.0f));
    }

    // The next n frames of every channel, finite.
    void add(const std::vector<std::vector<float>> &channels, long long n)
    {
        const size_t blocks = size_t((n + kBlock - 1) / kBlock);
        // Sample peaks first: the largest of all channels is already a lower bound of the result.
        m_blockPeaks.resize(channels.size());
        for (size_t c = 0; c < channels.size(); ++c) {
            std::vector<float> &peaks = m_blockPeaks[c];
            peaks.assign(blocks, 0.0f);
            const float *x = channels[c].data();
            for (size_t b = 0; b < blocks; ++b) {
                float p = 0;
                for (long long i = (long long)b * kBlock, end = std::min(n, i + kBlock); i < end; ++i)
                    p = std::max(p, std::fabs(x[i]));
                peaks[b] = p;
                m_peak = std::max(m_peak, double(p));
            }
        }
        if (m_phases.empty())
            return;
        for (size_t c = 0; c < channels.size(); ++c) {
            std::vector<float> &history = m_history[c];
            float before = 0; // the peak of the samples ahead of the block that its outputs weigh
            for (float h : history)
                before = std::max(before, std::fabs(h));
            for (size_t b = 0; b < blocks; ++b) {
                const float p = m_blockPeaks[c][b];
                if (double(std::max(p, before)) * m_bound > m_peak)
                    scan(channels[c].data(), history, (long long)b * kBlock, std::min(n, (long long)(b + 1) * kBlock));
                before = p;
            }
            // The last span − 1 samples lead into the next call's first block.
            const long long keep = std::min<long long>(n, (long long)history.size());
            std::move(history.begin() + keep, history.end(), history.begin());
            std::copy_n(channels[c].data() + n - keep, keep, history.end() - keep);
        }
    }

    double peak() const { return m_peak; }

private:
    static constexpr long long kBlock = 256; // frames per block, a multiple of kGroup
    static constexpr int kGroup = 8;         // outputs computed together

    // Raises m_peak to the largest filter output for the frames [from, to) of x, whose samples
    // before frame 0 are history.
    void scan(const float *x, const std::vector<float> &history, long long from, long long to)
    {
        const long long lead = (long long)history.size(); // span − 1
        // The samples the outputs weigh, contiguous: lead before from, then the block, padded to
        // whole groups.
        const long long groups = (to - from + kGroup - 1) / kGroup;
        m_window.assign(size_t(lead + groups * kGroup), 0.0f);
        for (long long i = 0; i < lead; ++i) {
            const long long at = from - lead + i;
            m_window[size_t(i)] = at >= 0 ? x[at] : history[size_t(lead + at)];
        }
        std::copy(x + from, x + to, m_window.begin() + lead);
        float best = float(m_peak);
        for (const std::vector<float> &taps : m_phases) {
            for (long long g = 0; g < groups; ++g) {
                const float *w = m_window.data() + g * kGroup;
                std::array<float, kGroup> acc{};
                for (int k = 0; k < m_span; ++k) {
                    const float t = taps[size_t(k)];
                    for (int i = 0; i < kGroup; ++i)
                        acc[size_t(i)] += t * w[k + i];
                }
                // Outputs past the block's end would weigh the padding.
                const int valid = int(std::min<long long>(kGroup, to - from - g * kGroup));
                for (int i = 0; i < valid; ++i)
                    best = std::max(best, std::fabs(acc[size_t(i)]));
            }
        }
        m_peak = std::max(m_peak, double(best));
    }

    int m_factor = 1;
    int m_span = 0;
    double m_bound = 1;
    std::vector<std::vector<float>> m_phases;
    std::vector<std::vector<float>> m_history;    // per channel: its last span − 1 samples
    std::vector<std::vector<float>> m_blockPeaks; // per channel, of the frames being added
    std::vector<float> m_window;
    double m_peak = 0;
};

LoudnessMeter::LoudnessMeter(double sampleRate, int channels) : m_channels(channels), m_rate(sampleRate)
{
    if (!(sampleRate >= 1) || channels < 1)
        return;
    // Integrated loudness only: the peaks are measured by TruePeak.
    ebur128_state *st = ebur128_init(unsigned(channels), (unsigned long)std::lround(sampleRate), EBUR128_MODE_I);
    if (!st)
        return;
    if (channels == 1)
        ebur128_set_channel(st, 0, EBUR128_DUAL_MONO);
    m_state = new State{st};
    m_truePeak = std::make_unique<TruePeak>(sampleRate, channels);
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
    m_clean.resize(size_t(m_channels));
    for (int c = 0; c < m_channels; ++c) {
        const float *src = channels[size_t(c)].data();
        std::vector<float> &clean = m_clean[size_t(c)];
        clean.resize(size_t(frames));
        for (long long i = 0; i < frames; ++i) {
            // A non-finite sample would make every later value non-finite: count it as silence.
            const float x = std::isfinite(src[i]) ? src[i] : 0.0f;
            clean[size_t(i)] = x;
            m_interleaved[size_t(i * m_channels + c)] = x;
        }
    }
    if (ebur128_add_frames_float(m_state->st, m_interleaved.data(), size_t(frames)) != EBUR128_SUCCESS)
        return;
    m_truePeak->add(m_clean, frames);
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
    const double peak = m_truePeak->peak();
    if (peak > 0 && std::isfinite(peak))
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
