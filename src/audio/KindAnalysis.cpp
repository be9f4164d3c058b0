#include "audio/KindAnalysis.h"

#include <algorithm>
#include <cmath>

namespace KindAnalysis {
namespace {

constexpr double kEnvelopeSeconds = 0.02;
constexpr double kStrongOnset = 0.25; // share of the strongest onset that counts as an event
constexpr double kBandOnset = 0.1;    // a softer one in the mid band that starts a sound of its own:
constexpr double kQuietBefore = 0.06; // it stands out of the band's flux in these seconds before it
constexpr double kRise = 2;           // by this factor,
constexpr double kHeard = 0.05;       // and its level reaches this share of the loudest moment's
constexpr double kRattle = 0.13;      // seconds: a weaker onset this soon after a hit belongs to it
constexpr int kLeastEvents = 3;
constexpr double kLeastSpread = 0.5;  // events must cover this share of the sound
constexpr double kSustainedEnd = 0.1; // a one-shot has decayed below this share of its peak level

} // namespace

Kind classify(const float *samples, long long count, double rate, double seconds, bool wholeSound,
              const OnsetAnalysis::Onsets &onsets)
{
    if (count <= 0 || !(rate > 0) || seconds < kShortestLoop)
        return Kind::OneShot;

    // The sound's level in short frames.
    const auto frame = std::max<long long>(1, (long long)(kEnvelopeSeconds * rate));
    double peakLevel = 0;
    std::vector<double> levels;
    for (long long at = 0; at < count; at += frame) {
        const long long n = std::min(frame, count - at);
        double e = 0;
        for (long long i = 0; i < n; ++i) {
            const double x = std::isfinite(samples[at + i]) ? samples[at + i] : 0.0;
            e += x * x;
        }
        levels.push_back(std::sqrt(e / double(n)));
        peakLevel = std::max(peakLevel, levels.back());
    }
    if (!(peakLevel > 0))
        return Kind::OneShot;

    // Strong onsets: those within reach of the strongest one, in the weighted envelope or in
    // the low or mid band on its own; and softer ones in the mid band that start a sound of
    // their own (a soft snare beside a loud kick is still an event; the beating of a ringing
    // chord is not).
    auto peaks = [&](const std::vector<float> &envelope) {
        std::vector<float> out(onsets.times.size(), 0.0f);
        if (envelope.empty())
            return out;
        const float top = *std::max_element(envelope.begin(), envelope.end());
        if (!(top > 0))
            return out;
        const auto n = (long long)envelope.size();
        for (size_t i = 0; i < out.size(); ++i) {
            const auto at = (long long)std::llround(onsets.times[i] * onsets.frameRate);
            for (long long h = std::max<long long>(0, at - 2); h < std::min<long long>(n, at + 6); ++h)
                out[i] = std::max(out[i], envelope[size_t(h)] / top);
        }
        return out;
    };
    const float strongest = onsets.strengths.empty()
        ? 0.0f
        : *std::max_element(onsets.strengths.begin(), onsets.strengths.end());
    const std::vector<float> low = peaks(onsets.low), mid = peaks(onsets.mid);
    // An onset that stands out of its band's flux just before it starts a sound of its own; one
    // inside a sound that still rings (or rattles) does not.
    auto startsSound = [&](const std::vector<float> &band, size_t i) {
        const auto at = (long long)std::llround(onsets.times[i] * onsets.frameRate);
        const auto n = (long long)band.size();
        const auto before = (long long)std::ceil(kQuietBefore * onsets.frameRate);
        float prior = 0, peak = 0;
        for (long long h = std::max<long long>(0, at - 2 - before); h < std::min(n, at - 2); ++h)
            prior = std::max(prior, band[size_t(h)]);
        for (long long h = std::max<long long>(0, at - 2); h < std::min<long long>(n, at + 6); ++h)
            peak = std::max(peak, band[size_t(h)]);
        if (!(peak > kRise * prior))
            return false;
        // and is heard: not a stir in a tail that has all but died away.
        double heard = 0;
        const auto first = (long long)(onsets.times[i] / kEnvelopeSeconds);
        for (long long f = std::max<long long>(0, first); f < std::min((long long)levels.size(), first + 3); ++f)
            heard = std::max(heard, levels[size_t(f)]);
        return heard >= kHeard * peakLevel;
    };
    std::vector<double> events;
    std::vector<float> eventStrengths;
    for (size_t i = 0; i < onsets.times.size(); ++i)
        if (onsets.strengths[i] >= kStrongOnset * strongest || low[i] >= kStrongOnset || mid[i] >= kStrongOnset ||
            (mid[i] >= kBandOnset && startsSound(onsets.mid, i))) {
            events.push_back(onsets.times[i]);
            eventStrengths.push_back(onsets.strengths[i]);
        }
    const double span = double(count) / rate;
    const double spread = events.size() >= 2 ? (events.back() - events.front()) / span : 0.0;
    const bool rhythmic = int(events.size()) >= kLeastEvents && spread >= kLeastSpread;

    // The level of the sound's last tenth against its loudest moment: a one-shot has died away,
    // a loop is cut while it still plays.
    bool sustained = true; // a sound longer than what was read is taken as still playing
    if (wholeSound) {
        const size_t tail = std::max<size_t>(1, levels.size() / 10);
        double end = 0;
        for (size_t i = levels.size() - tail; i < levels.size(); ++i)
            end = std::max(end, levels[i]);
        sustained = end >= kSustainedEnd * peakLevel;
    }
    if (!rhythmic)
        return Kind::OneShot;
    // A loop that has died away by its end still plays its next event in time: the wait from
    // the last event round to the first is no longer than its longest gap between hits. (Not
    // a typical gap: a hit that sweeps or rattles has onsets of its own close together.) A
    // weaker event just after another is that hit's rattle, not a hit of its own: it does not
    // split the gap to the next hit.
    double longestGap = 0, hit = events.front();
    for (size_t i = 1; i < events.size(); ++i) {
        if (events[i] - events[i - 1] < kRattle && eventStrengths[i] < eventStrengths[i - 1])
            continue;
        longestGap = std::max(longestGap, events[i] - hit);
        hit = events[i];
    }
    const double wait = seconds - events.back() + events.front();
    const bool onTime = wholeSound && wait <= 1.25 * longestGap + 0.05;
    return sustained || onTime ? Kind::Loop : Kind::OneShot;
}

} // namespace KindAnalysis
