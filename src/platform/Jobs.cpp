#include "platform/Jobs.h"
#include "platform/Allocator.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <mutex>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace Jobs {

namespace {
// QThread::LowPriority maps to a scheduling parameter that SCHED_OTHER ignores on Linux; the
// utility jobs lower their thread themselves (lowerThreadPriority).
class LowPriorityPool : public QThreadPool {
public:
    LowPriorityPool() { setThreadPriority(QThread::LowPriority); }
};
} // namespace

int backgroundNice()
{
    static const int nice = [] {
        bool ok = false;
        const int n = qEnvironmentVariableIntValue("QUILLFEN_BACKGROUND_NICE", &ok);
        return ok ? std::clamp(n, 0, 19) : 19;
    }();
    return nice;
}

void lowerThreadPriority()
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
#ifdef Q_OS_LINUX
    // On Linux the nice value is per thread; PRIO_PROCESS with a thread id sets that thread's.
    if (const int n = backgroundNice())
        setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), n);
#endif
}

void start(Priority priority, std::function<void()> fn, int queuePriority)
{
    if (priority == Priority::Utility)
        pool(priority)->start([fn = std::move(fn)] {
            lowerThreadPriority();
            fn();
        }, queuePriority);
    else
        pool(priority)->start(std::move(fn), queuePriority);
}

int threadBudget()
{
    static const int budget = [] {
        bool ok = false;
        const int n = qEnvironmentVariableIntValue("QUILLFEN_THREADS", &ok);
        return ok && n > 0 ? n : std::max(1, QThread::idealThreadCount());
    }();
    return budget;
}

QThreadPool *pool(Priority p)
{
    static QThreadPool *user = [] {
        auto *pl = new QThreadPool();
        pl->setMaxThreadCount(std::max(2, threadBudget()));
        return pl;
    }();
    static QThreadPool *utility = [] {
        // Every core of the budget: the analysis pass spreads over all of them, at low OS priority.
        auto *pl = new LowPriorityPool();
        pl->setMaxThreadCount(std::max(2, threadBudget()));
        return pl;
    }();
    return p == Priority::UserInitiated ? user : utility;
}

QList<std::pair<qsizetype, qsizetype>> ranges(qsizetype n, qsizetype grain)
{
    QList<std::pair<qsizetype, qsizetype>> out;
    if (n <= 0)
        return out;
    grain = std::max<qsizetype>(1, grain);
    // Even ranges: each holds n / count items rounded either way, so never fewer than grain.
    const qsizetype count = std::clamp<qsizetype>(n / grain, 1, qsizetype(threadBudget()) * 4);
    out.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        out.append({n * i / count, n * (i + 1) / count});
    return out;
}

void parallelFor(qsizetype n, qsizetype grain, const std::function<void(qsizetype, qsizetype)> &body, Priority priority)
{
    const QList<std::pair<qsizetype, qsizetype>> parts = ranges(n, grain);
    if (parts.size() <= 1) {
        if (n > 0)
            body(0, n);
        return;
    }
    // Ranges are claimed in order by the caller and by the pool threads that are free now; a busy
    // pool leaves them all to the caller, so a loop started on a pool thread never waits for one.
    struct Loop {
        QList<std::pair<qsizetype, qsizetype>> parts;
        const std::function<void(qsizetype, qsizetype)> *body = nullptr;
        std::atomic<qsizetype> next = 0;
        qsizetype finished = 0;
        std::mutex lock;
        std::condition_variable allDone;
        // Runs ranges until none is left; false once every range was claimed before this call.
        void work()
        {
            qsizetype ran = 0;
            for (qsizetype i; (i = next.fetch_add(1)) < parts.size(); ++ran)
                (*body)(parts.at(i).first, parts.at(i).second); // at(): no detach from several threads
            if (ran) {
                std::lock_guard g(lock);
                if ((finished += ran) == parts.size())
                    allDone.notify_all();
            }
        }
    };
    auto loop = std::make_shared<Loop>();
    loop->parts = parts;
    loop->body = &body;
    QThreadPool *threads = pool(priority);
    for (qsizetype h = 1; h < parts.size(); ++h) {
        const bool started = threads->tryStart([loop, priority] {
            if (priority == Priority::Utility)
                lowerThreadPriority();
            loop->work();
        });
        if (!started)
            break;
    }
    loop->work();
    std::unique_lock g(loop->lock);
    loop->allDone.wait(g, [&] { return loop->finished == loop->parts.size(); });
}

QObject *continuationContext()
{
    static QObject *const context = [] {
        auto *c = new QObject();
        if (QCoreApplication *app = QCoreApplication::instance())
            c->moveToThread(app->thread());
        return c;
    }();
    return context;
}

Task after(int delayMs, QObject *context, std::function<void()> fn)
{
    CancelToken token;
    QPointer<QObject> guard(context);
    QTimer::singleShot(delayMs, context, [token, guard, fn = std::move(fn)] {
        if (token.isCancelled() || !guard)
            return;
        fn();
    });
    return Task(token);
}

void releaseFreeMemorySoon()
{
    // One timer, restarted by every call and touched on the main thread only: the trim runs once,
    // a second after the last call, however often work ends meanwhile.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    auto restart = [app] {
        static QPointer<QTimer> timer;
        if (!timer) {
            timer = new QTimer(app);
            timer->setSingleShot(true);
            timer->setInterval(1000);
            QObject::connect(timer, &QTimer::timeout, app, [] {
                start(Priority::Utility, [] { Allocator::releaseFreeMemory(); });
            });
        }
        timer->start();
    };
    if (QThread::currentThread() == app->thread())
        restart();
    else
        QMetaObject::invokeMethod(app, restart, Qt::QueuedConnection);
}

void waitForIdle()
{
    pool(Priority::UserInitiated)->waitForDone();
    pool(Priority::Utility)->waitForDone();
}

} // namespace Jobs

namespace Jobs {
QThreadPool *saveQueue()
{
    static QThreadPool *q = [] {
        auto *pl = new QThreadPool();
        pl->setMaxThreadCount(1);
        pl->setThreadPriority(QThread::LowPriority);
        pl->setObjectName(QStringLiteral("com.vexabin.persistence"));
        return pl;
    }();
    return q;
}

bool finishSaves(int timeoutMs)
{
    return saveQueue()->waitForDone(timeoutMs);
}
}
