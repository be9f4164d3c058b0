#include "platform/Jobs.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>

#ifdef __GLIBC__
#include <malloc.h>
#endif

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

QThreadPool *pool(Priority p)
{
    static QThreadPool *user = [] {
        auto *pl = new QThreadPool();
        pl->setMaxThreadCount(qMax(2, QThread::idealThreadCount()));
        return pl;
    }();
    static QThreadPool *utility = [] {
        // Every core: the analysis pass spreads over all of them, at low OS priority.
        auto *pl = new LowPriorityPool();
        pl->setMaxThreadCount(qMax(2, QThread::idealThreadCount()));
        return pl;
    }();
    return p == Priority::UserInitiated ? user : utility;
}

QObject *mainThreadReceiver()
{
    return QCoreApplication::instance();
}

void onMainThread(const QPointer<QObject> &context, std::function<void()> fn)
{
    QMetaObject::invokeMethod(mainThreadReceiver(), [context, fn = std::move(fn)] {
        if (!context)
            return;
        fn();
    }, Qt::QueuedConnection);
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
    static Task pending;
    pending.cancel();
    pending = after(1000, mainThreadReceiver(), [] {
        start(Priority::Utility, [] {
#ifdef __GLIBC__
            malloc_trim(0);
#endif
        });
    });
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
