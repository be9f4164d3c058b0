#pragma once
// The real audio output: a playback stream on the sound server through libpulse (PulseAudio,
// or PipeWire's PulseAudio service).
//
// Qt Multimedia 6.4 keeps one server connection per process and, once it is lost, retries it a
// single time three seconds later: a server that comes back after that (or was not running at
// start) is never used again. Here every open() after a lost or failed connection makes a fresh
// one, and the client carries the application's name and icon, so that a mixer lists it as
// "Quillfen" and remembers its volume.

#include <QByteArray>
#include <QString>
#include <memory>

#include "audio/PlaybackEngine.h"

struct pa_stream;

class PulseAudioOutput : public AudioOutput {
public:
    // Plays on the default sink, or on the sink of the given name.
    explicit PulseAudioOutput(QByteArray sinkName = {});
    ~PulseAudioOutput() override;

    Result<> open(int sampleRate, int channels) override;
    void close() override;
    void finishPlaying() override;
    long long framesFree() const override;
    long long write(const float *interleaved, long long frames) override;
    long long playedFrames() const override;
    bool drained() const override;
    QString failure() const override;

    // The text shown when no sound server can be reached.
    static QString serverUnavailableMessage();

    struct Session;

private:
    QByteArray m_sinkName;
    std::shared_ptr<Session> m_session; // the connection m_stream belongs to
    pa_stream *m_stream = nullptr;
    int m_rate = 0;
    int m_frameBytes = 1;
    long long m_framesWritten = 0; // including the silence after the last frame
};
