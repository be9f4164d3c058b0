#pragma once
// Fingerprints as points in one space: every dimension scaled to unit spread over the set, so
// no dimension dominates by its units, and Euclidean distance there is the dissimilarity.
// Immutable once built; any thread.

#include <QHash>
#include <QStringList>
#include <functional>
#include <vector>

#include "library/FingerprintFile.h"

class FingerprintSpace {
public:
    static constexpr int kDims = TimbreFingerprint::kDims;

    explicit FingerprintSpace(const FingerprintMap &entries);

    // Up to k other paths, nearest first; empty when path has no fingerprint.
    QStringList nearest(const QString &path, int k) const;

    int size() const { return int(m_paths.size()); }
    const QStringList &paths() const { return m_paths; }
    const std::vector<float> &rows() const { return m_rows; } // row-major, kDims per row
    int rowOf(const QString &path) const;                   // -1 when absent

    // The k rows of n nearest to query by squared Euclidean distance (ties by row), skipping
    // row skip: exact brute force.
    static std::vector<int> nearestRows(const float *rows, int n, int dims, const float *query, int k, int skip = -1);

    // Groups (two or more paths each, sorted) of files holding the same audio, or audio so close
    // that only a lossy re-encoding or a change of gain tells them apart. Pairs equal in every
    // decoded sample are taken as they are; pairs that are only near in timbre and length are
    // kept when confirm(a, b) says so (AudioComparison::sameAudio compares the waveforms).
    using Confirm = std::function<bool(const QString &, const QString &)>;
    static QList<QStringList> findDuplicates(const FingerprintMap &entries, const Confirm &confirm);

private:
    std::vector<float> m_rows;
    QStringList m_paths;
    QHash<QString, int> m_rowOf;
};
