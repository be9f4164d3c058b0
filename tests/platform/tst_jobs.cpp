// Background jobs: utility work runs at the lowest OS priority, user-initiated work at the
// process's own.

#include <QSemaphore>
#include <QTest>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/Jobs.h"

namespace {
int threadNice()
{
    errno = 0;
    return getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
}
} // namespace

class JobsTest : public QObject {
    Q_OBJECT
private slots:
    void threadPriorities()
    {
        const int own = threadNice();
        // Every thread of the utility pool, each held busy so that the next job needs another.
        QThreadPool *utility = Jobs::pool(Jobs::Priority::Utility);
        const int threads = utility->maxThreadCount();
        QVERIFY(threads >= 2);
        QSemaphore started, release;
        QList<int> nices(threads, -100);
        for (int i = 0; i < threads; ++i)
            Jobs::start(Jobs::Priority::Utility, [&, i] {
                nices[i] = threadNice();
                started.release();
                release.acquire();
            });
        QVERIFY(started.tryAcquire(threads, 60000));
        release.release(threads);
        for (int n : nices)
            QCOMPARE(n, 19);

        // Through Jobs::run too, and a user-initiated job is left at the process's priority.
        int utilityNice = -100, userNice = -100;
        Jobs::run<int>(Jobs::Priority::Utility, this, [](const Jobs::CancelToken &) { return threadNice(); },
                       [&](int n) { utilityNice = n; });
        Jobs::run<int>(Jobs::Priority::UserInitiated, this, [](const Jobs::CancelToken &) { return threadNice(); },
                       [&](int n) { userNice = n; });
        QTRY_VERIFY_WITH_TIMEOUT(utilityNice != -100 && userNice != -100, 60000);
        QCOMPARE(utilityNice, 19);
        QCOMPARE(userNice, own);
        QCOMPARE(threadNice(), own);
    }
};

QTEST_GUILESS_MAIN(JobsTest)
#include "tst_jobs.moc"
