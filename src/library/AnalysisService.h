#pragma once
// The analysis of the catalogue's samples, in two stages. The feature pass measures the features
// of the samples that lack them from a few short windows of each file, on the utility pool,
// merging batches into the catalogue's features in order and assigning them to the records at
// its end. The musical stage (AnalysisServiceMusic.cpp) then measures, from one decode of each
// file, the loudness and the loop or one-shot, tempo and key of the samples that have features
// but not these; it steps aside while a feature pass runs and publishes and saves every few
// seconds. Results are applied only while their run is current and the service exists.

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "library/SoundCatalogue.h"
#include "library/Sound.h"
#include "platform/Allocator.h"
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
    // From the call that starts it (the listing of what to measure included) until it ends.
    bool isMusicRunning() const { return m_musicRun || m_musicListing; }
    bool measuringMusic() const { return m_measuringMusic; }

    // The features of one file (without its loudness, which the musical stage measures); nothing
    // when it cannot be read or token was cancelled before. Any thread.
    static std::optional<SoundFeatures> analyze(const QString &path, const Jobs::CancelToken *token = nullptr);
    // Whether a record with these stored features needs the feature pass.
    static bool needsAnalysis(const SoundFeatures *stored);

    // What the musical stage measured of one file; each part missing where it was not asked for
    // or could not be measured.
    struct Measured {
        std::optional<SoundMusic> music;
        std::optional<SoundLoudness> loudness;
    };
    // The musical traits (from the first 30 seconds) and the loudness (of every frame, at the
    // file's own rate and channels) of one file, as asked, from a single decode of it. After a
    // read error the loudness is that of the frames before it, as LoudnessMeter::measure() gives
    // it. Nothing when token was cancelled meanwhile. Any thread.
    static Measured analyzeMusic(const QString &path, bool music = true, bool loudness = true,
                                 const Jobs::CancelToken *token = nullptr);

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
    // The musical stage's jobs leave their current file; their results are dropped.
    void cancelMusic();
    // The paths whose samples the stage measures, of the catalogue's state given (any thread).
    static QStringList musicPending(const QList<Sound> &sorted, const SoundCatalogue::Positions &positions,
                                    const SoundCatalogue::PendingFeatures &pending, const QSet<QString> &unreadable);
    void startMusicRun(QStringList pending);
    void launchMusicJobs();
    // What one file of a job was asked for, and what was measured.
    struct MusicResult {
        QString path;
        bool music = false;
        bool loudness = false;
        Measured measured;
    };
    using MusicResults = QList<MusicResult>;
    void musicMeasured(const std::shared_ptr<MusicRun> &run, const MusicResults &results);
    static bool musicDone(const std::shared_ptr<MusicRun> &run);
    void publishMusic(const std::shared_ptr<MusicRun> &run);
    void musicPublished(const std::shared_ptr<MusicRun> &run);
    void setMeasuringMusic(bool on);

    SoundCatalogue *m_catalogue;
    Jobs::Task m_task;
    std::shared_ptr<AnalysisPipeline> m_pipeline; // the running pass's workers
    bool m_analyzing = false;
    std::optional<Allocator::DecodingScope> m_decodingFeatures;
    std::shared_ptr<MusicRun> m_musicRun;
    bool m_musicListing = false;   // what the stage measures is being listed on a worker
    bool m_listMusicAgain = false; // the stage was asked for again meanwhile
    QSet<QString> m_musicUnreadable;
    bool m_measuringMusic = false;
    std::optional<Allocator::DecodingScope> m_decodingMusic;
};
