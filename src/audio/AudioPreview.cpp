#include "audio/AudioPreview.h"

#include "audio/PlaybackEngine.h"
#include "platform/Settings.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int kTickMs = 50;       // position updates while playing
constexpr qsizetype kCacheLimit = 32;

struct PlayerResult {
    std::shared_ptr<PlaybackEngine> player;
    QString error;
    bool started = false; // playing already, started by the job
};
} // namespace

const QString AudioPreview::autoPlayKey = QStringLiteral("previewAutoPlay");
const QString AudioPreview::volumeKey = QStringLiteral("previewVolume");
const QString AudioPreview::matchLoudnessKey = QStringLiteral("previewMatchLoudness");

namespace {
// The settings file keeps no types: values come back as text. Anything unreadable is the default.
bool storedFlag(const QVariant &v, bool fallback)
{
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    const QString t = v.toString().trimmed().toLower();
    if (t == QLatin1String("true"))
        return true;
    if (t == QLatin1String("false"))
        return false;
    return fallback;
}

void store(const QString &key, const QVariant &value)
{
    auto settings = Settings::open();
    settings->setValue(key, value);
    settings->sync();
}
} // namespace

AudioPreview::AudioPreview(QObject *parent) : QObject(parent)
{
    auto settings = Settings::open();
    m_autoPlay = storedFlag(settings->value(autoPlayKey), false);
    m_matchLoudness = storedFlag(settings->value(matchLoudnessKey), true);
    bool ok = false;
    const double v = settings->value(volumeKey).toString().toDouble(&ok);
    if (ok && std::isfinite(v))
        m_volume = std::clamp(v, 0.0, 1.0);
}

void AudioPreview::setAutoPlay(bool on)
{
    if (on == m_autoPlay)
        return;
    m_autoPlay = on;
    store(autoPlayKey, on);
    emit autoPlayChanged();
}

void AudioPreview::setVolume(double v)
{
    v = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : m_volume;
    if (v == m_volume)
        return;
    m_volume = v;
    applyGain();
    store(volumeKey, v);
    emit volumeChanged();
}

void AudioPreview::setMatchLoudness(bool on)
{
    if (on == m_matchLoudness)
        return;
    m_matchLoudness = on;
    applyGain();
    store(matchLoudnessKey, on);
    emit matchLoudnessChanged();
}

void AudioPreview::setLoudness(const QString &path, const std::optional<LoudnessMeter::Result> &loudness)
{
    if (path != m_path)
        return;
    const bool same = loudness.has_value() == m_loudness.has_value()
        && (!loudness || (loudness->integrated == m_loudness->integrated && loudness->truePeak == m_loudness->truePeak));
    if (same)
        return;
    m_loudness = loudness;
    applyGain();
    emit loudnessChanged();
}

double AudioPreview::outputGain() const
{
    const double matched = m_matchLoudness ? std::pow(10.0, matchGain() / 20.0) : 1.0;
    return m_volume * matched;
}

void AudioPreview::applyGain()
{
    if (m_player)
        m_player->setGain(float(outputGain()));
}

void AudioPreview::playFromStart()
{
    if (m_loading) {
        m_playWhenReady = true;
        return;
    }
    if (!m_player)
        return;
    stop();
    m_player->setCurrentTime(m_trimStart);
    setPosition(m_trimStart);
    togglePlayback();
}

AudioPreview::~AudioPreview()
{
    m_loadTask.cancel();
    m_waveTask.cancel();
}

void AudioPreview::setTrimStart(double t)
{
    if (t == m_trimStart)
        return;
    m_trimStart = t;
    emit trimStartChanged();
}

void AudioPreview::setTrimEnd(double t)
{
    if (m_player)
        m_player->setEndTime(t); // the audio itself stops at the trim end, not at the next tick
    if (t == m_trimEnd)
        return;
    m_trimEnd = t;
    emit trimEndChanged();
}

void AudioPreview::showUnavailable(const QString &reason)
{
    load(QString());
    setError(reason);
}

void AudioPreview::load(const QString &path)
{
    load(path, std::nullopt, false);
}

void AudioPreview::open(const QString &path, const std::optional<LoudnessMeter::Result> &loudness, bool play)
{
    m_loadTask.cancel();
    m_waveTask.cancel();
    m_loadTask = {};
    m_waveTask = {};
    stop();
    m_player.reset();
    m_playFailed = false;
    m_path = path;
    m_opened = path;
    if (path.isEmpty())
        return;
    m_playWhenReady = play;
    const double matched = m_matchLoudness && loudness ? std::pow(10.0, LoudnessMeter::matchGain(*loudness) / 20.0) : 1.0;
    m_loadTask = Jobs::run<PlayerResult>(
        Jobs::Priority::UserInitiated, this,
        [path, factory = m_outputFactory, play, gain = float(m_volume * matched)](const Jobs::CancelToken &token) {
            PlayerResult r;
            Result<std::unique_ptr<PlaybackEngine>> created = PlaybackEngine::create(path, factory);
            if (created)
                r.player = std::move(created).value();
            else
                r.error = created.error();
            if (r.player && play && !token.isCancelled()) {
                // The whole file from its start, at the gain of the moment; a failure to open
                // the output is reported by the play() that follows on the main thread.
                r.player->setGain(gain);
                r.started = r.player->startEarly();
            }
            return r;
        },
        [this](PlayerResult r) {
            m_loadTask = {};
            setLoading(false);
            if (!r.player) {
                setError(r.error);
                return;
            }
            m_player = std::move(r.player);
            applyGain();
            setDuration(m_player->duration());
            setTrimEnd(m_player->duration());
            if (r.started) {
                // Playing from the start since the job: the main thread takes over, or stops it
                // when Space or a stop came while it was loading.
                if (m_playWhenReady && m_player->play())
                    startTicking();
                else
                    m_player->pause();
                m_playWhenReady = false;
            } else if (m_playWhenReady) {
                m_playWhenReady = false;
                togglePlayback();
            }
        });
}

void AudioPreview::load(const QString &path, const std::optional<LoudnessMeter::Result> &loudness, bool play)
{
    if (m_opened != std::optional<QString>(path))
        open(path, loudness, play);
    m_opened.reset();
    if (m_loudness || loudness) {
        m_loudness = path.isEmpty() ? std::nullopt : loudness;
        emit loudnessChanged();
    }

    setWaveform({});
    setDuration(0);
    setPosition(0);
    setTrimStart(0);
    setTrimEnd(0);
    setError({});
    setLoading(!path.isEmpty());
    if (path.isEmpty())
        return;

    const auto cached = m_cache.constFind(path);
    if (cached != m_cache.constEnd()) {
        setWaveform(*cached);
        return;
    }
    m_waveTask = Jobs::run<QList<float>>(
        Jobs::Priority::Utility, this,
        [path](const Jobs::CancelToken &token) { return makeWaveform(path, token); },
        [this, path](QList<float> peaks) {
            m_waveTask = {};
            if (m_cache.size() >= kCacheLimit)
                m_cache.clear();
            m_cache.insert(path, peaks);
            setWaveform(peaks);
        });
}

void AudioPreview::hold(const QString &path)
{
    open(QString(), std::nullopt, false);
    m_opened.reset(); // the load() that follows opens path
    if (m_loudness) {
        m_loudness.reset();
        emit loudnessChanged();
    }
    const auto cached = m_cache.constFind(path);
    setWaveform(cached != m_cache.constEnd() ? *cached : QList<float>());
    setDuration(0);
    setPosition(0);
    setTrimStart(0);
    setTrimEnd(0);
    setError({});
    setLoading(!path.isEmpty());
}

void AudioPreview::togglePlayback()
{
    if (!m_player)
        return;
    if (m_playing) {
        stop();
        return;
    }
    const double now = m_player->currentTime();
    if (now >= m_trimEnd || now < m_trimStart)
        m_player->setCurrentTime(m_trimStart);
    m_player->setEndTime(m_trimEnd);
    if (!m_player->play()) {
        // Never pretend to play: say why there is no sound.
        m_playFailed = true;
        setError(m_player->error());
        return;
    }
    startTicking();
}

void AudioPreview::startTicking()
{
    if (m_playFailed) {
        m_playFailed = false;
        setError({});
    }
    setPlaying(true);
    delete m_timer;
    m_timer = new QTimer(this);
    m_timer->setInterval(kTickMs);
    connect(m_timer, &QTimer::timeout, this, &AudioPreview::tick);
    m_timer->start();
}

void AudioPreview::requestPlaybackWhenReady()
{
    if (m_loading)
        m_playWhenReady = !m_playWhenReady;
    else
        togglePlayback();
}

void AudioPreview::seek(double seconds)
{
    const double target = std::max(0.0, std::min(seconds, m_duration));
    if (m_player)
        m_player->setCurrentTime(target);
    setPosition(target);
}

void AudioPreview::stop()
{
    m_playWhenReady = false;
    if (m_player)
        m_player->pause();
    if (m_playing)
        setPlaying(false);
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
}

void AudioPreview::tick()
{
    if (!m_player) {
        stop();
        return;
    }
    setPosition(m_player->currentTime());
    if (!m_player->isPlaying() || m_position >= m_trimEnd) {
        const QString failure = m_player->error();
        stop();
        const double back = std::max(0.0, std::min(m_trimStart, m_duration));
        if (m_player)
            m_player->setCurrentTime(back);
        setPosition(back);
        if (!failure.isEmpty()) {
            // The output died mid-play (audio server gone): say so rather than stop silently.
            m_playFailed = true;
            setError(failure);
        }
    }
}

void AudioPreview::setWaveform(const QList<float> &w)
{
    if (w == m_waveform)
        return;
    m_waveform = w;
    emit waveformChanged();
}

void AudioPreview::setDuration(double d)
{
    if (d == m_duration)
        return;
    m_duration = d;
    emit durationChanged();
}

void AudioPreview::setPosition(double p)
{
    if (p == m_position)
        return;
    m_position = p;
    emit positionChanged();
}

void AudioPreview::setPlaying(bool p)
{
    if (p == m_playing)
        return;
    m_playing = p;
    emit playingChanged();
}

void AudioPreview::setLoading(bool l)
{
    if (l == m_loading)
        return;
    m_loading = l;
    emit loadingChanged();
}

void AudioPreview::setError(const QString &e)
{
    if (e == m_error)
        return;
    m_error = e;
    emit errorChanged();
}

