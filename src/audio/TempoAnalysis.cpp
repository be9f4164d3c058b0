#include "audio/TempoAnalysis.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

namespace TempoAnalysis {
namespace {

constexpr int kBeatsWeighed = 4;      // salience sums the correlation at 1 … 4 beat periods
constexpr double kGridStep = 0.25;    // BPM between grid tempi
constexpr double kFasterWins = 0.7;   // off-beats this strong make the faster pulse the beat
constexpr double kBarFitShare = 0.75; // a whole-beat tempo must be this salient to be preferred
constexpr double kBandPresent = 0.05; // a band whose peak is below this share of the other's is empty
constexpr double kBackbeatShown = 0.2; // backbeat contrast, in band peaks, that tells the beat
constexpr double kBackbeatLead = 1.5;  // … when this many times that of the next tempo

struct Correlation {
    std::vector<double> values; // by lag in frames, from 0
    size_t period = 0;          // envelope length, for a circular correlation
    bool circular = false;

    // Linearly interpolated at a fractional lag; 0 where it was not computed.
    double at(double lag) const
    {
        if (lag < 0)
            return 0;
        if (circular)
            lag = std::fmod(lag, double(period));
        const auto i = size_t(lag);
        const double f = lag - double(i);
        const size_t j = circular && i + 1 == period ? 0 : i + 1;
        if (i >= values.size() || j >= values.size())
            return 0;
        return values[i] * (1 - f) + values[j] * f;
    }
};

// Autocorrelation of the mean-removed envelope, normalised so lag 0 is 1. Circular for a whole
// loop (it repeats), otherwise unbiased over the overlap.
Correlation correlate(const std::vector<float> &envelope, bool circular, size_t maxLag)
{
    Correlation c;
    c.circular = circular;
    const size_t n = envelope.size();
    c.period = n;
    const double mean = std::accumulate(envelope.begin(), envelope.end(), 0.0) / double(n);
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = double(envelope[i]) - mean;
    const size_t lags = std::min(maxLag + 2, n);
    c.values.assign(lags, 0.0);
    for (size_t l = 0; l < lags; ++l) {
        double s = 0;
        if (circular) {
            for (size_t i = 0; i + l < n; ++i)
                s += x[i] * x[i + l];
            for (size_t i = n - l; i < n; ++i)
                s += x[i] * x[i + l - n];
            s /= double(n);
        } else {
            for (size_t i = 0; i + l < n; ++i)
                s += x[i] * x[i + l];
            s /= double(n - l);
        }
        c.values[l] = s;
    }
    const double zero = c.values.empty() ? 0 : c.values[0];
    if (zero > 0)
        for (double &v : c.values)
            v /= zero;
    return c;
}

// How strongly the envelope repeats at this tempo's beat and its first multiples.
double salience(const Correlation &c, double frameRate, double bpm, size_t usableLag)
{
    const double period = 60.0 * frameRate / bpm;
    double sum = 0;
    int terms = 0;
    for (int m = 1; m <= kBeatsWeighed; ++m) {
        const double lag = period * m;
        if (!c.circular && lag > double(usableLag))
            break;
        sum += c.at(lag);
        ++terms;
    }
    return terms ? sum / terms : 0;
}

// The envelope's peak within a hop of a (fractional) frame: a pulse train rarely lands exactly
// on a hop. Wraps around for a whole loop; 0 past the end otherwise.
float near(const std::vector<float> &envelope, double at, bool circular)
{
    const auto n = (long long)envelope.size();
    const auto i = (long long)std::llround(at);
    float v = 0;
    for (long long j = i - 1; j <= i + 1; ++j) {
        long long k = j;
        if (circular)
            k = ((k % n) + n) % n;
        if (k >= 0 && k < n)
            v = std::max(v, envelope[size_t(k)]);
    }
    return v;
}

// Mean envelope on a pulse train of this tempo, at its best phase: how strong its beats are.
double pulseStrength(const std::vector<float> &envelope, double frameRate, double bpm, bool circular)
{
    const double period = 60.0 * frameRate / bpm;
    const auto n = double(envelope.size());
    double best = 0;
    for (long long phase = 0; phase < (long long)std::ceil(period); ++phase) {
        double sum = 0;
        int count = 0;
        for (double at = double(phase); at < n; at += period, ++count)
            sum += near(envelope, at, circular);
        if (count)
            best = std::max(best, sum / count);
    }
    return best;
}

// The kick (low band) and snare envelopes, each scaled to its peak; nothing when either is
// missing (a click track, a bass line alone), which then says nothing of the beat.
struct Bands {
    std::vector<float> low, mid;
};

std::optional<Bands> scaledBands(const OnsetAnalysis::Onsets &onsets)
{
    if (onsets.low.size() != onsets.envelope.size() || onsets.mid.size() != onsets.envelope.size())
        return std::nullopt;
    const float low = *std::max_element(onsets.low.begin(), onsets.low.end());
    const float mid = *std::max_element(onsets.mid.begin(), onsets.mid.end());
    if (!(low > 0) || !(mid > 0) || low < kBandPresent * mid || mid < kBandPresent * low)
        return std::nullopt;
    Bands b{onsets.low, onsets.mid};
    // Kicks carry much in the mid band too: a snare is a hit whose mid band outweighs its low.
    // Scaled to the most snare-like hit, as a soft snare next to a loud kick is still the snare.
    float snare = 0;
    for (size_t i = 0; i < b.low.size(); ++i) {
        b.low[i] /= low;
        b.mid[i] = std::max(0.0f, b.mid[i] / mid - b.low[i]);
        snare = std::max(snare, b.mid[i]);
    }
    if (snare < kBandPresent)
        return std::nullopt;
    for (float &v : b.mid)
        v /= snare;
    return b;
}

// How clearly the drums play a backbeat at this tempo: kicks on beats 1 and 3 of a 4/4 bar more
// than on 2 and 4, and snares on 2 and 4 more than on 1 and 3, at the best phase.
// The lesser of the two contrasts, in band peaks: both must hold. At double the tempo the kick
// and snare fall on alternate bars' halves and the contrast vanishes or turns, at half the tempo
// all beats carry the same drum.
double backbeat(const Bands &b, double frameRate, double bpm, bool circular)
{
    const double period = 60.0 * frameRate / bpm;
    const auto n = double(b.low.size());
    // A whole loop shows a bar's pattern only when it holds whole bars at this tempo (wrapped
    // round, a loop of two beats would compare beat 1 with itself).
    const long long beats = circular ? std::llround(n / period) : (long long)(n / period);
    if (beats < 4 || (circular && (beats % 4 != 0 || std::abs(n / period - double(beats)) > 0.25)))
        return 0;
    double best = 0;
    for (long long phase = 0; phase < (long long)std::ceil(period); ++phase) {
        double kick[4] = {}, snare[4] = {};
        int count[4] = {};
        for (long long j = 0; j < beats; ++j) {
            const double at = double(phase) + double(j) * period;
            kick[j % 4] += near(b.low, at, circular);
            snare[j % 4] += near(b.mid, at, circular);
            ++count[j % 4];
        }
        for (int p = 0; p < 4; ++p) {
            kick[p] /= count[p];
            snare[p] /= count[p];
        }
        for (int r = 0; r < 2; ++r) { // the downbeats at 0 and 2, or at 1 and 3
            const int d0 = r, d1 = r + 2, b0 = r + 1, b1 = (r + 3) % 4;
            const double kicks = (kick[d0] + kick[d1] - kick[b0] - kick[b1]) / 2;
            const double snares = (snare[b0] + snare[b1] - snare[d0] - snare[d1]) / 2;
            best = std::max(best, std::min(kicks, snares));
        }
    }
    return best;
}

// Whole bars fit best, then half bars, then any whole number of beats.
double barWeight(int beats)
{
    if (beats % 4 == 0)
        return 1.0;
    if (beats % 2 == 0)
        return 0.95;
    return 0.85;
}

} // namespace

std::optional<Tempo> analyze(const OnsetAnalysis::Onsets &onsets, double loopSeconds)
{
    const std::vector<float> &envelope = onsets.envelope;
    const double frameRate = onsets.frameRate;
    if (envelope.size() < 8 || !(frameRate > 0))
        return std::nullopt;
    const double seconds = double(envelope.size()) / frameRate;
    // A loop needs at least two beats of the slowest tempo to say anything.
    if (seconds < 2 * 60.0 / kFastest)
        return std::nullopt;
    const bool circular = loopSeconds > 0;
    const auto maxLag = size_t(std::ceil(60.0 * frameRate / kSlowest * kBeatsWeighed));
    // Without wrapping, a lag is only trusted over at least half the envelope.
    const size_t usableLag = circular ? envelope.size() : envelope.size() / 2;
    const Correlation c = correlate(envelope, circular, maxLag);
    if (c.values.empty() || !(c.values[0] > 0))
        return std::nullopt;

    // The grid of tempi; its local maxima are the candidates.
    std::vector<double> grid, score;
    for (double bpm = kSlowest; bpm <= kFastest + 1e-9; bpm += kGridStep) {
        if (!circular && 60.0 * frameRate / bpm > double(usableLag))
            continue;
        grid.push_back(bpm);
        score.push_back(salience(c, frameRate, bpm, usableLag));
    }
    if (grid.size() < 3)
        return std::nullopt;
    const double best = *std::max_element(score.begin(), score.end());
    if (!(best > 0.05))
        return std::nullopt;

    struct Candidate {
        double bpm, salience;
    };
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < grid.size(); ++i) {
        const bool peak = (i == 0 || score[i] >= score[i - 1]) && (i + 1 == grid.size() || score[i] > score[i + 1]);
        if (!peak)
            continue;
        double bpm = grid[i];
        if (i > 0 && i + 1 < grid.size()) { // parabolic refinement between grid points
            const double a = score[i - 1], b = score[i], d = score[i + 1];
            const double denom = a - 2 * b + d;
            if (denom < 0)
                bpm += std::clamp(0.5 * (a - d) / denom, -0.5, 0.5) * kGridStep;
        }
        candidates.push_back({bpm, salience(c, frameRate, bpm, usableLag)});
    }

    // For a whole loop, each candidate moves to the nearest tempo that fits a whole number of
    // beats into the loop, when that tempo is nearly as salient.
    if (circular) {
        for (Candidate &cand : candidates) {
            const int beats = std::max(1, int(std::lround(loopSeconds * cand.bpm / 60.0)));
            const double fitted = 60.0 * beats / loopSeconds;
            if (std::abs(fitted - cand.bpm) > 0.03 * cand.bpm || fitted < kSlowest - 0.5 || fitted > kFastest + 0.5)
                continue;
            const double s = salience(c, frameRate, fitted, usableLag) * barWeight(beats);
            if (s >= kBarFitShare * cand.salience)
                cand = {fitted, std::max(s, cand.salience * barWeight(beats))};
        }
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate &a, const Candidate &b) { return a.salience > b.salience; });
    const Candidate top = candidates.front();
    // Salience cannot tell a tempo from its double or half (every beat of one is on a beat of
    // the other). Where the drums play a backbeat, it marks the beat. Otherwise the beat is the
    // faster pulse when its off-beats are nearly as strong as its beats, else the slower one.
    Candidate chosen = top;
    bool told = false;
    if (const std::optional<Bands> bands = scaledBands(onsets)) {
        double lead = 0, next = 0, leadBpm = 0;
        for (const double factor : {0.25, 0.5, 1.0, 2.0, 4.0}) {
            const double bpm = top.bpm * factor;
            if (bpm < kSlowest - 0.5 || bpm > kFastest + 0.5)
                continue;
            const double contrast = backbeat(*bands, frameRate, bpm, circular);
            if (contrast > lead) {
                next = lead;
                lead = contrast;
                leadBpm = bpm;
            } else {
                next = std::max(next, contrast);
            }
        }
        if (lead >= kBackbeatShown && lead >= kBackbeatLead * next) {
            chosen = {leadBpm, salience(c, frameRate, leadBpm, usableLag)};
            told = true;
        }
    }
    for (int step = 0; step < 3 && !told; ++step) {
        if (chosen.bpm * 2 <= kFastest + 0.5 &&
            pulseStrength(envelope, frameRate, chosen.bpm * 2, circular) >=
                kFasterWins * pulseStrength(envelope, frameRate, chosen.bpm, circular)) {
            chosen = {chosen.bpm * 2, salience(c, frameRate, chosen.bpm * 2, usableLag)};
        } else if (chosen.bpm / 2 >= kSlowest - 0.5 &&
                   pulseStrength(envelope, frameRate, chosen.bpm, circular) <
                       kFasterWins * pulseStrength(envelope, frameRate, chosen.bpm / 2, circular)) {
            chosen = {chosen.bpm / 2, salience(c, frameRate, chosen.bpm / 2, usableLag)};
        } else {
            break;
        }
    }

    // Confidence: how much the chosen tempo stands out from tempi that are not its multiples.
    double rival = 0;
    for (const Candidate &cand : candidates) {
        const double ratio = cand.bpm > chosen.bpm ? cand.bpm / chosen.bpm : chosen.bpm / cand.bpm;
        const double nearest = std::round(ratio * 2) / 2; // 1, 1.5, 2, 3 … are related tempi
        if (std::abs(ratio - nearest) < 0.04 && nearest == std::round(nearest))
            continue;
        rival = std::max(rival, cand.salience);
    }
    Tempo t;
    t.bpm = chosen.bpm;
    const double strength = std::clamp(chosen.salience, 0.0, 1.0);
    const double margin = chosen.salience > 0 ? std::clamp(1.0 - rival / chosen.salience, 0.0, 1.0) : 0.0;
    t.confidence = std::clamp(0.5 * strength + 0.5 * margin, 0.0, 1.0);
    return t;
}

} // namespace TempoAnalysis
