#pragma once
// The browser's list: the catalogue's records through the filter (text, folder, favourites) in
// the chosen order, or the sounds nearest to one sample, or the groups of duplicate files; shown
// through a SoundListModel. The criteria are set here without announcements (the store that QML
// sees announces them); visibleChanged follows each new list. Large lists are filtered, ordered
// and planned on a worker; a result is applied only while it is the latest request.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "library/FoldedTexts.h"
#include "library/Sound.h"
#include "library/SoundListModel.h"
#include "platform/Jobs.h"

class SoundCatalogue;
class SimilarityIndex;

class SoundFilter : public QObject {
    Q_OBJECT
public:
    SoundFilter(const SoundCatalogue *catalogue, SimilarityIndex *similarity, QObject *parent = nullptr);
    ~SoundFilter() override;

    const QList<Sound> &visible() const { return m_visible; }
    SoundListModel *model() const { return m_model; }

    QString search() const { return m_search; }
    // Filters after a short pause, so typing does not filter at every key.
    void setSearch(const QString &s);
    bool favoritesOnly() const { return m_favoritesOnly; }
    void setFavoritesOnly(bool on) { m_favoritesOnly = on; }
    QString folderFilter() const { return m_folderFilter; }
    void setFolderFilter(const QString &folder) { m_folderFilter = folder; }
    QString sortOrder() const { return m_sortOrder; }
    // An unknown name means "name"; false when the order stays. A pending search pause is dropped.
    bool setSortOrder(const QString &order);
    // The nearest sounds to path instead of the filtered list (empty: back to it); duplicates
    // are no longer shown. A path not fingerprinted yet is fingerprinted at once.
    QString similarTo() const { return m_similarTo; }
    void setSimilarTo(const QString &path);
    // The groups of duplicate files instead of the filtered list; no similar sounds.
    bool duplicatesOnly() const { return m_duplicatesOnly; }
    void setDuplicatesOnly(bool on);
    static constexpr int kSimilarCount = 50;

    // Works out the list for the current records and criteria (now, or on a worker for a large
    // library); an earlier request still running is dropped.
    void update();

    // The plain filter: path or a tag contains the query (case-insensitive), in folder, starred.
    static QList<Sound> filter(const QList<Sound> &sounds, const QString &query,
                               const QString &folder, bool favorites);
    // The same over texts prepared once per record with filterText (what update() runs).
    static QList<Sound> filter(const QList<Sound> &sounds, const FoldedTexts &filterTexts,
                               const QString &query, const QString &folder, bool favorites);
    static QString filterText(const Sound &s);
    static FoldedTexts foldedTexts(const QList<Sound> &sorted); // filterText of each, in parallel
    // The records in the browser's order: stable, so equal keys keep the display order; samples
    // without the value (not measured, no tempo, no key, added before dates were kept) come last.
    // Duration, tempo and key ascend; the date added descends, newest first.
    static QList<Sound> ordered(QList<Sound> sounds, const QString &order);
    static const QStringList &sortOrders();

signals:
    void visibleChanged();

private:
    bool showSimilarOrDuplicates();
    void setVisible(const QList<Sound> &v);
    void setVisible(SoundListModel::Plan plan); // plan.next, with the rows' moves worked out

    const SoundCatalogue *m_catalogue;
    SimilarityIndex *m_similarity;
    SoundListModel *m_model;
    QList<Sound> m_visible;
    QString m_search;
    bool m_favoritesOnly = false;
    QString m_folderFilter;
    QString m_sortOrder = QStringLiteral("name");
    QString m_similarTo;
    bool m_duplicatesOnly = false;
    QTimer m_pause; // the pause after a change of the search text
    Jobs::Task m_work;
    Jobs::Task m_duplicatesWork;
};
