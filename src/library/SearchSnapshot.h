#pragma once
// A candidate list prepared for descriptive search: the lower-cased, canonically composed names
// and joined tags of all candidates in a few buffers, the names for ordering (read from the
// records' paths where already composed), and each candidate's features, shared with the records,
// so that a query scans the candidates without allocating.

#include <QList>
#include <QString>
#include <memory>

#include "library/SoundLibrary.h"

// One ranked record and the score it earned.
struct SearchHit {
    Sound sound;
    double score = 0;
};

class SearchSnapshot {
public:
    SearchSnapshot();
    explicit SearchSnapshot(const QList<SearchCandidate> &candidates);
    // The catalogue's records in display order, each paired with the features of its path (see
    // SoundCatalogue::features). All kept shared, not copied; the positions and pending features
    // are let go once the texts are built.
    SearchSnapshot(QList<Sound> sounds, SoundCatalogue::Positions positions, SoundCatalogue::PendingFeatures pending);

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }

    // Builds the prepared texts now rather than on the first query. Safe to call from any
    // thread and any number of times; copies share the prepared data. False when token was
    // cancelled before the texts were built (a later call builds them).
    bool prepare(const Jobs::CancelToken *token = nullptr) const;

    // At most 12 hits, best first; with an empty query the first 12 candidates (score 0). Empty
    // when token is cancelled before the ranking ends.
    QList<SearchHit> rank(const QString &query, const QList<SoundWorkflow> &workflows,
                          const Jobs::CancelToken *token = nullptr) const;

    static constexpr int maxResults = 12;

private:
    struct Data;
    std::shared_ptr<Data> d;
};
