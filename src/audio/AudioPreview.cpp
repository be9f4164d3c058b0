#include "audio/AudioPreview.h"

// UNFINISHED: the player is being built (issue 6).
class PlaybackEngine {};

AudioPreview::AudioPreview(QObject *parent) : QObject(parent) {}
AudioPreview::~AudioPreview() = default;
void AudioPreview::setTrimStart(double t) { m_trimStart = t; emit trimStartChanged(); }
void AudioPreview::setTrimEnd(double t) { m_trimEnd = t; emit trimEndChanged(); }
void AudioPreview::load(const QString &) {}
void AudioPreview::togglePlayback() {}
void AudioPreview::requestPlaybackWhenReady() {}
void AudioPreview::seek(double) {}
void AudioPreview::stop() {}
QList<float> AudioPreview::makeWaveform(const QString &, const Jobs::CancelToken &) { return {}; }
void AudioPreview::setWaveform(const QList<float> &) {}
void AudioPreview::setDuration(double) {}
void AudioPreview::setPosition(double) {}
void AudioPreview::setPlaying(bool) {}
void AudioPreview::setLoading(bool) {}
void AudioPreview::setError(const QString &) {}
void AudioPreview::tick() {}
