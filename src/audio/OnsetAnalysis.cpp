#include "audio/OnsetAnalysis.h"

#include <aubio/aubio.h>
#include <algorithm>
#include <cmath>
#include <memory>

namespace OnsetAnalysis {
namespace {
constexpr long long kPreludeHops = 16;
// aubio dates an onset slightly before its detection; one at the very start of a loop can come
// out just before zero.
constexpr double kEarliest = 0.05;
constexpr double kWeightCorner = 300; // Hz: the flux weight halves here and keeps falling

// The magnitudes aubio_pvoc_do() gives, made the same way (the frame slid by a hop, windowed,
// its halves swapped, transformed: the same bits) without the phases it computes as well, an
// arctangent per bin and about half its cost, of which the envelope uses none.
class Magnitudes {
public:
    Magnitudes()
        : m_fft(new_aubio_fft(kWindow), del_aubio_fft), m_window(new_aubio_window(const_cast<char_t *>("hanningz"), kWindow), del_fvec),
          m_frame(new_fvec(kWindow), del_fvec), m_old(new_fvec(kWindow - kHop), del_fvec), m_spectrum(new_fvec(kWindow), del_fvec)
    {
    }
    bool valid() const { return m_fft && m_window && m_frame && m_old && m_spectrum; }
    void add(const fvec_t *hop, cvec_t *out)
    {
        constexpr uint_t kept = kWindow - kHop;
        smpl_t *frame = m_frame->data;
        std::copy(m_old->data, m_old->data + kept, frame);
        std::copy(hop->data, hop->data + kHop, frame + kept);
        std::copy(frame + kHop, frame + kWindow, m_old->data);
        fvec_weight(m_frame.get(), m_window.get());
        std::swap_ranges(frame, frame + kWindow / 2, frame + kWindow / 2);
        aubio_fft_do_complex(m_fft.get(), m_frame.get(), m_spectrum.get());
        aubio_fft_get_norm(m_spectrum.get(), out);
    }

private:
    std::unique_ptr<aubio_fft_t, void (*)(aubio_fft_t *)> m_fft;
    std::unique_ptr<fvec_t, void (*)(fvec_t *)> m_window, m_frame, m_old, m_spectrum;
};
static_assert(kWindow % 2 == 0 && kWindow > kHop);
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
    // The envelope is a spectral flux of its own, weighted toward low frequencies: beats are
    // carried by kicks, snares and bass, and hi-hats (broadband, with the most flux) would
    // otherwise make the off-beats look as strong as the beats.
    Magnitudes spectrum;
    std::unique_ptr<cvec_t, void (*)(cvec_t *)> grain(new_cvec(kWindow), del_cvec);
    if (!onset || !in || !hit || !spectrum.valid() || !grain)
        return out;
    const uint_t bins = grain->length;
    std::vector<float> weight(bins), previous(bins, 0.0f);
    for (uint_t b = 0; b < bins; ++b)
        weight[b] = float(1.0 / (1.0 + double(b) * rate / kWindow / kWeightCorner));
    aubio_onset_set_minioi_ms(onset.get(), 40);
    aubio_onset_set_silence(onset.get(), -60);

    // The hops of the prelude (the loop's end, when wrapping) are heard but not kept.
    const long long hops = (count + kHop - 1) / kHop;
    const long long prelude = wrap ? std::min<long long>(hops, kPreludeHops) : 0;
    const double preludeSeconds = double(prelude * kHop) / rate;
    out.envelope.reserve(size_t(hops));
    out.low.reserve(size_t(hops));
    out.mid.reserve(size_t(hops));
    std::vector<double> times;
    for (long long h = -prelude; h < hops; ++h) {
        const long long at = (h < 0 ? h + hops : h) * kHop;
        const long long n = std::min<long long>(kHop, count - at);
        std::copy(samples + at, samples + at + n, in->data);
        std::fill(in->data + n, in->data + kHop, 0.0f);
        aubio_onset_do(onset.get(), in.get(), hit.get());
        spectrum.add(in.get(), grain.get());
        double flux = 0, low = 0, mid = 0;
        for (uint_t b = 0; b < bins; ++b) {
            const float m = grain->norm[b];
            const double rise = std::max(0.0f, m - previous[b]);
            flux += weight[b] * rise;
            const double hz = double(b) * rate / kWindow;
            if (hz < kLowTop)
                low += rise;
            else if (hz < kMidTop)
                mid += rise;
            previous[b] = m;
        }
        if (h >= 0) {
            auto finite = [](double v) { return std::isfinite(v) ? float(v) : 0.0f; };
            out.envelope.push_back(finite(flux));
            out.low.push_back(finite(low));
            out.mid.push_back(finite(mid));
        }
        if (hit->data[0] > 0) {
            // aubio counts time from its first input, which was the prelude.
            const double t = double(aubio_onset_get_last_s(onset.get())) - preludeSeconds;
            if (t >= -kEarliest)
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
