#include "audio/OnsetAnalysis.h"

#include <aubio/aubio.h>
#include <algorithm>
#include <cmath>
#include <memory>

namespace OnsetAnalysis {
namespace {
constexpr long long kPreludeHops = 16;
}

Onsets analyze(const float *samples, long long count, double rate, bool wrap)
{
    Onsets out;
    if (count <= 0 || !(rate > 0))
        return out;
    out.frameRate = rate / kHop;
    std::unique_ptr<aubio_onset_t, void (*)(aubio_onset_t *)> onset(
        new_aubio_onset("specflux", kWindow, kHop, uint_t(rate)), del_aubio_onset);
    std::unique_ptr<fvec_t, void (*)(fvec_t *)> in(new_fvec(kHop), del_fvec);
    std::unique_ptr<fvec_t, void (*)(fvec_t *)> hit(new_fvec(1), del_fvec);
    if (!onset || !in || !hit)
        return out;
    aubio_onset_set_minioi_ms(onset.get(), 40);
    aubio_onset_set_silence(onset.get(), -60);

    // The hops of the prelude (the loop's end, when wrapping) are heard but not kept.
    const long long hops = (count + kHop - 1) / kHop;
    const long long prelude = wrap ? std::min<long long>(hops, kPreludeHops) : 0;
    const double preludeSeconds = double(prelude * kHop) / rate;
    out.envelope.reserve(size_t(hops));
    std::vector<double> times;
    for (long long h = -prelude; h < hops; ++h) {
        const long long at = (h < 0 ? h + hops : h) * kHop;
        const long long n = std::min<long long>(kHop, count - at);
        std::copy(samples + at, samples + at + n, in->data);
        std::fill(in->data + n, in->data + kHop, 0.0f);
        aubio_onset_do(onset.get(), in.get(), hit.get());
        if (h >= 0) {
            const float d = float(aubio_onset_get_descriptor(onset.get()));
            out.envelope.push_back(std::isfinite(d) ? std::max(d, 0.0f) : 0.0f);
        }
        if (hit->data[0] > 0) {
            // aubio counts time from its first input, which was the prelude.
            const double t = double(aubio_onset_get_last_s(onset.get())) - preludeSeconds;
            if (t >= -0.5 * kHop / rate)
                times.push_back(std::max(0.0, t));
        }
    }
    // An onset's strength: the envelope's peak from just before it to shortly after.
    for (double t : times) {
        const auto at = (long long)std::llround(t * out.frameRate);
        float peak = 0;
        for (long long h = std::max<long long>(0, at - 2); h < std::min<long long>(hops, at + 6); ++h)
            peak = std::max(peak, out.envelope[size_t(h)]);
        out.times.push_back(t);
        out.strengths.push_back(peak);
    }
    return out;
}

} // namespace OnsetAnalysis
