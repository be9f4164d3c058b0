// Background jobs: results are handed to the main thread only while current and while their
// owner exists; utility work runs at the lowest OS priority, user-initiated work at the
// process's own.

#include <QCoreApplication>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <vector>
#include <QTest>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/Jobs.h"

namespace {
enum class Meanwhile { Nothing, DestroyOwner, Cancel, WaitUntilDone };

// A result that notes the thread it is freed on.
struct Probe {
    std::atomic<QThread *> *freedOn;
    ~Probe() { freedOn->store(QThread::currentThread()); }
};

int threadNice()
{
    errno = 0;
    return getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
}
} // namespace

class JobsTest : public QObject {
    Q_OBJECT
private slots:
    void handOver_data()
    {
        QTest::addColumn<Meanwhile>("meanwhile");
        QTest::addColumn<bool>("applied");
        QTest::newRow("current") << Meanwhile::Nothing << true;
        QTest::newRow("owner destroyed while running") << Meanwhile::DestroyOwner << false;
        QTest::newRow("cancelled while running") << Meanwhile::Cancel << false;
        // The continuation must not run inside the call that finds the work done.
        QTest::newRow("done before the event loop runs") << Meanwhile::WaitUntilDone << true;
    }
    void handOver()
    {
        QFETCH(Meanwhile, meanwhile);
        QFETCH(bool, applied);
        auto owner = std::make_unique<QObject>();
        QSemaphore running, release;
        std::atomic<QThread *> freedOn = nullptr;
        int calls = 0;
        QThread *appliedOn = nullptr;
        Jobs::Task task = Jobs::run<std::shared_ptr<Probe>>(
            Jobs::Priority::UserInitiated, owner.get(),
            [&](const Jobs::CancelToken &) {
                running.release();
                release.acquire();
                return std::make_shared<Probe>(Probe{&freedOn});
            },
            [&](const std::shared_ptr<Probe> &) {
                ++calls;
                appliedOn = QThread::currentThread();
            });
        QVERIFY(running.tryAcquire(1, 60000));
        if (meanwhile == Meanwhile::DestroyOwner)
            owner.reset();
        else if (meanwhile == Meanwhile::Cancel)
            task.cancel();
        release.release();
        if (meanwhile == Meanwhile::WaitUntilDone) {
            Jobs::pool(Jobs::Priority::UserInitiated)->waitForDone();
            QCOMPARE(calls, 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(task.handedOver().isFinished(), 60000);
        QCOMPARE(calls, applied ? 1 : 0);
        if (applied)
            QCOMPARE(appliedOn, QCoreApplication::instance()->thread());
        QCOMPARE(task.handedOver().isCanceled(), meanwhile == Meanwhile::Cancel);
        if (meanwhile == Meanwhile::Cancel) {
            // A dropped result is freed by the worker, not handed to the main thread.
            QVERIFY(freedOn.load() != nullptr);
            QVERIFY(freedOn.load() != QCoreApplication::instance()->thread());
        }
    }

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

    void parallelForCoversEachIndexOnce_data()
    {
        QTest::addColumn<qsizetype>("n");
        QTest::addColumn<qsizetype>("grain");
        QTest::newRow("empty") << qsizetype(0) << qsizetype(1);
        QTest::newRow("one") << qsizetype(1) << qsizetype(1);
        QTest::newRow("under a grain") << qsizetype(4095) << qsizetype(4096);
        QTest::newRow("just over a grain") << qsizetype(4097) << qsizetype(4096);
        QTest::newRow("items of their own") << qsizetype(7) << qsizetype(1);
        QTest::newRow("many ranges") << qsizetype(100003) << qsizetype(1000);
    }
    void parallelForCoversEachIndexOnce()
    {
        QFETCH(qsizetype, n);
        QFETCH(qsizetype, grain);
        const auto ranges = Jobs::ranges(n, grain);
        qsizetype next = 0;
        for (const auto &[begin, end] : ranges) {
            QCOMPARE(begin, next);
            QVERIFY2(end - begin >= std::min(n, grain), qPrintable(QStringLiteral("[%1, %2)").arg(begin).arg(end)));
            next = end;
        }
        QCOMPARE(next, n);
        QVERIFY(ranges.size() <= std::max(1, 4 * Jobs::threadBudget()));

        std::vector<std::atomic<int>> visits(static_cast<size_t>(n));
        Jobs::parallelFor(n, grain, [&](qsizetype begin, qsizetype end) {
            for (qsizetype i = begin; i < end; ++i)
                visits[size_t(i)].fetch_add(1);
        });
        for (qsizetype i = 0; i < n; ++i)
            QVERIFY2(visits[size_t(i)].load() == 1, qPrintable(QString::number(i)));
    }

    void parallelForFromBusyPoolThreads()
    {
        // Every thread of the pool runs a loop of its own over the same pool: none may wait for
        // threads that are all taken.
        QThreadPool *user = Jobs::pool(Jobs::Priority::UserInitiated);
        const int threads = user->maxThreadCount();
        std::atomic<qsizetype> total = 0;
        QSemaphore done;
        for (int t = 0; t < threads; ++t)
            Jobs::start(Jobs::Priority::UserInitiated, [&] {
                Jobs::parallelFor(10000, 10, [&](qsizetype begin, qsizetype end) { total += end - begin; });
                done.release();
            });
        QVERIFY(done.tryAcquire(threads, 60000));
        QCOMPARE(total.load(), qsizetype(threads) * 10000);
    }

    void parallelForUtilityPriority()
    {
        // Utility loops run low on the pool's threads, and leave the caller's priority alone.
        const int own = threadNice();
        QMutex lock;
        QList<int> poolNices;
        QSemaphore pooled; // released by every range a pool thread runs
        Jobs::parallelFor(64, 1, [&](qsizetype, qsizetype) {
            if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
                {
                    QMutexLocker l(&lock);
                    poolNices.append(threadNice());
                }
                pooled.release();
            } else if (pooled.tryAcquire(1, 60000)) {
                pooled.release(); // the caller's ranges wait until a pool thread has taken one
            }
        }, Jobs::Priority::Utility);
        QCOMPARE(threadNice(), own);
        QVERIFY(!poolNices.isEmpty());
        for (int n : poolNices)
            QCOMPARE(n, 19);
    }
};

QTEST_GUILESS_MAIN(JobsTest)
#include "tst_jobs.moc"
