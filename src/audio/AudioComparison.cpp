#include "audio/AudioComparison.h"

#include <cmath>
#include <memory>
#include <vector>

#include "audio/AudioFile.h"

namespace AudioComparison {
namespace {

struct Opening {
    double rate = 0;
    std::vector<float> mono;
};

Opening openingOf(const QString &path, long long extra)
{
    Opening out;
    Result<AudioFile> file = AudioFile::open(path);
    if (!file || !(file->sampleRate() > 0))
        return out;
    out.rate = file->sampleRate();
    const long long wanted = std::min(file->length(), (long long)(kSecondsCompared * out.rate) + extra);
    std::vector<std::vector<float>> buffer;
    while ((long long)out.mono.size() < wanted) {
        const long long got = file->read(wanted - (long long)out.mono.size(), buffer).valueOr(0);
        if (got <= 0)
            break;
        for (long long i = 0; i < got; ++i) {
            double sum = 0;
            for (const auto &ch : buffer)
                sum += ch[size_t(i)];
            const double x = sum / double(buffer.size());
            out.mono.push_back(std::isfinite(x) ? float(x) : 0.0f);
        }
    }
    return out;
}

} // namespace

double correlation(const QString &a, const QString &b)
{
    // b is read a little longer so that every shift compares the whole of a's opening.
    const Opening x = openingOf(a, 0);
    const Opening y = openingOf(b, kLargestShift);
    if (x.mono.empty() || y.mono.empty() || x.rate != y.rate)
        return 0;
    const size_t n = x.mono.size();
    double xx = 0;
    for (float v : x.mono)
        xx += double(v) * v;
    if (!(xx > 0))
        return 0;
    double best = 0;
    for (int shift = -kLargestShift; shift <= kLargestShift; ++shift) {
        double xy = 0, yy = 0;
        for (size_t i = 0; i < n; ++i) {
            const long long j = (long long)i + shift;
            if (j < 0 || j >= (long long)y.mono.size())
                continue;
            const double v = y.mono[size_t(j)];
            xy += double(x.mono[i]) * v;
            yy += v * v;
        }
        if (yy > 0)
            best = std::max(best, xy / std::sqrt(xx * yy));
    }
    return best;
}

} // namespace AudioComparison
