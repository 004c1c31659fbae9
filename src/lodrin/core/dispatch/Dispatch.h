#pragma once
// Lodrin dispatch: where code runs and when.
//
// - The main queue is the Qt event loop of the main thread. mainAsync() posts a closure that runs in
//   a later turn of the loop, in FIFO order, never inside the caller's own call. Needs a
//   QCoreApplication; safe to call from any thread.
// - SerialQueue: a named queue whose closures run one after another, in order, on one worker thread.
// - Global concurrent queues by priority: globalAsync() on a small shared thread pool.
// - Tasks: a Task handle with a CancellationToken that the running closure checks; sleepFor() is a
//   sleep that returns early when the token is cancelled.
// - Timers on the main queue: one-shot after() and the restartable Timer.
// - One clock for all timed behaviour: Clock::current(), the steady clock by default. Tests install a
//   ManualClock and advance() it; timers, debounces and cancellable sleeps then follow it, so tests
//   never sleep.
//
// Closures must not throw; an exception that escapes one is caught, logged and dropped (sync()
// passes it to its caller instead).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace lodrin::dispatch {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

namespace detail {
struct CancelState;
struct TaskState;
struct TimerEntry;
struct SerialQueueState;
struct TaskAccess;
struct TimerAccess;
} // namespace detail

// ---------------------------------------------------------------------------------------------
// Main queue

// True on the thread that runs the QCoreApplication's event loop (without an application: the
// process's initial thread).
bool isMainThread();

// Posts a closure to the main queue. It runs in a later turn of the main event loop, after every
// closure posted before it. Closures still queued when the application object is destroyed are
// dropped without running.
void mainAsync(std::function<void()> fn);

// Runs the main queue's closures until none is left, including those posted while it runs. Main
// thread only; meant for tests ("let the posted work happen"). Returns false when the queue is
// still busy after `maxRounds` batches (a closure that keeps re-posting itself).
bool drainMainQueue(int maxRounds = 1000);

// ---------------------------------------------------------------------------------------------
// Cancellation and tasks

// Priorities of the global concurrent queues, highest first. The pool starts the oldest closure of
// the highest priority that has work.
enum class Priority { UserInitiated, Default, Utility, Background };

// A cancellation flag shared by its copies. A default-constructed token is a fresh flag that only
// its copies can cancel. Thread-safe.
class CancellationToken {
public:
    CancellationToken();

    bool isCancelled() const;
    // Cancels the flag for every copy and wakes the sleepFor() calls that wait on it.
    void cancel() const;

private:
    std::shared_ptr<detail::CancelState> m_state;
};

// Sleeps for `duration` on the dispatch clock. Returns true when the time passed, false as soon as
// the token is cancelled (at once when it already was). For worker threads: on the main thread it
// blocks the event loop, and with a ManualClock installed it would never end, so there it logs an
// error and returns at once.
bool sleepFor(Duration duration, const CancellationToken& token);

// A handle to a closure submitted with SerialQueue::task() or globalTask(). Copies share the task.
// Dropping the handle neither cancels nor waits. A task cancelled before it starts never runs its
// closure; one cancelled while running sees it through its token.
class Task {
public:
    Task() = default; // an empty handle: never cancelled, already finished

    void cancel() const;
    bool isCancelled() const;
    // True once the closure returned, or was skipped because the task was cancelled first.
    bool isFinished() const;
    // Blocks until the task finished or `timeout` of real time passed; true when it finished.
    // Never call it on the thread that would run the task.
    bool wait(Duration timeout) const;
    CancellationToken token() const;

private:
    friend struct detail::TaskAccess;
    explicit Task(std::shared_ptr<detail::TaskState> state)
        : m_state(std::move(state))
    {
    }

    std::shared_ptr<detail::TaskState> m_state;
};

// ---------------------------------------------------------------------------------------------
// Queues

// A named serial queue: closures run one at a time, in the order they were submitted, on the
// queue's own worker thread (started at the first submission, named after the label).
//
// Destruction drains: it waits for the running closure and every closure already queued, then ends
// the thread. (When the queue is destroyed by one of its own closures, it cannot wait for itself:
// the remaining closures still run, on the worker, which then ends.) When the application object
// goes, every queue whose worker started while it existed drains the same way, so that nothing of a
// queue that lives for the whole process runs while its statics are destroyed; work given to it
// afterwards starts a new worker.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return m_label; }

    void async(std::function<void()> fn);
    // Runs the closure on the queue and waits for it; returns its result. Called from a closure of
    // this same queue it runs the closure at once instead of deadlocking.
    template <class F> auto sync(F&& fn) -> std::invoke_result_t<F&>
    {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            syncImpl([&fn] { fn(); });
        } else {
            std::optional<R> result;
            syncImpl([&fn, &result] { result.emplace(fn()); });
            return std::move(*result);
        }
    }
    Task task(std::function<void(const CancellationToken&)> fn);

    // True while the calling code runs on this queue.
    bool isCurrent() const;

private:
    void syncImpl(const std::function<void()>& fn);

    std::string m_label;
    std::shared_ptr<detail::SerialQueueState> m_state;
};

// Runs the closure on the shared pool (a few worker threads), concurrently with other closures.
void globalAsync(Priority priority, std::function<void()> fn);
Task globalTask(Priority priority, std::function<void(const CancellationToken&)> fn);

// ---------------------------------------------------------------------------------------------
// Clock

// The time base of timers, debounces and cancellable sleeps.
class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // A manual clock moves only when a test advances it.
    virtual bool isManual() const { return false; }

    // The installed clock: the latest live ManualClock, else the steady clock.
    static const Clock& current();
};

// Now on the installed clock.
TimePoint now();

// A clock for tests that stands still until advanced. Constructing one installs it, destroying it
// restores the clock installed before (they nest). Installing or removing a clock discards every
// pending main-queue timer: its deadline belongs to the other time base.
//
// advance() runs on the main thread: it moves the time forward and, synchronously inside the call,
// runs every main-queue timer whose deadline is reached, in deadline order (ties in the order they
// were scheduled). Before each timer runs, now() reads that timer's deadline, so work it schedules
// is timed from there; a timer so scheduled that falls due by the end of the advance also runs in
// the same call. Closures the timers post with mainAsync() run later, in the event loop (see
// drainMainQueue()). Sleepers on other threads wake when their deadline is reached.
class ManualClock final : public Clock {
public:
    ManualClock();
    ~ManualClock() override;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    TimePoint now() const override;
    bool isManual() const override { return true; }

    void advance(Duration duration);
    // Number of sleepFor() calls waiting on this clock right now (lets a test advance only once a
    // worker is asleep).
    int sleeperCount() const;

private:
    friend bool sleepFor(Duration, const CancellationToken&);
    void setNow(TimePoint t);

    std::atomic<std::int64_t> m_nowNs;
    std::atomic<int> m_sleepers = 0;
    const Clock* m_previous = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Timers (main queue)

// A pending one-shot closure on the main queue. Copies share it. Dropping the handle does not
// cancel it.
class TimerHandle {
public:
    TimerHandle() = default;

    // Keeps the closure from running if it has not started yet.
    void cancel() const;
    // True until the closure starts or is cancelled.
    bool isPending() const;

private:
    friend struct detail::TimerAccess;
    explicit TimerHandle(std::shared_ptr<detail::TimerEntry> entry)
        : m_entry(std::move(entry))
    {
    }
    std::shared_ptr<detail::TimerEntry> m_entry;
};

// Runs the closure on the main queue once `delay` has passed on the dispatch clock (a delay of zero
// or less: at the next turn, or with a ManualClock at the next advance()). Safe from any thread.
TimerHandle after(Duration delay, std::function<void()> fn);

// A restartable timer whose callback runs on the main queue: the "do it once things have been
// quiet for a while" and "write shortly after the last change" timer. Use one Timer from one
// thread (normally the main thread). Destroying it stops it; the callback may destroy it.
class Timer {
public:
    explicit Timer(std::function<void()> callback = {});
    ~Timer();
    Timer(Timer&&) noexcept;
    Timer& operator=(Timer&&) noexcept;

    void setCallback(std::function<void()> callback);

    // Fires once, `delay` from now. When already active, the pending firing is replaced.
    void start(Duration delay);
    // Fires every `interval` (at least 1 ms), the first time `interval` from now. Each deadline
    // follows the previous one, so a late turn does not shift the schedule; firings missed
    // altogether are skipped.
    void startRepeating(Duration interval);
    // Starts again from now with the last delay or interval given (a zero delay if none was).
    void restart();
    void stop();

    bool isActive() const;
    Duration interval() const;
    // When the pending firing is due, if there is one.
    std::optional<TimePoint> deadline() const;

    struct State;

private:
    void schedule(TimePoint deadline);

    std::shared_ptr<State> m_state;
};

} // namespace lodrin::dispatch
