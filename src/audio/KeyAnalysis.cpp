/*
 * Estimates a musical key from raw samples in two stages. chroma cuts the sound into overlapping
 * windowed frames, finds the spectral peaks of each and folds them into twelve pitch classes;
 * match then correlates that profile with a major and a minor template on every tonic. The
 * tonalness that chroma returns beside the profile lets match turn down material with little
 * energy in peaks, and analyze chains the two. A failed or empty chroma has zero tonalness, so it
 * ends as no key rather than a wrong one.
 */
#include "audio/KeyAnalysis.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

namespace KeyAnalysis {
namespace {

constexpr int kFftSize = 8192;
constexpr double kLowest = 60;     // Hz; below, a semitone is narrower than two bins
constexpr double kHighest = 5000;  // Hz; above, partials say more about timbre than pitch
constexpr double kPeakOverLocal = 4; // a peak stands this far above the median of its surroundings
constexpr int kLocalBins = 12;
constexpr double kLeastTonalness = 0.3;
constexpr double kLeastCorrelation = 0.45;

// Krumhansl & Kessler's probe-tone ratings, tonic first.
constexpr std::array<double, 12> kMajorProfile{6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr std::array<double, 12> kMinorProfile{6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

const char *const kTonicNames[12] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};

// Pearson correlation of the profile rotated so that pitch class shift meets the template's tonic
// entry. With shift 9 (A), i = 3 reads a[0], so C is weighed as the third above A.
double correlation(const std::array<double, 12> &a, const std::array<double, 12> &profile, int shift)
{
    double ma = 0, mb = 0;
    for (int i = 0; i < 12; ++i) {
        ma += a[size_t(i)];
        mb += profile[size_t(i)];
    }
    ma /= 12;
    mb /= 12;
    double sab = 0, saa = 0, sbb = 0;
    for (int i = 0; i < 12; ++i) {
        const double x = a[size_t((i + shift) % 12)] - ma;
        const double y = profile[size_t(i)] - mb;
        sab += x * y;
        saa += x * x;
        sbb += y * y;
    }
    // A flat profile has no variance; 0 avoids dividing by zero.
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

struct TxDeleter {
    void operator()(AVTXContext *c) const { av_tx_uninit(&c); }
};

} // namespace

// The second modulo brings negative tonics into range: -1 becomes 11, "B".
QString tonicName(int tonic) { return QString::fromLatin1(kTonicNames[((tonic % 12) + 12) % 12]); }

QString keyName(int key)
{
    return tonicName(tonicOf(key)) + (isMinor(key) ? QStringLiteral(" minor") : QStringLiteral(" major"));
}

std::optional<int> keyFromName(const QString &name)
{
    // Only the exact spellings keyName produces match, so "Db major" finds nothing while "C#
    // major" does.
    for (int k = 0; k < kKeys; ++k)
        if (keyName(k) == name)
            return k;
    return std::nullopt;
}

Chroma chroma(const float *samples, long long count, double rate)
{
    Chroma out;
    // Written as a negation so that a NaN rate is turned away too.
    if (count <= 0 || !(rate > 0))
        return out;
    AVTXContext *raw = nullptr;
    av_tx_fn transform = nullptr;
    const float scale = 1.0f;
    if (av_tx_init(&raw, &transform, AV_TX_FLOAT_RDFT, 0, kFftSize, &scale, 0) < 0 || !raw)
        return out;
    std::unique_ptr<AVTXContext, TxDeleter> tx(raw);
    // av_tx wants aligned buffers.
    std::unique_ptr<float, decltype(&av_free)> in(static_cast<float *>(av_malloc(sizeof(float) * kFftSize)), av_free);
    // A real transform of N samples yields N/2 + 1 complex bins, hence N + 2 floats.
    std::unique_ptr<float, decltype(&av_free)> spectrum(
        static_cast<float *>(av_malloc(sizeof(float) * (kFftSize + 2))), av_free);
    if (!in || !spectrum)
        return out;
    std::vector<float> window(kFftSize);
    for (int i = 0; i < kFftSize; ++i)
        window[size_t(i)] = float(0.5 - 0.5 * std::cos(2 * M_PI * i / kFftSize));

    const double binHz = rate / kFftSize;
    // The limits keep b - 1 and b + 1 inside mag. At 44100 Hz a bin is about 5.38 Hz wide, so the
    // band runs from bin 12 to bin 928.
    const int lo = std::max(2, int(std::ceil(kLowest / binHz)));
    const int hi = std::min(kFftSize / 2 - 2, int(kHighest / binHz));
    std::vector<double> mag(size_t(kFftSize / 2 + 1));
    std::vector<double> local;
    double peakEnergy = 0, bandEnergy = 0;
    // Frames overlap by half; a sound shorter than one frame is zero-padded.
    const long long hop = kFftSize / 2;
    for (long long at = 0; at < count; at += hop) {
        const long long n = std::min<long long>(kFftSize, count - at);
        // One NaN or infinity would spread to every bin of the frame, so such samples count as
        // silence.
        for (long long i = 0; i < kFftSize; ++i)
            in.get()[i] = i < n && std::isfinite(samples[at + i]) ? samples[at + i] * window[size_t(i)] : 0.0f;
        transform(tx.get(), spectrum.get(), in.get(), sizeof(float) * 2);
        for (int b = 0; b <= kFftSize / 2; ++b) {
            const double re = spectrum.get()[2 * b], im = spectrum.get()[2 * b + 1];
            mag[size_t(b)] = std::sqrt(re * re + im * im);
        }
        for (int b = lo; b <= hi; ++b) {
            const double m = mag[size_t(b)];
            bandEnergy += m * m;
            // Strict on one side only, so two equal neighbouring bins give one peak, not two or
            // none.
            if (!(m > mag[size_t(b - 1)] && m >= mag[size_t(b + 1)]))
                continue;
            local.assign(mag.begin() + std::max(0, b - kLocalBins), mag.begin() + std::min(kFftSize / 2, b + kLocalBins) + 1);
            // nth_element reorders its input, so the median is taken from a copy and mag stays in
            // bin order.
            std::nth_element(local.begin(), local.begin() + long(local.size() / 2), local.end());
            if (!(m > kPeakOverLocal * local[local.size() / 2]))
                continue;
            // The peak's true frequency, from the parabola through the log magnitudes.
            const double a = std::log(mag[size_t(b - 1)] + 1e-12), c = std::log(m + 1e-12),
                         d = std::log(mag[size_t(b + 1)] + 1e-12);
            const double denom = a - 2 * c + d;
            // The offset leans towards the larger neighbour: logs 0, 2, 1 give denom -3 and offset
            // 0.17 of a bin.
            const double offset = denom < 0 ? std::clamp(0.5 * (a - d) / denom, -0.5, 0.5) : 0.0;
            const double hz = (b + offset) * binHz;
            const double midi = 69 + 12 * std::log2(hz / 440.0);
            const double nearest = std::round(midi);
            const double off = std::abs(midi - nearest);
            // Energy of the peak's main lobe.
            const double energy = mag[size_t(b - 1)] * mag[size_t(b - 1)] + m * m + mag[size_t(b + 1)] * mag[size_t(b + 1)];
            // Counted before the tuning test, so detuned peaks still add to tonalness though not
            // to the profile.
            peakEnergy += energy;
            if (off > 0.35)
                continue; // between semitones: out of tune or inharmonic
            // Falls from 1 on the semitone to 0 at the 0.35 cutoff; 0.175 off weighs 0.71.
            const double weight = std::cos(off * M_PI / 0.7);
            out.profile[size_t((int(nearest) % 12 + 12) % 12)] += std::sqrt(energy) * weight;
        }
    }
    const double sum = std::accumulate(out.profile.begin(), out.profile.end(), 0.0);
    if (sum > 0)
        for (double &v : out.profile)
            v /= sum;
    // Peaks two bins apart both count the bin between them, so the ratio can pass 1.
    out.tonalness = bandEnergy > 0 ? std::min(1.0, peakEnergy / bandEnergy) : 0.0;
    return out;
}

std::optional<Key> match(const Chroma &c)
{
    if (c.tonalness < kLeastTonalness)
        return std::nullopt;
    // Tonalness can be high with an empty profile, when every peak lies between semitones.
    if (std::accumulate(c.profile.begin(), c.profile.end(), 0.0) <= 0)
        return std::nullopt;
    std::array<double, kKeys> r{};
    for (int tonic = 0; tonic < 12; ++tonic) {
        r[size_t(keyOf(tonic, false))] = correlation(c.profile, kMajorProfile, tonic);
        r[size_t(keyOf(tonic, true))] = correlation(c.profile, kMinorProfile, tonic);
    }
    std::array<int, kKeys> order{};
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return r[size_t(a)] > r[size_t(b)]; });
    const double best = r[size_t(order[0])], second = r[size_t(order[1])];
    if (best < kLeastCorrelation)
        return std::nullopt;
    Key k;
    k.key = order[0];
    const double margin = std::clamp((best - second) / 0.15, 0.0, 1.0);
    // A best of 0.8 against 0.71 gives margin 0.6 and a score of 0.7; tonalness 0.45 scales that
    // by 0.75 to 0.525.
    k.confidence = std::clamp(0.5 * margin + 0.5 * best, 0.0, 1.0) * std::clamp(c.tonalness / 0.6, 0.0, 1.0);
    return k;
}

std::optional<Key> analyze(const float *samples, long long count, double rate)
{
    return match(chroma(samples, count, rate));
}

} // namespace KeyAnalysis
