#include "audio/PlaybackEngine.h"

#include "audio/AudioFile.h"
#include "audio/PulseAudioOutput.h"

#include <QAudioFormat>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr long long kDecodeChunk = 4096;  // frames decoded per step
constexpr int kFeedIntervalMs = 10;       // main-thread hand-over to the output
constexpr double kRingSeconds = 1.0;      // decoded ahead of the output
constexpr int kFirstFramesWaitMs = 15;    // play() waits this long at most for decoded frames
constexpr double kEarlySeconds = 0.25;    // what startEarly() hands over before the main thread
constexpr int kEarlyWaitMs = 100;

std::atomic<int> g_liveEngines{0};

} // namespace

std::unique_ptr<AudioOutput> AudioOutput::createDefault() { return std::make_unique<PulseAudioOutput>(); }

std::unique_ptr<AudioOutput> AudioOutput::createForDevice(const QByteArray &deviceId)
{
    return std::make_unique<PulseAudioOutput>(deviceId);
}

// State shared by the main thread and the decoding worker, guarded by m.
struct PlaybackEngine::Shared {
    std::mutex m;
    std::condition_variable cv;
    std::condition_variable decoded; // frames were added to the ring, or the decoding ended
    std::unique_ptr<AudioFile> file; // used by the worker only, once it runs
    std::thread worker;
    bool quit = false;

    int fileChannels = 0;
    int outChannels = 0;
    long long capacity = 0;  // ring size in frames
    std::vector<float> ring; // capacity × outChannels interleaved
    long long head = 0;      // ring index of the oldest frame
    long long count = 0;     // frames in the ring
    long long readFrame = 0; // file frame of the oldest frame in the ring
    long long decodeFrame = 0;
    long long limit = 0;
    bool decodeEnded = false; // end of file or a decoding error at decodeFrame
    bool seekPending = false;
    unsigned long long generation = 0;

    void run();
};

void PlaybackEngine::Shared::run()
{
    std::vector<std::vector<float>> planes;
    std::vector<float> chunk;
    std::unique_lock lock(m);
    while (!quit) {
        if (seekPending) {
            seekPending = false;
            const long long target = decodeFrame;
            lock.unlock();
            file->setFramePosition(target);
            lock.lock();
            continue;
        }
        const long long want = std::min({capacity - count, kDecodeChunk, limit - decodeFrame});
        if (decodeEnded || want <= 0) {
            cv.wait(lock);
            continue;
        }
        const unsigned long long gen = generation;
        lock.unlock();
        const long long n = file->read(want, planes).valueOr(-1);
        if (n > 0) {
            chunk.assign(size_t(n * outChannels), 0.0f);
            if (outChannels == fileChannels) {
                for (int c = 0; c < fileChannels; ++c)
                    for (long long i = 0; i < n; ++i)
                        chunk[size_t(i * outChannels + c)] = planes[c][size_t(i)];
            } else {
                // No speaker layout for this count: even channels left, odd channels right.
                const int left = (fileChannels + 1) / 2, right = std::max(1, fileChannels / 2);
                for (int c = 0; c < fileChannels; ++c) {
                    const float g = 1.0f / float(c % 2 ? right : left);
                    for (long long i = 0; i < n; ++i)
                        chunk[size_t(i * 2 + c % 2)] += planes[c][size_t(i)] * g;
                }
            }
        }
        lock.lock();
        if (gen != generation)
            continue; // repositioned meanwhile; seekPending is set
        if (n <= 0) {
            decodeEnded = true;
            decoded.notify_all();
            continue;
        }
        long long at = (head + count) % capacity;
        for (long long i = 0; i < n;) {
            const long long run = std::min(n - i, capacity - at);
            std::copy_n(chunk.data() + i * outChannels, run * outChannels, ring.data() + at * outChannels);
            i += run;
            at = (at + run) % capacity;
        }
        count += n;
        decodeFrame += n;
        decoded.notify_all();
    }
}

// Drives the hand-over of decoded frames on the main thread while playing.
class PlaybackEngine::Pump : public QObject {
public:
    explicit Pump(PlaybackEngine *engine) : m_engine(engine)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kFeedIntervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_engine->feed();
            m_engine->update();
        });
    }
    void start() { m_timer.start(); }
    void stop() { m_timer.stop(); }

private:
    PlaybackEngine *m_engine;
    QTimer m_timer;
};

PlaybackEngine::PlaybackEngine() : m_shared(std::make_shared<Shared>()) { ++g_liveEngines; }

int PlaybackEngine::liveCount() { return g_liveEngines.load(); }

PlaybackEngine::~PlaybackEngine()
{
    --g_liveEngines;
    if (m_output)
        m_output->close();
    if (m_shared->worker.joinable()) {
        {
            std::lock_guard lock(m_shared->m);
            m_shared->quit = true;
        }
        m_shared->cv.notify_all();
        m_shared->worker.join();
    }
}

Result<std::unique_ptr<PlaybackEngine>> PlaybackEngine::create(const QString &path, AudioOutputFactory factory)
{
    Result<AudioFile> file = AudioFile::open(path);
    if (!file)
        return Failure(file.error().isEmpty() ? QStringLiteral("The file could not be opened.") : file.error());
    if (file->sampleRate() < 1 || file->channelCount() < 1)
        return Failure(QStringLiteral("The file holds no playable audio."));
    std::unique_ptr<PlaybackEngine> engine(new PlaybackEngine());
    engine->m_factory = factory ? std::move(factory) : AudioOutputFactory(&AudioOutput::createDefault);
    engine->m_length = std::max(0LL, file->length());
    engine->m_rate = file->sampleRate();
    engine->m_channels = file->channelCount();
    engine->m_outChannels =
        QAudioFormat::defaultChannelConfigForChannelCount(engine->m_channels) == QAudioFormat::ChannelConfigUnknown
            ? 2 : engine->m_channels;
    Shared &s = *engine->m_shared;
    s.file = std::make_unique<AudioFile>(std::move(file).value());
    s.fileChannels = engine->m_channels;
    s.outChannels = engine->m_outChannels;
    s.capacity = std::max(kDecodeChunk * 2, (long long)std::ceil(engine->m_rate * kRingSeconds));
    s.limit = engine->m_length;
    s.seekPending = true;
    return engine;
}

double PlaybackEngine::duration() const { return m_rate > 0 ? double(m_length) / m_rate : 0; }
long long PlaybackEngine::length() const { return m_length; }
double PlaybackEngine::sampleRate() const { return m_rate; }
int PlaybackEngine::channelCount() const { return m_channels; }

long long PlaybackEngine::frameFor(double seconds) const
{
    if (!(seconds > 0))
        return 0;
    const double f = seconds * m_rate;
    return f >= double(m_length) ? m_length : (long long)f;
}

long long PlaybackEngine::playingFrame() const
{
    return m_anchorFrame + std::clamp(m_output->playedFrames(), 0LL, m_written);
}

double PlaybackEngine::currentTime()
{
    update();
    return double(m_playing ? playingFrame() : m_pausedFrame) / m_rate;
}

void PlaybackEngine::setCurrentTime(double seconds)
{
    const long long frame = frameFor(seconds);
    if (!m_playing) {
        m_pausedFrame = frame;
        reposition(frame); // decodes ahead so that play() starts at once
        return;
    }
    m_output->close();
    reposition(frame);
    m_anchorFrame = frame;
    m_written = 0;
    if (const Result<> opened = m_output->open(int(m_rate), m_outChannels); !opened) {
        m_pausedFrame = frame;
        m_playing = false;
        if (m_pump)
            m_pump->stop();
        m_error = opened.error();
        return;
    }
    waitForDecoded(kDecodeChunk, kFirstFramesWaitMs);
    feed();
}

void PlaybackEngine::reposition(long long frame)
{
    {
        std::lock_guard lock(m_shared->m);
        Shared &s = *m_shared;
        ++s.generation;
        s.seekPending = true;
        s.head = 0;
        s.count = 0;
        s.readFrame = frame;
        s.decodeFrame = frame;
        s.decodeEnded = false;
    }
    m_shared->cv.notify_all();
}

void PlaybackEngine::ensureWorker()
{
    if (m_shared->worker.joinable())
        return;
    m_shared->ring.assign(size_t(m_shared->capacity * m_outChannels), 0.0f);
    Shared *s = m_shared.get();
    m_shared->worker = std::thread([s] { s->run(); });
}

void PlaybackEngine::waitForDecoded(long long frames, int ms)
{
    Shared &s = *m_shared;
    std::unique_lock lock(s.m);
    s.decoded.wait_for(lock, std::chrono::milliseconds(ms),
                       [&] { return s.count >= std::min(frames, s.limit - s.readFrame) || s.decodeEnded; });
}

// Opens the output and starts counting from the paused position; the caller feeds it.
bool PlaybackEngine::openOutput()
{
    if (!m_output)
        m_output = m_factory();
    ensureWorker();
    bool aligned;
    {
        std::lock_guard lock(m_shared->m);
        aligned = m_shared->readFrame == m_pausedFrame;
    }
    if (!aligned)
        reposition(m_pausedFrame);
    if (const Result<> opened = m_output->open(int(m_rate), m_outChannels); !opened) {
        m_error = opened.error();
        return false;
    }
    m_error.clear();
    m_anchorFrame = m_pausedFrame;
    m_written = 0;
    m_playing = true;
    return true;
}

bool PlaybackEngine::startEarly()
{
    if (m_playing)
        return true;
    if (!openOutput())
        return false;
    // The first frames leave as soon as they are decoded; then the output's buffer is filled
    // with a few tenths of a second, enough to cover the time until the main thread takes over.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEarlyWaitMs);
    const long long wanted = (long long)(m_rate * kEarlySeconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        waitForDecoded(kDecodeChunk, int(left.count()));
        feed();
        if (m_written >= wanted || deliveredAll() || m_output->framesFree() <= 0)
            break;
    }
    return true;
}

bool PlaybackEngine::play()
{
    if (m_playing && m_pump)
        return true;
    if (!m_playing) {
        if (!openOutput())
            return false;
        // The decoding worker has just been started or repositioned: the first frames are a
        // fraction of a millisecond away, and without them the first hand-over would wait for
        // the next turn of the timer.
        waitForDecoded(kDecodeChunk, kFirstFramesWaitMs);
    }
    if (!m_pump)
        m_pump = std::make_unique<Pump>(this);
    m_pump->start();
    feed();
    return true;
}

void PlaybackEngine::pause()
{
    if (!m_playing)
        return;
    m_pausedFrame = playingFrame();
    // Paused because the end was reached (the playing position is only an estimate of what is
    // heard): the end is still played out. Paused before it: silence at once.
    if (deliveredAll() && m_output->playedFrames() >= m_written)
        m_output->finishPlaying();
    else
        m_output->close();
    m_playing = false;
    if (m_pump)
        m_pump->stop();
}

bool PlaybackEngine::isPlaying()
{
    update();
    return m_playing;
}

void PlaybackEngine::setEndFrame(long long frame)
{
    {
        std::lock_guard lock(m_shared->m);
        m_shared->limit = std::clamp(frame, 0LL, m_length);
    }
    m_shared->cv.notify_all();
}

long long PlaybackEngine::endFrame() const
{
    std::lock_guard lock(m_shared->m);
    return m_shared->limit;
}

void PlaybackEngine::setEndTime(double seconds) { setEndFrame(frameFor(seconds)); }

void PlaybackEngine::feed()
{
    if (!m_playing)
        return;
    const long long space = m_output->framesFree();
    if (space <= 0)
        return;
    Shared &s = *m_shared;
    long long take;
    bool delivered;
    {
        std::lock_guard lock(s.m);
        take = std::clamp(std::min(s.count, s.limit - s.readFrame), 0LL, space);
        m_scratch.resize(size_t(take * m_outChannels));
        long long at = s.head;
        for (long long i = 0; i < take;) {
            const long long run = std::min(take - i, s.capacity - at);
            std::copy_n(s.ring.data() + at * m_outChannels, run * m_outChannels, m_scratch.data() + i * m_outChannels);
            i += run;
            at = (at + run) % s.capacity;
        }
        delivered = take == 0 && (s.readFrame >= s.limit || (s.decodeEnded && s.count == 0));
    }
    if (delivered) {
        // Silence after the last frame: the output starts a stream only once its buffer filled,
        // and a short range must still play out. It is not counted as played audio.
        m_scratch.assign(size_t(space * m_outChannels), 0.0f);
        m_output->write(m_scratch.data(), space);
        return;
    }
    if (take == 0)
        return;
    if (m_gain != 1.0f)
        for (float &x : m_scratch)
            x *= m_gain;
    const long long taken = m_output->write(m_scratch.data(), take);
    if (taken <= 0)
        return;
    {
        std::lock_guard lock(s.m);
        s.head = (s.head + taken) % s.capacity;
        s.count -= taken;
        s.readFrame += taken;
    }
    s.cv.notify_all();
    m_written += taken;
}

void PlaybackEngine::update()
{
    if (!m_playing)
        return;
    const QString failure = m_output->failure();
    if (!failure.isEmpty()) {
        finish(failure);
        return;
    }
    if (deliveredAll() && (m_output->playedFrames() >= m_written || (m_written == 0 && m_output->drained())))
        finish({});
}

bool PlaybackEngine::deliveredAll() const
{
    std::lock_guard lock(m_shared->m);
    const Shared &s = *m_shared;
    return s.readFrame >= s.limit || (s.decodeEnded && s.count == 0);
}

void PlaybackEngine::finish(const QString &failure)
{
    m_pausedFrame = failure.isEmpty() ? m_anchorFrame + m_written : playingFrame();
    if (failure.isEmpty())
        m_output->finishPlaying();
    else
        m_output->close();
    m_playing = false;
    if (m_pump)
        m_pump->stop();
    m_error = failure;
}
