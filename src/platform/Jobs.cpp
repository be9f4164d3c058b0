#include "platform/Jobs.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

namespace Jobs {

namespace {
class LowPriorityPool : public QThreadPool {
public:
    LowPriorityPool() { setThreadPriority(QThread::LowPriority); }
};
} // namespace

QThreadPool *pool(Priority p)
{
    static QThreadPool *user = [] {
        auto *pl = new QThreadPool();
        pl->setMaxThreadCount(qMax(2, QThread::idealThreadCount()));
        return pl;
    }();
    static QThreadPool *utility = [] {
        auto *pl = new LowPriorityPool();
        pl->setMaxThreadCount(qMax(2, QThread::idealThreadCount() / 2));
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
}
