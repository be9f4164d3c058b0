#include "audio/LoudnessMeter.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ebur128.h>

#include "audio/AudioFile.h"

namespace {
constexpr double kBlockSeconds = 0.4; // one gating block of EBU R128
constexpr double kLoudnessOffset = -0.691;

double energyOf(double lufs) { return std::pow(10.0, (lufs - kLoudnessOffset) / 10.0); }

// Whether none of the first n samples is a NaN or infinite (a branch-free pass the compiler
// vectorises).
bool allFinite(const float *x, long long n)
{
    uint32_t bad = 0;
    for (long long i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, x + i, sizeof bits);
        bad |= uint32_t((bits & 0x7f800000u) == 0x7f800000u);
    }
    return bad == 0;
}
using Floats4 = float __attribute__((vector_size(16)));
using Floats8 = float __attribute__((vector_size(32)));

// The largest magnitude among outputs [0, outputs) of each of the phases' filters (span taps
// each, one after another in taps), where output j weighs w[j] to w[j + span − 1]; as many
// outputs at a time as V holds.
template <typename V>
__attribute__((always_inline)) inline float phasePeakOf(const float *w, long long outputs, const float *taps, int phases, int span)
{
    constexpr int lanes = int(sizeof(V) / sizeof(float));
    V best = {};
    const long long whole = outputs - outputs % lanes;
    for (int p = 0; p < phases; ++p) {
        const float *t = taps + ptrdiff_t(p) * span;
        for (long long j = 0; j < whole; j += lanes) {
            V acc = {};
            for (int k = 0; k < span; ++k) {
                V v;
                std::memcpy(&v, w + j + k, sizeof v);
                acc += t[k] * v;
            }
            const V magnitude = acc < 0 ? -acc : acc;
            best = magnitude > best ? magnitude : best;
        }
    }
    float peak = 0;
    for (int i = 0; i < lanes; ++i)
        peak = std::max(peak, best[i]);
    for (int p = 0; p < phases; ++p) {
        const float *t = taps + ptrdiff_t(p) * span;
        for (long long j = whole; j < outputs; ++j) {
            float acc = 0;
            for (int k = 0; k < span; ++k)
                acc += t[k] * w[j + k];
            peak = std::max(peak, std::fabs(acc));
        }
    }
    return peak;
}

__attribute__((target("avx2,fma"))) float phasePeakAvx2(const float *w, long long outputs, const float *taps, int phases, int span)
{
    return phasePeakOf<Floats8>(w, outputs, taps, phases, span);
}

float phasePeak(const float *w, long long outputs, const float *taps, int phases, int span)
{
    // Eight outputs at a time where the processor has AVX2, four (SSE2) elsewhere.
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return avx2 ? phasePeakAvx2(w, outputs, taps, phases, span) : phasePeakOf<Floats4>(w, outputs, taps, phases, span);
}
using Doubles2 = double __attribute__((vector_size(16)));

// ITU-R BS.1770's K-weighting: a high shelf of about +4 dB above 1.5 kHz, then a high-pass at
// about 38 Hz (numerator 1, −2, 1).
struct KWeighting {
    std::array<double, 5> shelf{}; // b0, b1, b2, a1, a2
    std::array<double, 2> highPass{}; // a1, a2
};

// The filters' state for two channels, one in each half of a pair of doubles.
struct KHistory {
    Doubles2 x1{}, x2{}; // input
    Doubles2 y1{}, y2{}; // the shelf's output, the high-pass's input
    Doubles2 z1{}, z2{}; // the high-pass's output
};

// Filters n frames of two channels and adds their squares to sum. Direct form I: each output
// waits on one product of the last output, and the two filters share the history between them;
// both channels go through together, in registers throughout.
__attribute__((always_inline)) inline void kWeightOf(const float *left, const float *right, long long n, const KWeighting &k,
                                                     KHistory &history, Doubles2 &total)
{
    const auto [b0, b1, b2, a1, a2] = k.shelf;
    const auto [c1, c2] = k.highPass;
    KHistory s = history;
    Doubles2 sum = total;
    for (long long i = 0; i < n; ++i) {
        const Doubles2 in = {double(left[i]), double(right[i])};
        const Doubles2 y = b0 * in + b1 * s.x1 + b2 * s.x2 - a2 * s.y2 - a1 * s.y1;
        const Doubles2 z = (s.y2 - 2.0 * s.y1 - c2 * s.z2 + y) - c1 * s.z1;
        s.x2 = s.x1;
        s.x1 = in;
        s.y2 = s.y1;
        s.y1 = y;
        s.z2 = s.z1;
        s.z1 = z;
        sum += z * z;
    }
    history = s;
    total = sum;
}

__attribute__((target("avx2,fma"))) void kWeightFma(const float *left, const float *right, long long n, const KWeighting &k,
                                                    KHistory &history, Doubles2 &total)
{
    kWeightOf(left, right, n, k, history, total);
}

void kWeight(const float *left, const float *right, long long n, const KWeighting &k, KHistory &history, Doubles2 &total)
{
    // Fused multiply-adds shorten each output's wait on the last one, where the processor has them.
    static const bool fma = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (fma)
        kWeightFma(left, right, n, k, history, total);
    else
        kWeightOf(left, right, n, k, history, total);
}
} // namespace

struct LoudnessMeter::State {
    ebur128_state *st = nullptr;
};

// The K-weighted energy of each 100 ms step of one or two channels, from which EBU R128's gated
// loudness follows, as libebur128 computes it: the same filters with the same coefficients, the
// same steps, blocks and gates. libebur128 runs its filter through memory, one channel and
// sample at a time, and needs the frames interleaved, which made it most of the analysis pass's
// cost; here both channels go through the two biquads together in registers, the squares summed
// in the same loop. Streams of more than two channels keep libebur128 and its channel layout.
class LoudnessMeter::Energy {
public:
    Energy(double rate, int channels) : m_channels(channels)
    {
        const double r = double(std::lround(rate));
        // The pre-filter, a high shelf of about +4 dB above 1.5 kHz.
        double f0 = 1681.974450955533, q = 0.7071752369554196;
        double k = std::tan(M_PI * f0 / r);
        const double vh = std::pow(10.0, 3.999843853973347 / 20.0), vb = std::pow(vh, 0.4996667741545416);
        double a0 = 1.0 + k / q + k * k;
        m_coefficients.shelf = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                                2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
        // The RLB high-pass at about 38 Hz; its numerator is 1, −2, 1.
        f0 = 38.13547087602444;
        q = 0.5003270373238773;
        k = std::tan(M_PI * f0 / r);
        a0 = 1.0 + k / q + k * k;
        m_coefficients.highPass = {2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
        m_stepFrames = (std::lround(rate) + 5) / 10;
    }

    void add(const std::vector<std::vector<float>> &channels, long long n)
    {
        for (long long at = 0; at < n;) {
            const long long len = std::min(n - at, m_stepFrames - m_inStep);
            // A mono stream goes through both halves, which counts it twice, as played on two
            // speakers.
            kWeight(channels[0].data() + at, channels[m_channels == 2 ? 1 : 0].data() + at, len, m_coefficients, m_history, m_sum);
            at += len;
            m_inStep += len;
            if (m_inStep == m_stepFrames) {
                m_steps.push_back(m_sum[0] + m_sum[1]);
                m_sum = Doubles2{};
                m_inStep = 0;
            }
        }
        m_frames += n;
        // As in libebur128: a state decayed below the normal range would slow every sample
        // that follows.
        for (Doubles2 *v : {&m_history.x1, &m_history.x2, &m_history.y1, &m_history.y2, &m_history.z1, &m_history.z2})
            for (int c = 0; c < 2; ++c)
                if (std::fabs((*v)[c]) < DBL_MIN)
                    (*v)[c] = 0;
    }

    // LUFS, or −∞ when nothing passes the gates.
    double integrated() const
    {
        if (m_steps.size() < 4) {
            // No complete gating block: the mean square over the whole sound.
            double e = m_sum[0] + m_sum[1];
            for (double step : m_steps)
                e += step;
            e /= double(std::max(1LL, m_frames));
            return e > 0 ? 10.0 * std::log10(e) + kLoudnessOffset : -HUGE_VAL;
        }
        // Blocks of 400 ms every 100 ms; the absolute gate at −70 LUFS, then the relative one
        // 10 LU below the mean of the blocks above it.
        const double blockFrames = double(4 * m_stepFrames);
        std::vector<double> blocks;
        blocks.reserve(m_steps.size() - 3);
        const double absolute = energyOf(-70.0);
        double sum = 0;
        for (size_t j = 0; j + 3 < m_steps.size(); ++j) {
            const double e = (m_steps[j] + m_steps[j + 1] + m_steps[j + 2] + m_steps[j + 3]) / blockFrames;
            if (e >= absolute) {
                blocks.push_back(e);
                sum += e;
            }
        }
        if (blocks.empty())
            return -HUGE_VAL;
        const double relative = sum / double(blocks.size()) * 0.1;
        double gated = 0;
        long long count = 0;
        for (double e : blocks)
            if (e >= relative) {
                gated += e;
                ++count;
            }
        return count ? 10.0 * std::log10(gated / double(count)) + kLoudnessOffset : -HUGE_VAL;
    }

private:
    int m_channels;
    KWeighting m_coefficients;
    long long m_stepFrames = 1;
    long long m_inStep = 0;
    long long m_frames = 0;
    KHistory m_history;
    Doubles2 m_sum{}; // of the current step, per channel
    std::vector<double> m_steps; // weighted energy sums of the complete steps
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
                m_taps.insert(m_taps.end(), taps.begin(), taps.end());
                ++m_phases;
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
        if (m_phases == 0)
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
    static constexpr long long kBlock = 256; // frames per block

    // Raises m_peak to the largest filter output for the frames [from, to) of x, whose samples
    // before frame 0 are history.
    void scan(const float *x, const std::vector<float> &history, long long from, long long to)
    {
        const long long lead = (long long)history.size(); // span − 1
        const float *w = x + from - lead; // the samples the outputs weigh, oldest first
        if (from < lead) {
            // The block's first outputs weigh the samples before it: contiguous in a copy.
            m_window.resize(size_t(lead + to - from));
            for (long long i = 0; i < lead; ++i) {
                const long long at = from - lead + i;
                m_window[size_t(i)] = at >= 0 ? x[at] : history[size_t(lead + at)];
            }
            std::copy(x + from, x + to, m_window.begin() + lead);
            w = m_window.data();
        }
        m_peak = std::max(m_peak, double(phasePeak(w, to - from, m_taps.data(), m_phases, m_span)));
    }

    int m_factor = 1;
    int m_span = 0;
    double m_bound = 1;
    int m_phases = 0;          // phases that interpolate, their taps in m_taps one after another
    std::vector<float> m_taps;
    std::vector<std::vector<float>> m_history;    // per channel: its last span − 1 samples
    std::vector<std::vector<float>> m_blockPeaks; // per channel, of the frames being added
    std::vector<float> m_window;
    double m_peak = 0;
};

LoudnessMeter::LoudnessMeter(double sampleRate, int channels) : m_channels(channels), m_rate(sampleRate)
{
    if (!(sampleRate >= 1) || channels < 1)
        return;
    if (channels <= 2) {
        m_energy = std::make_unique<Energy>(sampleRate, channels);
    } else {
        // Integrated loudness only: the peaks are measured by TruePeak.
        ebur128_state *st = ebur128_init(unsigned(channels), (unsigned long)std::lround(sampleRate), EBUR128_MODE_I);
        if (!st)
            return;
        m_state = new State{st};
    }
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
    if (invalid() || frames <= 0 || channels.size() < size_t(m_channels))
        return;
    const std::vector<std::vector<float>> *finite = &channels;
    bool clean = true;
    for (int c = 0; c < m_channels && clean; ++c)
        clean = allFinite(channels[size_t(c)].data(), frames);
    if (!clean) {
        // A non-finite sample would make every later value non-finite: count it as silence.
        m_clean.resize(size_t(m_channels));
        for (int c = 0; c < m_channels; ++c) {
            const float *src = channels[size_t(c)].data();
            std::vector<float> &out = m_clean[size_t(c)];
            out.resize(size_t(frames));
            for (long long i = 0; i < frames; ++i)
                out[size_t(i)] = std::isfinite(src[i]) ? src[i] : 0.0f;
        }
        finite = &m_clean;
    }
    if (m_energy) {
        m_energy->add(*finite, frames);
    } else {
        m_interleaved.resize(size_t(frames * m_channels));
        for (int c = 0; c < m_channels; ++c) {
            const float *src = (*finite)[size_t(c)].data();
            for (long long i = 0; i < frames; ++i)
                m_interleaved[size_t(i * m_channels + c)] = src[i];
        }
        if (ebur128_add_frames_float(m_state->st, m_interleaved.data(), size_t(frames)) != EBUR128_SUCCESS)
            return;
    }
    m_truePeak->add(*finite, frames);
    m_frames += frames;
}

LoudnessMeter::Result LoudnessMeter::result() const
{
    Result r{kSilence, kNoPeak};
    if (invalid() || m_frames == 0)
        return r;
    double lufs = -HUGE_VAL;
    if (m_energy) {
        lufs = m_energy->integrated();
    } else if (double(m_frames) < kBlockSeconds * m_rate) {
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
    ::Result<AudioFile> file = AudioFile::open(path);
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
        const long long got = file->read(kReadFrames, channels).valueOr(0);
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
