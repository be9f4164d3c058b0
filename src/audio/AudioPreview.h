#pragma once
// The observable preview player of the selected sample: waveform, duration, position, trim
// range, playing and loading flags, and the last load error.

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include "audio/LoudnessMeter.h"
#include "audio/PlaybackEngine.h"
#include "platform/Jobs.h"

class AudioPreview : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("AudioPreview is owned by the SoundLibrary")
    Q_PROPERTY(QList<float> waveform READ waveform NOTIFY waveformChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(double position READ position NOTIFY positionChanged)
    Q_PROPERTY(double trimStart READ trimStart WRITE setTrimStart NOTIFY trimStartChanged)
    Q_PROPERTY(double trimEnd READ trimEnd WRITE setTrimEnd NOTIFY trimEndChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    // Listening options, kept in the settings store: every new selection by the user plays at
    // once; the output level (0 to 1, linear); playing each sample at its matched loudness.
    Q_PROPERTY(bool autoPlay READ autoPlay WRITE setAutoPlay NOTIFY autoPlayChanged)
    Q_PROPERTY(double volume READ volume WRITE setVolume NOTIFY volumeChanged)
    Q_PROPERTY(bool matchLoudness READ matchLoudness WRITE setMatchLoudness NOTIFY matchLoudnessChanged)
    // Whether the loaded file's loudness is known, and the gain in dB matching applies to it.
    Q_PROPERTY(bool loudnessKnown READ loudnessKnown NOTIFY loudnessChanged)
    Q_PROPERTY(double matchGain READ matchGain NOTIFY loudnessChanged)
public:
    static const QString autoPlayKey;
    static const QString volumeKey;
    static const QString matchLoudnessKey;

    explicit AudioPreview(QObject *parent = nullptr);
    ~AudioPreview() override;

    const QList<float> &waveform() const { return m_waveform; }
    double duration() const { return m_duration; }
    double position() const { return m_position; }
    double trimStart() const { return m_trimStart; }
    double trimEnd() const { return m_trimEnd; }
    bool playing() const { return m_playing; }
    bool loading() const { return m_loading; }
    QString error() const { return m_error; }
    bool hasPlayer() const { return m_player != nullptr; }
    // Where players made by later loads play (the default output when empty).
    void setOutputFactory(AudioOutputFactory factory) { m_outputFactory = std::move(factory); }
    // The loaded player (tests, benchmarks); nullptr while none is loaded.
    PlaybackEngine *player() const { return m_player.get(); }
    int cacheSize() const { return int(m_cache.size()); }

    void setTrimStart(double t);
    void setTrimEnd(double t);

    bool autoPlay() const { return m_autoPlay; }
    void setAutoPlay(bool on);
    double volume() const { return m_volume; }
    void setVolume(double v);
    bool matchLoudness() const { return m_matchLoudness; }
    void setMatchLoudness(bool on);
    bool loudnessKnown() const { return m_loudness.has_value(); }
    double matchGain() const { return m_loudness ? LoudnessMeter::matchGain(*m_loudness) : 0.0; }
    // The linear gain the player applies now: volume, and the matched gain when that is on.
    double outputGain() const;
    // The measured loudness of path, applied when path is the loaded file (none: not measured).
    void setLoudness(const QString &path, const std::optional<LoudnessMeter::Result> &loudness);

    // An empty path drops the current file and clears everything.
    Q_INVOKABLE void load(const QString &path);
    // Loads path, whose measured loudness is given (none: not measured); with play it plays from
    // the start as soon as it is open, started by the job that opens it.
    void load(const QString &path, const std::optional<LoudnessMeter::Result> &loudness, bool play);
    // The first half of that load: stops the current file and starts opening (and playing) path,
    // leaving every property as it is until load() with the same arguments follows. A caller
    // with something to announce in between lets the sound start first.
    void open(const QString &path, const std::optional<LoudnessMeter::Result> &loudness, bool play);
    // Drops the current file like load() and shows path as loading without opening it (a row
    // passed over by a held key): a load() of path follows once the selection rests.
    void hold(const QString &path);
    // Drops the current file like load() and shows reason as the error: a file that cannot be
    // reached is not tried.
    void showUnavailable(const QString &reason);
    Q_INVOKABLE void togglePlayback();
    Q_INVOKABLE void requestPlaybackWhenReady();
    Q_INVOKABLE void seek(double seconds);
    Q_INVOKABLE void stop();
    // Plays from the trim start, at once or as soon as the loading file is ready.
    Q_INVOKABLE void playFromStart();

    // 160 peaks of the file, as sampled from 160 evenly spaced points; empty when unreadable or
    // cancelled, shorter when a read failed midway.
    static QList<float> makeWaveform(const QString &path, const Jobs::CancelToken &token = {});

signals:
    void waveformChanged();
    void durationChanged();
    void positionChanged();
    void trimStartChanged();
    void trimEndChanged();
    void playingChanged();
    void loadingChanged();
    void errorChanged();
    void autoPlayChanged();
    void volumeChanged();
    void matchLoudnessChanged();
    void loudnessChanged();

private:
    void setWaveform(const QList<float> &w);
    void setDuration(double d);
    void setPosition(double p);
    void setPlaying(bool p);
    void setLoading(bool l);
    void setError(const QString &e);
    void tick();
    void applyGain();
    void startTicking();

    QList<float> m_waveform;
    double m_duration = 0;
    double m_position = 0;
    double m_trimStart = 0;
    double m_trimEnd = 0;
    bool m_playing = false;
    bool m_loading = false;
    QString m_error;
    QString m_path;
    std::optional<QString> m_opened; // open() came for this path, load() not yet
    bool m_autoPlay = false;
    double m_volume = 1.0;
    bool m_matchLoudness = true;
    std::optional<LoudnessMeter::Result> m_loudness;
    std::shared_ptr<PlaybackEngine> m_player;
    bool m_playWhenReady = false;
    bool m_playFailed = false; // m_error tells why play() or playback failed
    QTimer *m_timer = nullptr;
    Jobs::Task m_loadTask;
    Jobs::Task m_waveTask;
    QHash<QString, QList<float>> m_cache;
    AudioOutputFactory m_outputFactory;
};
