#include "audio/TimbreFingerprint.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>

#include "audio/AudioFile.h"

#include <xxhash.h>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

namespace TimbreFingerprint {
namespace {

constexpr int kMelBands = 40;
constexpr double kMelLowHz = 40;
constexpr double kMelHighHz = 16000;
constexpr double kActiveBelowPeak = 1e-4;  // frames within 40 dB of the loudest one count
constexpr double kDecayBelowPeak = 1e-2;   // decay time: until 20 dB below the peak
constexpr double kFloorBelowPeak = 1e-9;   // spectral floor, relative, so gain cancels out
constexpr size_t kReadFrames = 4096;       // decoded at a time

double hzToMel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double melToHz(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

// About 46 ms, a power of two: 2048 frames at 44.1 and 48 kHz.
int frameSizeFor(double rate)
{
    int n = 256;
    while (n < 8192 && n < rate * 0.0464 * 0.75)
        n *= 2;
    return n;
}

// FFmpeg's real-input transform: n samples in, n/2 + 1 complex values out.
struct Fft {
    AVTXContext *ctx = nullptr;
    av_tx_fn fn = nullptr;
    float *in = nullptr;
    AVComplexFloat *out = nullptr;
    explicit Fft(int n)
    {
        const float scale = 1.0f;
        if (av_tx_init(&ctx, &fn, AV_TX_FLOAT_RDFT, 0, n, &scale, 0) < 0)
            ctx = nullptr;
        // Zeroed room past the transform's length: without it FFmpeg 5.1's real transform gave
        // run-to-run differences in the top bins.
        in = static_cast<float *>(av_mallocz(sizeof(float) * size_t(n + 64)));
        out = static_cast<AVComplexFloat *>(av_mallocz(sizeof(AVComplexFloat) * size_t(n / 2 + 64)));
    }
    ~Fft()
    {
        av_tx_uninit(&ctx);
        av_free(in);
        av_free(out);
    }
    Fft(const Fft &) = delete;
    Fft &operator=(const Fft &) = delete;
    bool ok() const { return ctx && in && out; }
};

// Triangular filters over the power spectrum's bins, equally spaced in mel.
struct MelBank {
    std::vector<int> first;                 // per band: first bin
    std::vector<std::vector<float>> weight; // per band: weights from the first bin on
    MelBank(int n, double rate)
    {
        const int bins = n / 2 + 1;
        const double high = std::min(kMelHighHz, rate / 2);
        const double lowMel = hzToMel(kMelLowHz), highMel = hzToMel(high);
        std::vector<double> edges(kMelBands + 2);
        for (int i = 0; i < kMelBands + 2; ++i)
            edges[size_t(i)] = melToHz(lowMel + (highMel - lowMel) * i / (kMelBands + 1)) * n / rate;
        first.resize(kMelBands);
        weight.resize(kMelBands);
        for (int b = 0; b < kMelBands; ++b) {
            const double l = edges[size_t(b)], c = edges[size_t(b + 1)], r = edges[size_t(b + 2)];
            const int from = std::max(0, int(std::ceil(l)));
            const int to = std::min(bins - 1, int(std::floor(r)));
            first[size_t(b)] = from;
            for (int k = from; k <= to; ++k) {
                const double w = k <= c ? (k - l) / std::max(c - l, 1e-9) : (r - k) / std::max(r - c, 1e-9);
                weight[size_t(b)].push_back(float(std::max(0.0, w)));
            }
            // A band narrower than one bin still takes its nearest bin, so no band is empty.
            if (weight[size_t(b)].empty()) {
                first[size_t(b)] = std::clamp(int(std::lround(c)), 0, bins - 1);
                weight[size_t(b)].push_back(1.0f);
            }
        }
    }
};

// DCT-II rows c1…c12 over the log-mel bands, orthonormal scale.
struct DctTable {
    std::array<std::array<double, kMelBands>, kCepstra> c{};
    DctTable()
    {
        for (int j = 1; j <= kCepstra; ++j)
            for (int b = 0; b < kMelBands; ++b)
                c[size_t(j - 1)][size_t(b)] = std::cos(M_PI * j * (b + 0.5) / kMelBands) * std::sqrt(2.0 / kMelBands);
    }
};

struct Frame {
    double energy = 0;
    double centroid = 0; // Hz
    double rolloff = 0;  // Hz
    double flatness = 0; // 0 to 1
    std::array<double, kMelBands> mel{};
};

// XXH3 over the decoded samples as they arrive.
class AudioHash {
public:
    AudioHash() : m_state(XXH3_createState()) { XXH3_64bits_reset(m_state); }
    ~AudioHash() { XXH3_freeState(m_state); }
    AudioHash(const AudioHash &) = delete;
    AudioHash &operator=(const AudioHash &) = delete;
    void add(const void *data, size_t size) { XXH3_64bits_update(m_state, data, size); }
    template <typename T> void add(const T &value) { add(&value, sizeof value); }
    quint64 value() const { return XXH3_64bits_digest(m_state); }

private:
    XXH3_state_t *m_state;
};

// The transform, filters and window for one frame size and rate, kept per thread: a library's
// files mostly share a handful of rates.
struct Analyser {
    int n;
    double rate;
    Fft fft;
    MelBank bank;
    std::vector<float> window;
    Analyser(int size, double r) : n(size), rate(r), fft(size), bank(size, r), window(size_t(size))
    {
        for (int i = 0; i < n; ++i)
            window[size_t(i)] = float(0.5 - 0.5 * std::cos(2 * M_PI * i / n));
    }
    static Analyser *forRate(double rate)
    {
        thread_local std::vector<std::unique_ptr<Analyser>> cache;
        const int n = frameSizeFor(rate);
        for (const auto &a : cache)
            if (a->n == n && a->rate == rate)
                return a.get();
        if (cache.size() >= 8)
            cache.erase(cache.begin());
        cache.push_back(std::make_unique<Analyser>(n, rate));
        return cache.back().get();
    }
};

double meanOf(const std::vector<double> &v)
{
    return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
}

double spreadOf(const std::vector<double> &v)
{
    if (v.size() < 2)
        return 0.0;
    const double m = meanOf(v);
    double s = 0;
    for (double x : v)
        s += (x - m) * (x - m);
    return std::sqrt(s / double(v.size()));
}

// The fingerprint without its hash, which the callers add: mono samples go in as they are
// decoded, and only the frame being filled is held, never the whole opening.
class Describer {
public:
    explicit Describer(double rate)
        : m_rate(rate), m_limit(rate > 0 ? size_t(std::ceil(kSecondsRead * rate)) : 0),
          m_analyser(rate > 0 ? Analyser::forRate(rate) : nullptr)
    {
        if (m_analyser) {
            m_pending.reserve(size_t(m_analyser->n) + kReadFrames);
            m_power.resize(size_t(m_analyser->n / 2 + 1));
        }
    }

    // Samples past the opening that is read are ignored.
    void add(const float *samples, size_t count)
    {
        if (!m_analyser || !m_analyser->fft.ok())
            return;
        const size_t n = size_t(m_analyser->n);
        const size_t hop = n / 2;
        count = std::min(count, m_limit - m_seen);
        for (size_t i = 0; i < count; ++i) {
            // A non-finite sample counts as silence.
            const float x = std::isfinite(samples[i]) ? samples[i] : 0.0f;
            if (m_seen + i > 0)
                m_crossings += (m_last < 0) != (x < 0);
            m_last = x;
            m_pending.push_back(x);
            if (m_pending.size() == n) {
                addFrame(m_pending.data(), n);
                m_lastFrameEnd = m_nextStart + n;
                m_nextStart += hop;
                m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(hop));
            }
        }
        m_seen += count;
    }

    std::optional<Result> finish(long long totalFrames);

private:
    // One frame of the samples from its start, zero past avail.
    void addFrame(const float *samples, size_t avail);

    double m_rate;
    size_t m_limit;
    Analyser *m_analyser;
    std::vector<float> m_pending; // the samples from the next frame's start on
    std::vector<double> m_power;
    std::vector<Frame> m_frames;
    size_t m_seen = 0;
    size_t m_nextStart = 0;
    size_t m_lastFrameEnd = 0; // of the last whole frame
    long long m_crossings = 0;
    float m_last = 0;
};

void Describer::addFrame(const float *samples, size_t avail)
{
    const int n = m_analyser->n;
    const int bins = n / 2 + 1;
    const double rate = m_rate;
    Fft &fft = m_analyser->fft;
    const MelBank &bank = m_analyser->bank;
    const std::vector<float> &window = m_analyser->window;
    std::vector<double> &power = m_power;
    for (size_t i = 0; i < avail; ++i)
        fft.in[i] = samples[i] * window[i];
    std::fill(fft.in + avail, fft.in + n, 0.0f);
    fft.fn(fft.ctx, fft.out, fft.in, sizeof(float));
    Frame f;
    double weighted = 0; // in bins
    for (int k = 0; k < bins; ++k) {
        const double p = double(fft.out[k].re) * fft.out[k].re + double(fft.out[k].im) * fft.out[k].im;
        power[size_t(k)] = p;
        f.energy += p;
        weighted += p * k;
    }
    f.centroid = f.energy > 0 ? weighted / f.energy * rate / n : 0;
    double running = 0;
    for (int k = 0; k < bins; ++k) {
        running += power[size_t(k)];
        if (running >= 0.85 * f.energy) {
            f.rolloff = double(k) * rate / n;
            break;
        }
    }
    for (int b = 0; b < kMelBands; ++b) {
        double e = 0;
        const auto &w = bank.weight[size_t(b)];
        for (size_t j = 0; j < w.size(); ++j)
            e += w[j] * power[size_t(bank.first[size_t(b)]) + j];
        f.mel[size_t(b)] = e;
    }
    // Flatness over the mel bands (geometric over arithmetic mean): noise near 1, tones near 0.
    double logSum = 0, sum = 0;
    for (int b = 0; b < kMelBands; ++b) {
        logSum += std::log(f.mel[size_t(b)] + 1e-30);
        sum += f.mel[size_t(b)];
    }
    f.flatness = sum > 0 ? std::exp(logSum / kMelBands) / (sum / kMelBands) : 0;
    m_frames.push_back(f);
}

std::optional<Result> Describer::finish(long long totalFrames)
{
    if (!m_analyser || m_seen == 0 || totalFrames <= 0 || !m_analyser->fft.ok())
        return std::nullopt;
    const double rate = m_rate;
    const int hop = m_analyser->n / 2;
    // Frames start every hop and the last one reaches the end, zero-padded; a whole frame that
    // ends exactly there is the last.
    if (m_lastFrameEnd != m_seen && (m_nextStart < m_seen || m_nextStart == 0))
        addFrame(m_pending.data(), m_seen - m_nextStart);
    const std::vector<Frame> &frames = m_frames;

    const auto peakIt = std::max_element(frames.begin(), frames.end(),
                                         [](const Frame &a, const Frame &b) { return a.energy < b.energy; });
    const double peak = peakIt->energy;
    if (!(peak > 0) || !std::isfinite(peak)) {
        // Silence: every timbre statistic is zero; the duration and hash still tell files apart.
        Result r;
        r.duration = double(totalFrames) / rate;
        r.vector[30] = float(std::log(r.duration + 0.01));
        return r;
    }
    const double floor = peak * kFloorBelowPeak;
    static const DctTable dct;
    const double frameSeconds = double(hop) / rate;

    std::vector<std::vector<double>> cep(kCepstra);
    std::vector<double> logCentroid, logFlatness, logRolloff, flux;
    std::array<double, kMelBands> previous{};
    bool havePrevious = false;
    double envelopeSum = 0, envelopeMoment = 0;
    for (size_t t = 0; t < frames.size(); ++t) {
        const Frame &f = frames[t];
        envelopeSum += f.energy;
        envelopeMoment += f.energy * double(t) * frameSeconds;
        std::array<double, kMelBands> logMel{};
        for (int b = 0; b < kMelBands; ++b)
            logMel[size_t(b)] = std::log(f.mel[size_t(b)] + floor);
        if (f.energy < peak * kActiveBelowPeak) {
            havePrevious = false;
            continue;
        }
        for (int j = 0; j < kCepstra; ++j) {
            double c = 0;
            for (int b = 0; b < kMelBands; ++b)
                c += logMel[size_t(b)] * dct.c[size_t(j)][size_t(b)];
            cep[size_t(j)].push_back(c);
        }
        logCentroid.push_back(std::log2(std::max(f.centroid, 20.0)));
        logRolloff.push_back(std::log2(std::max(f.rolloff, 20.0)));
        logFlatness.push_back(std::log10(std::max(f.flatness, 1e-6)));
        if (havePrevious) {
            double d = 0;
            for (int b = 0; b < kMelBands; ++b)
                d += std::fabs(logMel[size_t(b)] - previous[size_t(b)]);
            flux.push_back(d / kMelBands);
        }
        previous = logMel;
        havePrevious = true;
    }

    const size_t peakAt = size_t(peakIt - frames.begin());
    size_t decayEnd = frames.size();
    for (size_t t = peakAt; t < frames.size(); ++t)
        if (frames[t].energy < peak * kDecayBelowPeak) {
            decayEnd = t;
            break;
        }
    const long long crossings = m_crossings;

    Result r;
    r.duration = double(totalFrames) / rate;
    Vector &v = r.vector;
    for (int j = 0; j < kCepstra; ++j) {
        v[size_t(j)] = float(meanOf(cep[size_t(j)]));
        v[size_t(kCepstra + j)] = float(spreadOf(cep[size_t(j)]));
    }
    int d = 2 * kCepstra;
    v[size_t(d++)] = float(meanOf(logCentroid));
    v[size_t(d++)] = float(spreadOf(logCentroid));
    v[size_t(d++)] = float(meanOf(logFlatness));
    v[size_t(d++)] = float(meanOf(logRolloff));
    v[size_t(d++)] = float(std::log(1.0 + 1000.0 * double(peakAt) * frameSeconds));
    v[size_t(d++)] = float(std::log(1.0 + 1000.0 * double(decayEnd - peakAt) * frameSeconds));
    v[size_t(d++)] = float(std::log(r.duration + 0.01));
    v[size_t(d++)] = float(envelopeMoment / envelopeSum / kSecondsRead);
    v[size_t(d++)] = float(meanOf(flux));
    v[size_t(d++)] = float(std::log(1.0 + double(crossings) * rate / double(m_seen)));
    static_assert(2 * kCepstra + 10 == kDims);
    for (float &x : v)
        if (!std::isfinite(x))
            x = 0;

    return r;
}

} // namespace

std::optional<Result> compute(const std::vector<float> &mono, double rate, long long totalFrames)
{
    Describer describer(rate);
    describer.add(mono.data(), mono.size());
    std::optional<Result> r = describer.finish(totalFrames);
    if (r) {
        AudioHash hash;
        hash.add(mono.data(), mono.size() * sizeof(float));
        hash.add(totalFrames);
        r->audioHash = hash.value();
    }
    return r;
}

std::optional<Result> analyze(const QString &path)
{
    ::Result<AudioFile> file = AudioFile::open(path);
    if (!file)
        return std::nullopt;
    const long long length = file->length();
    const double rate = file->sampleRate();
    const int channels = file->channelCount();
    if (length <= 0 || !(rate > 0) || channels <= 0)
        return std::nullopt;
    const long long wanted = std::min(length, (long long)std::ceil(kSecondsRead * rate));
    Describer describer(rate);
    std::vector<std::vector<float>> buffer;
    std::vector<float> mono;
    // The hash takes each channel's samples whole, one channel after the other: the first as it
    // is decoded, the others kept until the end.
    AudioHash hash;
    std::vector<std::vector<float>> later(size_t(channels - 1));
    for (auto &ch : later)
        ch.reserve(size_t(wanted));
    long long taken = 0;
    while (taken < wanted) {
        const long long got = file->read(std::min<long long>(kReadFrames, wanted - taken), buffer).valueOr(0);
        if (got <= 0)
            break;
        taken += got;
        hash.add(buffer[0].data(), size_t(got) * sizeof(float));
        for (size_t c = 1; c < buffer.size() && c <= later.size(); ++c)
            later[c - 1].insert(later[c - 1].end(), buffer[c].begin(), buffer[c].begin() + std::ptrdiff_t(got));
        if (buffer.size() == 1) {
            describer.add(buffer[0].data(), size_t(got));
            continue;
        }
        mono.resize(size_t(got));
        for (long long i = 0; i < got; ++i) {
            double sum = 0;
            for (const auto &ch : buffer)
                sum += ch[size_t(i)];
            mono[size_t(i)] = float(sum / double(buffer.size()));
        }
        describer.add(mono.data(), size_t(got));
    }
    if (taken == 0)
        return std::nullopt;
    std::optional<Result> r = describer.finish(length);
    if (r) {
        // The hash covers every channel as decoded, so two files are equal only when all of
        // their channels are.
        for (const auto &ch : later)
            hash.add(ch.data(), ch.size() * sizeof(float));
        hash.add(length);
        hash.add(channels);
        r->audioHash = hash.value();
    }
    return r;
}

} // namespace TimbreFingerprint
