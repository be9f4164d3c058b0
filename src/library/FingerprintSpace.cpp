#include "library/FingerprintSpace.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <queue>

namespace {

// Two files are near-duplicates when their scaled fingerprints lie closer than this and their
// lengths agree (lossy re-encodings keep the length to a few milliseconds).
constexpr float kNearDuplicateDistance = 1.0f;
constexpr double kDurationSlackSeconds = 0.02;
constexpr double kDurationSlackRatio = 0.005;

// Every dimension scaled to unit spread across the library, so none dominates by its units.
struct Scaling {
    std::array<float, TimbreFingerprint::kDims> mean{};
    std::array<float, TimbreFingerprint::kDims> inverseSpread{};
};

// Weight of each dimension after scaling, tuned on the drum sets of the similarity benchmark:
// the cepstral means carry most of the timbre; their spread over time and the coarse spectral
// shape (centroid, flatness, roll-off) overlap with them and count less.
constexpr std::array<float, TimbreFingerprint::kDims> kWeights = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,                                 // cepstral means
    0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, // their spread
    0.5f, 0.5f, 0.5f, 0.5f,                                             // centroid, flatness, roll-off
    1, 1, 1, 1, 1, 1};                                                  // envelope, duration, flux, crossings

Scaling scalingOf(const FingerprintMap &entries)
{
    constexpr int D = TimbreFingerprint::kDims;
    std::array<double, D> sum{}, squares{};
    for (const FingerprintEntry &e : entries)
        for (int d = 0; d < D; ++d) {
            sum[size_t(d)] += e.vector[size_t(d)];
            squares[size_t(d)] += double(e.vector[size_t(d)]) * e.vector[size_t(d)];
        }
    Scaling s;
    const double n = std::max<double>(1.0, double(entries.size()));
    for (int d = 0; d < D; ++d) {
        const double mean = sum[size_t(d)] / n;
        const double var = std::max(0.0, squares[size_t(d)] / n - mean * mean);
        s.mean[size_t(d)] = float(mean);
        s.inverseSpread[size_t(d)] = var > 1e-12 ? float(kWeights[size_t(d)] / std::sqrt(var)) : 0.0f;
    }
    return s;
}

void scaleInto(const Scaling &s, const TimbreFingerprint::Vector &v, float *out)
{
    for (int d = 0; d < TimbreFingerprint::kDims; ++d)
        out[d] = (v[size_t(d)] - s.mean[size_t(d)]) * s.inverseSpread[size_t(d)];
}

float distance2(const float *a, const float *b, int dims)
{
    float sum = 0;
    for (int d = 0; d < dims; ++d) {
        const float x = a[d] - b[d];
        sum += x * x;
    }
    return sum;
}

// Whether the squared distance is below limit; stops as soon as it cannot be (most pairs are
// far apart in the first few dimensions).
bool withinDistance2(const float *a, const float *b, int dims, float limit)
{
    float sum = 0;
    for (int d = 0; d < dims; ++d) {
        const float x = a[d] - b[d];
        sum += x * x;
        if (sum >= limit)
            return false;
    }
    return true;
}

} // namespace

FingerprintSpace::FingerprintSpace(const FingerprintMap &entries)
{
    const Scaling scaling = scalingOf(entries);
    m_rows.resize(size_t(entries.size()) * kDims);
    m_paths.reserve(entries.size());
    m_rowOf.reserve(entries.size());
    // Rows in path order, so equal distances rank the same way in every process.
    QStringList paths = entries.keys();
    std::sort(paths.begin(), paths.end());
    int row = 0;
    for (const QString &p : std::as_const(paths)) {
        scaleInto(scaling, entries.find(p)->vector, m_rows.data() + size_t(row) * kDims);
        m_rowOf.insert(p, row++);
    }
    m_paths = std::move(paths);
}

int FingerprintSpace::rowOf(const QString &path) const
{
    return m_rowOf.value(path, -1);
}

std::vector<int> FingerprintSpace::nearestRows(const float *rows, int n, int dims, const float *query, int k, int skip)
{
    using Hit = std::pair<float, int>; // the largest kept distance on top
    std::priority_queue<Hit> best;
    for (int r = 0; r < n; ++r) {
        if (r == skip)
            continue;
        const float d = distance2(rows + size_t(r) * size_t(dims), query, dims);
        if (int(best.size()) < k)
            best.emplace(d, r);
        else if (Hit(d, r) < best.top()) {
            best.pop();
            best.emplace(d, r);
        }
    }
    std::vector<int> out(best.size());
    for (size_t i = out.size(); i-- > 0;) {
        out[i] = best.top().second;
        best.pop();
    }
    return out;
}

QStringList FingerprintSpace::nearest(const QString &path, int k) const
{
    const int row = rowOf(path);
    if (row < 0 || k <= 0)
        return {};
    const std::vector<int> rows = nearestRows(m_rows.data(), int(m_paths.size()), kDims,
                                              m_rows.data() + size_t(row) * kDims, k, row);
    QStringList out;
    out.reserve(qsizetype(rows.size()));
    for (int r : rows)
        out.append(m_paths.at(r));
    return out;
}

QList<QStringList> FingerprintSpace::findDuplicates(const FingerprintMap &entries, const Confirm &confirm)
{
    constexpr int D = TimbreFingerprint::kDims;
    const Scaling scaling = scalingOf(entries);
    struct Item {
        QString path;
        double duration;
        quint64 hash;
        int row;
    };
    std::vector<Item> items;
    items.reserve(size_t(entries.size()));
    std::vector<float> rows(size_t(entries.size()) * D);
    int row = 0;
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it, ++row) {
        scaleInto(scaling, it->vector, rows.data() + size_t(row) * D);
        items.push_back({it.key(), it->duration, it->audioHash, row});
    }
    std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        return a.duration != b.duration ? a.duration < b.duration : a.path < b.path;
    });
    // Union-find over items: equal audio, or near in timbre with the same length.
    std::vector<size_t> parent(items.size());
    std::iota(parent.begin(), parent.end(), size_t(0));
    auto root = [&](size_t i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    const float limit = kNearDuplicateDistance * kNearDuplicateDistance;
    for (size_t i = 0; i < items.size(); ++i) {
        const double slack = kDurationSlackSeconds + kDurationSlackRatio * items[i].duration;
        for (size_t j = i + 1; j < items.size() && items[j].duration - items[i].duration <= slack; ++j) {
            if (root(i) == root(j))
                continue;
            const bool same = items[i].hash == items[j].hash;
            if (same
                || (withinDistance2(rows.data() + size_t(items[i].row) * D, rows.data() + size_t(items[j].row) * D, D, limit)
                    && confirm(items[i].path, items[j].path)))
                parent[root(j)] = root(i);
        }
    }
    QHash<size_t, QStringList> groups;
    for (size_t i = 0; i < items.size(); ++i)
        groups[root(i)].append(items[i].path);
    QList<QStringList> out;
    for (QStringList &g : groups)
        if (g.size() > 1) {
            g.sort();
            out.append(g);
        }
    std::sort(out.begin(), out.end(), [](const QStringList &a, const QStringList &b) { return a.first() < b.first(); });
    return out;
}
