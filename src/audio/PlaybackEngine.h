#pragma once
// Plays one audio file with a readable and settable position, streaming from AudioFile.
//
// A worker thread decodes ahead into a small ring buffer (never the whole file); the main thread
// moves frames from the ring into the audio output. Playback can be limited to an end frame so
// that the audio stops exactly there. Created in a background job (opening the file, and with
// startEarly() the start of playback); every other call is made on the main thread.

#include "platform/Result.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

// The audio output behind the engine: a stream of interleaved 32-bit float frames.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Opens a fresh stream (replacing any open one); fails when no output can be opened.
    virtual Result<> open(int sampleRate, int channels) = 0;
    // Stops at once; what was written and not yet heard is dropped.
    virtual void close() = 0;
    // Stops once what was written has been heard (the end of a range or file), without holding
    // up the caller; a new open() may follow at once.
    virtual void finishPlaying() = 0;
    // Frames the output takes now without blocking.
    virtual long long framesFree() const = 0;
    // Hands frames over; returns how many were taken.
    virtual long long write(const float *interleaved, long long frames) = 0;
    // Frames played since open (may lag what was written).
    virtual long long playedFrames() const = 0;
    // True once everything written has been played out.
    virtual bool drained() const = 0;
    // A readable description when the stream died (server gone); empty otherwise.
    virtual QString failure() const = 0;

    // The real output (PulseAudioOutput): the sound server's default sink, or the sink of the
    // given name.
    static std::unique_ptr<AudioOutput> createDefault();
    static std::unique_ptr<AudioOutput> createForDevice(const QByteArray &deviceId);
};

using AudioOutputFactory = std::function<std::unique_ptr<AudioOutput>()>;

class PlaybackEngine {
public:
    // Opens path for playback; the failure describes why it cannot be played. Any thread. The
    // output is made by factory (the default device when empty) on first play.
    static Result<std::unique_ptr<PlaybackEngine>> create(const QString &path, AudioOutputFactory factory = {});
    ~PlaybackEngine();
    PlaybackEngine(const PlaybackEngine &) = delete;
    PlaybackEngine &operator=(const PlaybackEngine &) = delete;

    double duration() const;
    long long length() const;
    double sampleRate() const;
    int channelCount() const;

    // Position in seconds; setting it while playing continues from there.
    double currentTime();
    void setCurrentTime(double seconds);

    // Starts or resumes from currentTime; false (with error()) when no output could be opened.
    // Waits briefly for the first decoded frames, so that sound leaves at once.
    bool play();
    // Starts playing from currentTime in the job that created the engine, before the main
    // thread has it: the output is opened and its buffer filled there, so the first sound does
    // not wait for the main thread. The main thread then calls play() (which takes over the
    // hand-over at once) or pause(). False (with error()) when no output could be opened.
    bool startEarly();
    // Keeps currentTime where playback was.
    void pause();
    // Turns false when playback reaches the end frame or the end of the file, or the output dies.
    bool isPlaying();
    // Why the last play() failed or playback died; empty otherwise.
    QString error() const { return m_error; }

    // Audio stops before this frame (clamped to [0, length]); the whole file by default.
    void setEndFrame(long long frame);
    long long endFrame() const;
    // The same limit in seconds (truncated to a frame).
    void setEndTime(double seconds);

    // Linear gain applied to what is handed to the output from now on (1 by default); boosts
    // above 1 are allowed.
    void setGain(float gain) { m_gain = gain; }
    float gain() const { return m_gain; }

    // Engines alive in this process (benchmarks and tests look for leaks).
    static int liveCount();

private:
    PlaybackEngine();
    struct Shared;
    class Pump;
    long long frameFor(double seconds) const;
    long long playingFrame() const;
    void reposition(long long frame);
    void ensureWorker();
    void waitForDecoded(long long frames, int ms);
    bool openOutput();
    void feed();
    void update();
    void finish(const QString &failure);
    bool deliveredAll() const; // everything up to the end or the end limit went to the output

    std::shared_ptr<Shared> m_shared;
    AudioOutputFactory m_factory;
    std::unique_ptr<AudioOutput> m_output;
    std::unique_ptr<Pump> m_pump;
    long long m_length = 0;
    double m_rate = 0;
    int m_channels = 0;
    int m_outChannels = 0;
    bool m_playing = false;
    long long m_pausedFrame = 0; // position while not playing
    long long m_anchorFrame = 0; // first frame of the current output stream
    long long m_written = 0;     // frames written to the current output stream
    QString m_error;
    std::vector<float> m_scratch;
    float m_gain = 1.0f;
};
