#include "audio/PulseAudioOutput.h"

#include "platform/AppIdentity.h"
#include "platform/Logging.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <map>
#include <mutex>
#include <pulse/pulseaudio.h>

namespace {

constexpr double kOutputBufferSeconds = 0.2;
constexpr int kDrainMs = 1000; // longest wait for the server to play out the end

// Holds the threaded main loop's lock for a scope (callbacks run with it held).
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop *loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock &) = delete;
    LoopLock &operator=(const LoopLock &) = delete;

private:
    pa_threaded_mainloop *m_loop;
};

void signalLoop(void *loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0); }

void dropStream(pa_stream *s)
{
    pa_stream_set_state_callback(s, nullptr, nullptr);
    pa_stream_disconnect(s);
    pa_stream_unref(s);
}

} // namespace

// One connection to the server: a threaded main loop and its context. Replaced by a fresh one
// when it failed; streams keep theirs alive until they are gone.
struct PulseAudioOutput::Session {
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    std::map<unsigned long long, pa_stream *> draining; // streams playing out their end
    unsigned long long nextDrain = 0;

    Session() = default;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    ~Session()
    {
        if (!loop)
            return;
        {
            LoopLock lock(loop);
            for (auto &entry : draining)
                dropStream(entry.second);
            draining.clear();
            if (context) {
                pa_context_set_state_callback(context, nullptr, nullptr);
                pa_context_disconnect(context);
            }
        }
        pa_threaded_mainloop_stop(loop);
        if (context)
            pa_context_unref(context);
        pa_threaded_mainloop_free(loop);
    }

    bool ready() const
    {
        LoopLock lock(loop);
        return pa_context_get_state(context) == PA_CONTEXT_READY;
    }

    // A connected session.
    static Result<std::shared_ptr<Session>> connect()
    {
        auto session = std::make_shared<Session>();
        session->loop = pa_threaded_mainloop_new();
        if (!session->loop)
            return Failure(serverUnavailableMessage());
        pa_proplist *props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, AppIdentity::kName);
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, AppIdentity::kId);
        pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, AppIdentity::kId);
        const QByteArray version = QCoreApplication::applicationVersion().toUtf8();
        if (!version.isEmpty())
            pa_proplist_sets(props, PA_PROP_APPLICATION_VERSION, version.constData());
        session->context =
            pa_context_new_with_proplist(pa_threaded_mainloop_get_api(session->loop), AppIdentity::kName, props);
        pa_proplist_free(props);
        if (!session->context || pa_threaded_mainloop_start(session->loop) < 0)
            return Failure(serverUnavailableMessage());
        LoopLock lock(session->loop);
        pa_context_set_state_callback(session->context, [](pa_context *, void *loop) { signalLoop(loop); }, session->loop);
        // Never start a server of our own: the desktop's is used, or none.
        bool ok = pa_context_connect(session->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
        while (ok) {
            const pa_context_state_t state = pa_context_get_state(session->context);
            if (state == PA_CONTEXT_READY)
                break;
            if (!PA_CONTEXT_IS_GOOD(state))
                ok = false;
            else
                pa_threaded_mainloop_wait(session->loop);
        }
        if (!ok) {
            qCWarning(lcAudio) << "no sound server:" << pa_strerror(pa_context_errno(session->context));
            return Failure(serverUnavailableMessage());
        }
        qCDebug(lcAudio) << "connected to" << pa_context_get_server(session->context);
        return session;
    }
};

namespace {

// The process's current session; a failed one is replaced on the next request, so each play
// after a lost server tries a fresh connection.
Result<std::shared_ptr<PulseAudioOutput::Session>> currentSession()
{
    // A player may open its stream in the job that loads it while the main thread opens another.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    static std::shared_ptr<PulseAudioOutput::Session> current;
    if (current && current->ready())
        return current;
    current.reset();
    Result<std::shared_ptr<PulseAudioOutput::Session>> connected = PulseAudioOutput::Session::connect();
    if (connected)
        current = *connected;
    return connected;
}

} // namespace

QString PulseAudioOutput::serverUnavailableMessage()
{
    return QStringLiteral("The sound server is not running…");
}

PulseAudioOutput::PulseAudioOutput(QByteArray sinkName) : m_sinkName(std::move(sinkName)) {}

PulseAudioOutput::~PulseAudioOutput() { close(); }

Result<> PulseAudioOutput::open(int sampleRate, int channels)
{
    close();
    pa_sample_spec format{PA_SAMPLE_FLOAT32LE, uint32_t(sampleRate), uint8_t(channels)};
    pa_channel_map map;
    if (!pa_sample_spec_valid(&format) || !pa_channel_map_init_auto(&map, unsigned(channels), PA_CHANNEL_MAP_WAVEEX))
        return Failure(QStringLiteral("The audio output cannot play %1 channels at %2 Hz.").arg(channels).arg(sampleRate));
    Result<std::shared_ptr<Session>> session = currentSession();
    if (!session)
        return session.failure();
    m_session = *session;
    m_rate = sampleRate;
    m_frameBytes = int(pa_frame_size(&format));
    m_framesWritten = 0;

    pa_threaded_mainloop *loop = m_session->loop;
    LoopLock lock(loop);
    pa_proplist *props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
    pa_proplist_sets(props, PA_PROP_MEDIA_ICON_NAME, AppIdentity::kId);
    m_stream = pa_stream_new_with_proplist(m_session->context, "Preview", &format, &map, props);
    pa_proplist_free(props);
    bool ok = m_stream != nullptr;
    if (ok) {
        pa_stream_set_state_callback(m_stream, [](pa_stream *, void *loop) { signalLoop(loop); }, loop);
        pa_buffer_attr attr;
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(double(sampleRate) * kOutputBufferSeconds) * uint32_t(m_frameBytes);
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(-1);
        const auto flags =
            pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
        const char *sink = m_sinkName.isEmpty() ? nullptr : m_sinkName.constData();
        ok = pa_stream_connect_playback(m_stream, sink, &attr, flags, nullptr, nullptr) >= 0;
    }
    while (ok) {
        const pa_stream_state_t state = pa_stream_get_state(m_stream);
        if (state == PA_STREAM_READY)
            return {};
        if (!PA_STREAM_IS_GOOD(state))
            ok = false;
        else
            pa_threaded_mainloop_wait(loop);
    }
    const int why = pa_context_errno(m_session->context);
    const QString message = !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_session->context)) ? serverUnavailableMessage()
        : why == PA_ERR_NOENTITY ? QStringLiteral("The audio output device is not available.")
        : QStringLiteral("The audio output could not be opened (%1).").arg(QString::fromUtf8(pa_strerror(why)));
    qCWarning(lcAudio) << "playback stream:" << pa_strerror(why);
    if (m_stream)
        dropStream(m_stream);
    m_stream = nullptr;
    return Failure(message);
}

void PulseAudioOutput::close()
{
    if (m_stream) {
        LoopLock lock(m_session->loop);
        dropStream(m_stream);
        m_stream = nullptr;
    }
    m_session.reset();
}

void PulseAudioOutput::finishPlaying()
{
    if (!m_stream || !failure().isEmpty()) {
        close();
        return;
    }
    // The server still holds the last part of what was written: the stream plays it out on its
    // own (until drained, or kDrainMs at most) while the next open() makes another.
    const std::shared_ptr<Session> session = std::move(m_session);
    unsigned long long id;
    {
        LoopLock lock(session->loop);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        id = session->nextDrain++;
        session->draining.emplace(id, m_stream);
        // Runs on the main loop's thread with its lock held, and only while the stream is
        // connected (disconnecting cancels the operation).
        const auto drained = [](pa_stream *stream, int, void *data) {
            auto &draining = static_cast<Session *>(data)->draining;
            const auto it = std::find_if(draining.begin(), draining.end(), [stream](const auto &e) { return e.second == stream; });
            if (it != draining.end()) {
                dropStream(stream);
                draining.erase(it);
            }
        };
        if (pa_operation *op = pa_stream_drain(m_stream, drained, session.get()))
            pa_operation_unref(op);
        m_stream = nullptr;
    }
    QTimer::singleShot(kDrainMs, [weak = std::weak_ptr<Session>(session), id] {
        const std::shared_ptr<Session> s = weak.lock();
        if (!s)
            return;
        LoopLock lock(s->loop);
        const auto it = s->draining.find(id);
        if (it != s->draining.end()) {
            dropStream(it->second);
            s->draining.erase(it);
        }
    });
}

long long PulseAudioOutput::framesFree() const
{
    if (!m_stream)
        return 0;
    LoopLock lock(m_session->loop);
    if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return 0;
    const size_t n = pa_stream_writable_size(m_stream);
    return n == size_t(-1) ? 0 : (long long)(n / size_t(m_frameBytes));
}

long long PulseAudioOutput::write(const float *interleaved, long long frames)
{
    if (!m_stream || frames <= 0)
        return 0;
    LoopLock lock(m_session->loop);
    if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return 0;
    const size_t writable = pa_stream_writable_size(m_stream);
    if (writable == size_t(-1))
        return 0;
    const long long n = std::min(frames, (long long)(writable / size_t(m_frameBytes)));
    if (n <= 0 || pa_stream_write(m_stream, interleaved, size_t(n) * size_t(m_frameBytes), nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return 0;
    m_framesWritten += n;
    return n;
}

long long PulseAudioOutput::playedFrames() const
{
    if (!m_stream)
        return 0;
    LoopLock lock(m_session->loop);
    pa_usec_t usec = 0;
    if (pa_stream_get_time(m_stream, &usec) < 0)
        return 0; // no timing information yet
    return (long long)(double(usec) * m_rate / 1e6);
}

bool PulseAudioOutput::drained() const
{
    return m_stream && failure().isEmpty() && playedFrames() >= m_framesWritten;
}

QString PulseAudioOutput::failure() const
{
    if (!m_stream)
        return {};
    LoopLock lock(m_session->loop);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_session->context)))
        return serverUnavailableMessage();
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
        return QStringLiteral("The audio output stopped.");
    return {};
}
