#pragma once
// Background work and the hand-back of its results to the main thread.
//
// Every store uses the same pattern: copy inputs on the main thread, run a pure function in a
// pool, and apply the result on the main thread only if the request is still current (its token
// was not cancelled) and the owning object still exists. The work fulfils a QPromise; the
// result is applied by a continuation of its future that runs on the main thread.

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Jobs {

// Cooperative cancellation shared between a request and the job serving it.
class CancelToken {
public:
    CancelToken() : m_flag(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() const { m_flag->store(true, std::memory_order_relaxed); }
    bool isCancelled() const { return m_flag->load(std::memory_order_relaxed); }
    bool operator==(const CancelToken &o) const { return m_flag == o.m_flag; }
private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};

// A handle to a pending or running request; cancelling it drops its result.
class Task {
public:
    Task() = default;
    explicit Task(CancelToken t, QFuture<void> handedOver = {}) : m_token(std::move(t)), m_handedOver(std::move(handedOver)) {}
    void cancel() const { if (m_token) m_token->cancel(); }
    bool isValid() const { return m_token.has_value(); }
    bool isCancelled() const { return m_token && m_token->isCancelled(); }
    const CancelToken *token() const { return m_token ? &*m_token : nullptr; }
    void reset()
    {
        m_token.reset();
        m_handedOver = {};
    }
    // Of a task made by run(): finishes on the main thread once the result was applied, or
    // cancelled when it was dropped. Only to observe; attach no continuation to it.
    QFuture<void> handedOver() const { return m_handedOver; }
private:
    std::optional<CancelToken> m_token;
    QFuture<void> m_handedOver;
};

enum class Priority { UserInitiated, Utility };

// The two process-wide pools. The utility pool runs its jobs at low OS priority (see
// lowerThreadPriority); start utility work through start() so that it does.
QThreadPool *pool(Priority p);

// Lowers the calling thread to the lowest OS scheduling priority for ordinary threads (nice 19
// on Linux), so that background work yields the processor to the user's other programs. An
// unprivileged thread cannot raise itself back, so this is only called on utility threads.
// QUILLFEN_BACKGROUND_NICE (0-19) sets another value: the test suite runs its programs side by
// side on a loaded machine, where work at nice 19 gets almost no processor time.
void lowerThreadPriority();
int backgroundNice();

// Starts fn in the pool of the given priority (queue priority queuePriority, higher first);
// utility jobs run with their thread's priority lowered.
void start(Priority priority, std::function<void()> fn, int queuePriority = 0);

// The object on the main thread that continuations of background work run in. It is never
// destroyed: Qt 6.4 looks at a continuation's context from the worker that finishes the work, so
// the context must outlive every job (owners are checked on the main thread instead).
QObject *continuationContext();

namespace detail {
template <typename T>
Task handOver(QObject *owner, std::function<T(const CancelToken &)> work, std::function<void(T)> done,
              const std::function<void(std::function<void()>)> &startWork)
{
    static_assert(std::is_move_constructible_v<T>);
    CancelToken token;
    QPointer<QObject> guard(owner);
    // The result travels in a shared holder and is moved out of it on the main thread: a copy
    // would share its containers with the future's, and takeResult() resets a future whose
    // promise may still be alive on the worker (Qt 6.4 then runs the continuation again).
    using Held = std::shared_ptr<T>;
    auto promise = std::make_shared<QPromise<Held>>();
    // Attached before the work is queued, so it never meets a finished future (it would then run
    // at once, inside this call); the promise is always finished on a worker, so it runs queued.
    QFuture<void> handedOver = promise->future().then(continuationContext(), [token, guard, done = std::move(done)](QFuture<Held> result) {
        // Here, on the main thread, where tokens are cancelled and owners destroyed.
        if (!token.isCancelled() && guard)
            done(std::move(*result.result()));
    });
    startWork([promise, token, work = std::move(work)] {
        promise->start();
        // Work cancelled before it started is skipped; the result of work cancelled while it ran
        // is dropped here, on the worker.
        if (!token.isCancelled()) {
            Held result = std::make_shared<T>(work(token));
            if (!token.isCancelled())
                promise->addResult(std::move(result));
        }
        if (token.isCancelled())
            promise->future().cancel();
        promise->finish();
    });
    return Task(token, std::move(handedOver));
}
} // namespace detail

// Runs work(token) in the pool of the given priority, then done(result) on the main thread,
// unless the token was cancelled meanwhile or owner was destroyed. The result arrives through the
// event loop even when the work is done at once.
template <typename T>
Task run(Priority priority, QObject *owner, std::function<T(const CancelToken &)> work, std::function<void(T)> done,
         int queuePriority = 0)
{
    return detail::handOver<T>(owner, std::move(work), std::move(done),
                               [&](std::function<void()> job) { start(priority, std::move(job), queuePriority); });
}

// The same in a pool of its own (the save queue): its jobs run at the thread priority it sets.
template <typename T>
Task run(QThreadPool *pool, QObject *owner, std::function<T(const CancelToken &)> work, std::function<void(T)> done)
{
    return detail::handOver<T>(owner, std::move(work), std::move(done),
                               [pool](std::function<void()> job) { pool->start(std::move(job)); });
}

// Drops the given values on a utility thread: freeing a large container costs the main thread
// milliseconds. The values must be safe to release from any thread (Qt's implicitly shared ones are).
template <typename... Values>
void releaseElsewhere(Values &&...values)
{
    auto held = std::make_shared<std::tuple<std::decay_t<Values>...>>(std::forward<Values>(values)...);
    // Moved, not copied, into the job, so the last reference is always the worker's.
    start(Priority::Utility, [held = std::move(held)]() mutable { held.reset(); });
}

// Hands the memory the allocator keeps free back to the system, on a utility thread, a second
// after the last call (main thread). Called after work that frees much at once: with a pool of
// threads each allocating from its own arena, the freed memory otherwise stays with the process.
void releaseFreeMemorySoon();

// Runs fn once on context's thread after delayMs, unless the returned task is cancelled first
// or context is destroyed. This is the debounce primitive: cancel the previous task, start anew.
Task after(int delayMs, QObject *context, std::function<void()> fn);

// The number of threads the whole process may keep busy: QUILLFEN_THREADS when set to a positive
// number (a benchmark caps the cores the app uses with it), else one per core. Each pool runs at
// most this many threads, but never fewer than two.
int threadBudget();

// The contiguous ranges [begin, end) that parallelFor splits [0, n) into, in order: of even
// size, at least grain items each (the least worth a task of its own) unless n is smaller, and
// no more than four per thread of the budget, so that uneven work still balances.
QList<std::pair<qsizetype, qsizetype>> ranges(qsizetype n, qsizetype grain);

// Runs body(begin, end) over the ranges of [0, n) in the pool of the given priority and returns
// when all are done; the calling thread takes part, so a pool thread may call it too. A single
// range runs on the calling thread alone. Utility work runs at the pool's low priority.
void parallelFor(qsizetype n, qsizetype grain, const std::function<void(qsizetype, qsizetype)> &body,
                 Priority priority = Priority::UserInitiated);

// Waits until both pools are idle (tests and orderly shutdown).
void waitForIdle();

} // namespace Jobs

namespace Jobs {
// The process-wide serial queue for library saves: one low-priority thread, jobs run in the
// order they were queued.
QThreadPool *saveQueue();
// At the end of the process: waits up to timeoutMs for the queued saves; true when all finished.
// A save cut off by the exit leaves the previous document in place (writes are atomic).
bool finishSaves(int timeoutMs = 5000);
}
