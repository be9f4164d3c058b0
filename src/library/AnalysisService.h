#pragma once
// The analysis of the catalogue's samples, in two stages. The feature pass measures features and
// loudness of the samples that lack them, on the utility pool, merging batches into the
// catalogue's features in order and assigning them to the records at its end. The musical stage
// (AnalysisServiceMusic.cpp) then measures loop or one-shot, tempo and key of the samples that
// have features but not these; it steps aside while a feature pass runs and publishes and saves
// every few seconds. Results are applied only while their run is current and the service exists.

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "library/Sound.h"
#include "platform/Jobs.h"

class SoundCatalogue;
class AnalysisPipeline; // AnalysisService.cpp

class AnalysisService : public QObject {
    Q_OBJECT
public:
    explicit AnalysisService(SoundCatalogue *catalogue, QObject *parent = nullptr);
    ~AnalysisService() override;

    // Starts the feature pass over the samples that need it, unless one runs.
    void ensureFeatures();
    // Cancels the feature pass and waits until its workers have left their current file.
    void stopFeatures();
    // Whether a feature pass holds its task (from its start until its end is handled).
    bool isRunning() const { return m_task.isValid(); }
    // The flag shown while a feature pass runs (cleared before the pass lets go of its task).
    bool analyzing() const { return m_analyzing; }

    // Starts the musical stage, or resumes it after a feature pass.
    void ensureMusic();
    bool isMusicRunning() const { return bool(m_musicRun); }
    bool measuringMusic() const { return m_measuringMusic; }

    // The features and loudness of one file, from a single decode of it; nothing when it cannot
    // be read or token was cancelled meanwhile. Any thread.
    static std::optional<SoundFeatures> analyze(const QString &path, const Jobs::CancelToken *token = nullptr);
    // Whether a record with these stored features still needs (part of) the analysis.
    static bool needsAnalysis(const SoundFeatures *stored);
    static std::optional<SoundMusic> analyzeMusic(const QString &path);

signals:
    void analyzingChanged();
    void measuringMusicChanged();
    // Features or musical traits were merged into the catalogue's features.
    void featuresChanged();
    // The catalogue's records were replaced by the same records with their features (saved).
    void recordsAssigned();
    void musicFinished();

private:
    struct Coordinator;
    struct MusicRun;
    void setAnalyzing(bool on);
    QStringList musicPending() const;
    void launchMusicJobs();
    using MusicResults = QList<std::pair<QString, std::optional<SoundMusic>>>;
    void musicMeasured(const std::shared_ptr<MusicRun> &run, const MusicResults &results);
    static bool musicDone(const std::shared_ptr<MusicRun> &run);
    void publishMusic(const std::shared_ptr<MusicRun> &run);
    void musicPublished(const std::shared_ptr<MusicRun> &run);
    void setMeasuringMusic(bool on);

    SoundCatalogue *m_catalogue;
    Jobs::Task m_task;
    std::shared_ptr<AnalysisPipeline> m_pipeline; // the running pass's workers
    bool m_analyzing = false;
    std::shared_ptr<MusicRun> m_musicRun;
    QSet<QString> m_musicUnreadable;
    bool m_measuringMusic = false;
};
