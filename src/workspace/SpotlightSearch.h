#pragma once
// The state behind the keyboard-driven quick search: open flag, query, ranked results and the
// highlighted row. Ranking runs off the main thread on a snapshot of the library taken when the
// search opens (and again, coalesced, while analysis produces new features).

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "library/SearchSnapshot.h"
#include "library/SoundListModel.h"
#include "library/Sound.h"
#include "platform/Jobs.h"

class SoundLibrary;
class VexaAppearance;
Q_MOC_INCLUDE("library/SoundLibrary.h")
Q_MOC_INCLUDE("appearance/VexaAppearance.h")

class SpotlightSearch : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged)
    // Every assignment restarts the debounced search.
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    // The ranked sounds, best first. A new ranking moves the rows with inserts, removes and data
    // changes, so the result list keeps the delegates of rows that stay.
    Q_PROPERTY(SoundListModel *results READ resultModel CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY resultsChanged)
    // The highlighted row; assignments are clamped to the rows of results.
    Q_PROPERTY(int index READ index WRITE setIndex NOTIFY indexChanged)
public:
    static constexpr int searchDelayMs = 90;
    static constexpr int refreshDelayMs = 450;

    explicit SpotlightSearch(QObject *parent = nullptr);
    ~SpotlightSearch() override;

    bool isOpen() const { return m_isOpen; }
    QString query() const { return m_query; }
    void setQuery(const QString &q);
    const QList<Sound> &results() const { return m_results.rows(); }
    SoundListModel *resultModel() { return &m_results; }
    int count() const { return int(results().size()); }
    int index() const { return m_index; }
    void setIndex(int i);
    bool choicePending() const { return !m_chooseWhenReady.isNull(); }
    const QList<SoundWorkflow> &workflows() const { return m_workflows; }

    Q_INVOKABLE void open(SoundLibrary *library, VexaAppearance *appearance);
    Q_INVOKABLE void close();
    Q_INVOKABLE void move(int rows);
    // Picks sound, or the highlighted result when sound holds no Sound. Asked for the highlighted
    // result while the ranking of the query is still pending, it picks the top result as soon as
    // that arrives (unless the query changes or the search closes first).
    Q_INVOKABLE void choose(SoundLibrary *library, const QVariant &sound = QVariant());
    void choose(SoundLibrary *library, const std::optional<Sound> &sound);
    Q_INVOKABLE void refresh(SoundLibrary *library, VexaAppearance *appearance);
    void schedule(bool clearResults);

    // Whether the object with keyboard focus edits text (asked through the input method query,
    // so it holds for every text control).
    static bool isTextInput(QObject *focusObject);

signals:
    void isOpenChanged();
    void queryChanged();
    void resultsChanged();
    void indexChanged();
    // A debounced search published its results.
    void resultsPublished();
    // Candidates and workflows were taken from the library and the appearance store.
    void snapshotTaken();

private:
    void takeSnapshot(SoundLibrary *library, VexaAppearance *appearance);
    void setOpen(bool open);
    void setResults(const QList<Sound> &results);

    bool m_isOpen = false;
    QString m_query;
    SoundListModel m_results;
    int m_index = 0;
    SearchSnapshot m_snapshot;
    QList<SoundWorkflow> m_workflows;
    Jobs::Task m_work;
    Jobs::Task m_refreshWork;
    Jobs::Task m_prepareWork;
    bool m_searchPending = false; // a debounced ranking has not published yet
    QPointer<SoundLibrary> m_chooseWhenReady;
};
