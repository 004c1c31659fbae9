#include "lodrin/core/dispatch/Dispatch.h"

#include "lodrin/core/log/Log.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lodrin::dispatch {

namespace {

const log::Logger& logger()
{
    static const auto* logger = new log::Logger("org.lodrin.dispatch", "dispatch");
    return *logger;
}

// Runs a closure; an exception is logged and dropped so it never unwinds through a queue.
template <class F> void runGuarded(const char* where, F&& fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        logger().write(log::Level::Error, "Uncaught exception in a closure on %{public}s: %{public}s",
            { std::string(where), std::string(e.what()) });
    } catch (...) {
        logger().write(log::Level::Error, "Uncaught exception in a closure on %{public}s", { std::string(where) });
    }
}

void nameCurrentThread(const std::string& name)
{
    // The kernel keeps at most 15 characters.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

// ---------------------------------------------------------------------------------------------
// Main queue: one posted event per closure, delivered to a dispatcher object of the main thread.
// Qt delivers posted events of equal priority in posting order, also inside nested event loops.

const QEvent::Type closureEventType = static_cast<QEvent::Type>(QEvent::registerEventType());
std::atomic<int> pendingClosures = 0;

class ClosureEvent final : public QEvent {
public:
    explicit ClosureEvent(std::function<void()> fn)
        : QEvent(closureEventType)
        , m_fn(std::move(fn))
    {
        ++pendingClosures;
    }
    ~ClosureEvent() override { --pendingClosures; }

    std::function<void()> take() { return std::move(m_fn); }

private:
    std::function<void()> m_fn;
};

class MainDispatcher final : public QObject {
public:
    bool event(QEvent* e) override
    {
        if (e->type() != closureEventType) return QObject::event(e);
        auto fn = static_cast<ClosureEvent*>(e)->take();
        if (fn) runGuarded("the main queue", fn);
        return true;
    }
};

std::mutex dispatcherMutex;
QPointer<MainDispatcher> dispatcherObject;

MainDispatcher* mainDispatcher()
{
    std::lock_guard lock(dispatcherMutex);
    auto* app = QCoreApplication::instance();
    if (!app) return nullptr;
    if (!dispatcherObject) {
        auto* d = new MainDispatcher;
        if (QThread::currentThread() == app->thread()) {
            d->setParent(app);
        } else {
            // Parent it from the main thread: the application's children are not ours to touch here.
            d->moveToThread(app->thread());
            QMetaObject::invokeMethod(
                d, [d, app] { d->setParent(app); }, Qt::QueuedConnection);
        }
        dispatcherObject = d;
    }
    return dispatcherObject.data();
}

// ---------------------------------------------------------------------------------------------
// Sleeping: one lock and condition for every sleeper; cancellation and clock changes wake them all.

std::mutex sleepMutex;
std::condition_variable sleepCondition;

void wakeSleepers()
{
    {
        std::lock_guard lock(sleepMutex);
    }
    sleepCondition.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Clock

class SteadyClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

const SteadyClock steadyClock;
std::atomic<const Clock*> installedClock = &steadyClock; // written under sleepMutex

// A manual clock starts at a fixed point, so runs are reproducible.
constexpr TimePoint manualEpoch = TimePoint {} + std::chrono::hours(1);

} // namespace

namespace detail {

struct CancelState {
    std::atomic<bool> cancelled = false;
};

struct TaskState {
    CancellationToken token;
    std::mutex mutex;
    std::condition_variable condition;
    bool finished = false;

    void finish()
    {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        condition.notify_all();
    }
};

struct TaskAccess {
    // A task handle and the closure that runs it on some queue.
    static std::pair<Task, std::function<void()>> make(std::function<void(const CancellationToken&)> fn)
    {
        auto state = std::make_shared<TaskState>();
        auto runner = [state, fn = std::move(fn)] {
            if (!state->token.isCancelled() && fn) runGuarded("a task", [&] { fn(state->token); });
            state->finish();
        };
        return { Task(state), std::move(runner) };
    }
};

struct TimerEntry {
    std::function<void()> fn; // guarded by the scheduler's mutex until taken
    TimePoint deadline;
    std::uint64_t sequence = 0;
    bool pending = true; // guarded by the scheduler's mutex
};

struct SerialQueueState {
    std::string label;
    std::mutex mutex;
    std::condition_variable condition;
    std::deque<std::function<void()>> closures;
    bool stopping = false;
    bool running = false; // the worker thread has not ended yet
    std::thread thread;
};

} // namespace detail

namespace {

// ---------------------------------------------------------------------------------------------
// Main-queue timers, ordered by (deadline, scheduling order). With the steady clock a precise
// QTimer of the main thread wakes us at the earliest deadline; with a ManualClock, advance() runs
// them.

class Scheduler {
public:
    static Scheduler& shared()
    {
        static auto* scheduler = new Scheduler;
        return *scheduler;
    }

    std::shared_ptr<detail::TimerEntry> schedule(TimePoint deadline, std::function<void()> fn)
    {
        auto entry = std::make_shared<detail::TimerEntry>();
        entry->fn = std::move(fn);
        entry->deadline = deadline;
        {
            std::lock_guard lock(m_mutex);
            entry->sequence = m_nextSequence++;
            m_entries.emplace(Key { deadline, entry->sequence }, entry);
        }
        requestRearm();
        return entry;
    }

    void cancel(const std::shared_ptr<detail::TimerEntry>& entry)
    {
        std::function<void()> dropped; // destroyed outside the lock: it may own timers of its own
        std::lock_guard lock(m_mutex);
        if (!entry->pending) return;
        entry->pending = false;
        m_entries.erase(Key { entry->deadline, entry->sequence });
        dropped = std::move(entry->fn);
    }

    bool isPending(const std::shared_ptr<detail::TimerEntry>& entry)
    {
        std::lock_guard lock(m_mutex);
        return entry->pending;
    }

    // Removes and returns the closure of the earliest timer due at `upTo`, with its deadline.
    std::optional<std::pair<TimePoint, std::function<void()>>> takeDue(TimePoint upTo)
    {
        std::lock_guard lock(m_mutex);
        if (m_entries.empty() || m_entries.begin()->first.first > upTo) return std::nullopt;
        auto entry = m_entries.begin()->second;
        m_entries.erase(m_entries.begin());
        entry->pending = false;
        return std::make_pair(entry->deadline, std::move(entry->fn));
    }

    void discardAll()
    {
        std::map<Key, std::shared_ptr<detail::TimerEntry>> dropped;
        std::vector<std::function<void()>> closures;
        {
            std::lock_guard lock(m_mutex);
            dropped.swap(m_entries);
            for (auto& [key, entry] : dropped) {
                entry->pending = false;
                closures.push_back(std::move(entry->fn));
            }
        }
        if (!dropped.empty()) {
            logger().write(log::Level::Debug, "Discarded %ld pending timers on a clock change",
                { static_cast<std::int64_t>(dropped.size()) });
        }
        requestRearm();
    }

    // Runs the timers due on the steady clock (QTimer's timeout).
    void runDue()
    {
        if (Clock::current().isManual()) return; // a manual clock's advance() runs them
        while (auto due = takeDue(std::chrono::steady_clock::now())) {
            if (due->second) runGuarded("a main-queue timer", due->second);
        }
        rearm();
    }

    void requestRearm()
    {
        if (isMainThread()) {
            rearm();
        } else if (!m_rearmPosted.exchange(true)) {
            mainAsync([this] {
                m_rearmPosted = false;
                rearm();
            });
        }
    }

private:
    using Key = std::pair<TimePoint, std::uint64_t>;

    // Main thread only.
    void rearm()
    {
        auto* app = QCoreApplication::instance();
        if (!app) return;
        if (!m_timer) {
            m_timer = new QTimer(app);
            m_timer->setSingleShot(true);
            m_timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] { runDue(); });
        }
        std::optional<TimePoint> earliest;
        {
            std::lock_guard lock(m_mutex);
            if (!m_entries.empty()) earliest = m_entries.begin()->first.first;
        }
        if (!earliest || Clock::current().isManual()) {
            m_timer->stop();
            return;
        }
        const auto remaining = *earliest - std::chrono::steady_clock::now();
        const auto ms = std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(remaining).count());
        m_timer->start(static_cast<int>(std::min<std::int64_t>(ms, std::numeric_limits<int>::max())));
    }

    std::mutex m_mutex;
    std::map<Key, std::shared_ptr<detail::TimerEntry>> m_entries;
    std::uint64_t m_nextSequence = 0;
    std::atomic<bool> m_rearmPosted = false;
    QPointer<QTimer> m_timer;
};

// ---------------------------------------------------------------------------------------------
// The global pool: a few threads taking the oldest closure of the highest priority.
//
// The pool ends when the application object goes (or, without one, at exit): closures still queued
// are dropped, the running ones are waited for. Ending it with the application means no closure
// runs while the process's statics are destroyed. Work submitted afterwards starts it again.
class Pool {
public:
    static Pool& shared()
    {
        static Pool pool;
        return pool;
    }

    ~Pool() { stop(); }

    void submit(Priority priority, std::function<void()> fn)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) return;
            if (m_threads.empty()) {
                const auto count = std::clamp<unsigned>(std::thread::hardware_concurrency(), 2, 4);
                for (unsigned i = 0; i < count; ++i)
                    m_threads.emplace_back([this] { work(); });
                if (QCoreApplication::instance()) qAddPostRoutine([] { Pool::shared().stop(); });
            }
            m_queues[static_cast<std::size_t>(priority)].push_back(std::move(fn));
        }
        m_condition.notify_one();
    }

    void stop()
    {
        std::vector<std::thread> threads;
        std::array<std::deque<std::function<void()>>, 4> dropped; // destroyed outside the lock
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) return;
            m_stopping = true;
            dropped.swap(m_queues);
            threads.swap(m_threads);
        }
        m_condition.notify_all();
        for (auto& t : threads) {
            if (t.joinable()) t.join();
        }
        dropped = {};
        std::lock_guard lock(m_mutex);
        m_stopping = false;
    }

private:
    void work()
    {
        nameCurrentThread("lodrin.global");
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_condition.wait(lock, [this] { return m_stopping || hasWork(); });
            if (m_stopping) return;
            std::function<void()> fn;
            for (auto& q : m_queues) {
                if (!q.empty()) {
                    fn = std::move(q.front());
                    q.pop_front();
                    break;
                }
            }
            lock.unlock();
            runGuarded("a global queue", fn);
            fn = nullptr;
            lock.lock();
        }
    }

    bool hasWork() const
    {
        return std::any_of(m_queues.begin(), m_queues.end(), [](const auto& q) { return !q.empty(); });
    }

    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::array<std::deque<std::function<void()>>, 4> m_queues;
    std::vector<std::thread> m_threads;
    bool m_stopping = false;
};

thread_local const detail::SerialQueueState* currentSerialQueue = nullptr;

} // namespace

// ---------------------------------------------------------------------------------------------
// Main queue

bool isMainThread()
{
    if (auto* app = QCoreApplication::instance()) return QThread::currentThread() == app->thread();
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

void mainAsync(std::function<void()> fn)
{
    if (!fn) return;
    auto* d = mainDispatcher();
    if (!d) {
        logger().error("mainAsync without an application object: the closure is dropped");
        return;
    }
    QCoreApplication::postEvent(d, new ClosureEvent(std::move(fn)));
}

bool drainMainQueue(int maxRounds)
{
    if (!isMainThread()) {
        logger().error("drainMainQueue called off the main thread");
        return false;
    }
    auto* d = mainDispatcher();
    if (!d) return true;
    for (int round = 0; round < maxRounds && pendingClosures.load() > 0; ++round) {
        // Each call delivers the closures posted before it; those they post wait for the next round.
        QCoreApplication::sendPostedEvents(d, closureEventType);
    }
    return pendingClosures.load() == 0;
}

// ---------------------------------------------------------------------------------------------
// Cancellation and tasks

CancellationToken::CancellationToken()
    : m_state(std::make_shared<detail::CancelState>())
{
}

bool CancellationToken::isCancelled() const
{
    return m_state->cancelled.load();
}

void CancellationToken::cancel() const
{
    if (!m_state->cancelled.exchange(true)) wakeSleepers();
}

bool sleepFor(Duration duration, const CancellationToken& token)
{
    std::unique_lock lock(sleepMutex);
    const Clock* clock = installedClock.load();
    if (clock->isManual() && isMainThread()) {
        lock.unlock();
        logger().error("sleepFor on the main thread with a manual clock: not sleeping");
        return !token.isCancelled();
    }
    auto* manual = clock->isManual() ? static_cast<ManualClock*>(const_cast<Clock*>(clock)) : nullptr;
    const TimePoint deadline = clock->now() + duration;
    if (manual) ++manual->m_sleepers;
    bool slept = false;
    for (;;) {
        if (token.isCancelled()) break;
        // A clock change ends the sleep: its deadline has no meaning on the new clock.
        if (installedClock.load() != clock || clock->now() >= deadline) {
            slept = true;
            break;
        }
        if (manual) {
            sleepCondition.wait(lock);
        } else {
            sleepCondition.wait_until(lock, deadline);
        }
    }
    if (manual) {
        --manual->m_sleepers;
        sleepCondition.notify_all(); // a ManualClock being removed waits for its sleepers
    }
    return slept;
}

void Task::cancel() const
{
    if (m_state) m_state->token.cancel();
}

bool Task::isCancelled() const
{
    return m_state && m_state->token.isCancelled();
}

bool Task::isFinished() const
{
    if (!m_state) return true;
    std::lock_guard lock(m_state->mutex);
    return m_state->finished;
}

bool Task::wait(Duration timeout) const
{
    if (!m_state) return true;
    std::unique_lock lock(m_state->mutex);
    return m_state->condition.wait_for(lock, timeout, [this] { return m_state->finished; });
}

CancellationToken Task::token() const
{
    return m_state ? m_state->token : CancellationToken();
}

// ---------------------------------------------------------------------------------------------
// Serial queues

SerialQueue::SerialQueue(std::string label)
    : m_label(std::move(label))
    , m_state(std::make_shared<detail::SerialQueueState>())
{
    m_state->label = m_label;
}

namespace {

// Lets the queue's worker run what it was given, then ends it. From one of the queue's own closures
// the worker cannot be waited for: it is left to end by itself after the remaining closures.
// Afterwards, with `restartable`, new work starts a new worker.
void finishSerialQueue(detail::SerialQueueState& state, bool restartable)
{
    std::unique_lock lock(state.mutex);
    state.stopping = true;
    state.condition.notify_all();
    if (!state.thread.joinable()) return;
    if (state.thread.get_id() == std::this_thread::get_id()) {
        state.thread.detach();
        return;
    }
    state.condition.wait(lock, [&] { return !state.running; });
    if (state.thread.joinable()) state.thread.join(); // another caller may have joined it meanwhile
    if (restartable) state.stopping = false;
}

// The serial queues with a worker that started while an application object existed. When the object
// goes, each of them finishes what it was given and its worker ends, so that no closure of theirs runs
// while the process's statics are destroyed (queues of objects that live for the whole process are
// never destroyed). The list and its lock are never freed: workers may reach them at the very end.
struct LiveSerialQueues {
    std::mutex mutex;
    std::vector<std::weak_ptr<detail::SerialQueueState>> queues;
    bool finishing = false; // whether the application object's end will finish them
};

LiveSerialQueues& liveSerialQueues()
{
    static auto* live = new LiveSerialQueues;
    return *live;
}

void finishLiveSerialQueues()
{
    auto& live = liveSerialQueues();
    std::vector<std::weak_ptr<detail::SerialQueueState>> queues;
    {
        std::lock_guard lock(live.mutex);
        queues.swap(live.queues);
        live.finishing = false;
    }
    for (const auto& weak : queues) {
        if (const auto state = weak.lock()) finishSerialQueue(*state, true);
    }
}

void noteLiveSerialQueue(const std::shared_ptr<detail::SerialQueueState>& state)
{
    if (!QCoreApplication::instance()) return;
    auto& live = liveSerialQueues();
    std::lock_guard lock(live.mutex);
    std::erase_if(live.queues, [](const auto& weak) { return weak.expired(); });
    live.queues.push_back(state);
    if (!live.finishing) {
        live.finishing = true;
        qAddPostRoutine(finishLiveSerialQueues);
    }
}

} // namespace

SerialQueue::~SerialQueue()
{
    finishSerialQueue(*m_state, false);
}

void SerialQueue::async(std::function<void()> fn)
{
    if (!fn) return;
    bool started = false;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->running) {
            // A worker that ended as its queue was finished, and that the finishing has not joined
            // yet, takes no more closures: one given now would wait for a worker that never comes.
            // It has left the loop and needs the lock no more.
            if (m_state->thread.joinable()) m_state->thread.join();
            m_state->running = true;
            started = true;
            m_state->thread = std::thread([state = m_state] {
                nameCurrentThread(state->label);
                currentSerialQueue = state.get();
                std::unique_lock lock(state->mutex);
                for (;;) {
                    state->condition.wait(lock, [&] { return state->stopping || !state->closures.empty(); });
                    if (state->closures.empty()) break; // stopping, and drained
                    auto next = std::move(state->closures.front());
                    state->closures.pop_front();
                    lock.unlock();
                    runGuarded(state->label.c_str(), next);
                    next = nullptr;
                    lock.lock();
                }
                state->running = false;
                state->condition.notify_all();
            });
        }
        m_state->closures.push_back(std::move(fn));
    }
    m_state->condition.notify_one();
    if (started) noteLiveSerialQueue(m_state);
}

void SerialQueue::syncImpl(const std::function<void()>& fn)
{
    if (isCurrent()) {
        fn();
        return;
    }
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    std::exception_ptr error;
    async([&] {
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(mutex);
        done = true;
        condition.notify_all();
    });
    std::unique_lock lock(mutex);
    condition.wait(lock, [&] { return done; });
    // The caller of sync() gets the closure's exception, as if it had run the closure itself.
    if (error) std::rethrow_exception(error);
}

Task SerialQueue::task(std::function<void(const CancellationToken&)> fn)
{
    auto [task, runner] = detail::TaskAccess::make(std::move(fn));
    async(std::move(runner));
    return task;
}

bool SerialQueue::isCurrent() const
{
    return currentSerialQueue == m_state.get();
}

// ---------------------------------------------------------------------------------------------
// Global queues

void globalAsync(Priority priority, std::function<void()> fn)
{
    if (fn) Pool::shared().submit(priority, std::move(fn));
}

Task globalTask(Priority priority, std::function<void(const CancellationToken&)> fn)
{
    auto [task, runner] = detail::TaskAccess::make(std::move(fn));
    Pool::shared().submit(priority, std::move(runner));
    return task;
}

// ---------------------------------------------------------------------------------------------
// Clock

const Clock& Clock::current()
{
    return *installedClock.load();
}

TimePoint now()
{
    return Clock::current().now();
}

ManualClock::ManualClock()
    : m_nowNs(manualEpoch.time_since_epoch().count())
{
    {
        std::lock_guard lock(sleepMutex);
        m_previous = installedClock.exchange(this);
    }
    sleepCondition.notify_all();
    Scheduler::shared().discardAll();
}

ManualClock::~ManualClock()
{
    {
        std::unique_lock lock(sleepMutex);
        installedClock.store(m_previous);
        sleepCondition.notify_all();
        // Sleepers see the change and leave; they must be gone before this object is.
        sleepCondition.wait(lock, [this] { return m_sleepers.load() == 0; });
    }
    Scheduler::shared().discardAll();
}

TimePoint ManualClock::now() const
{
    return TimePoint(Duration(m_nowNs.load()));
}

int ManualClock::sleeperCount() const
{
    return m_sleepers.load();
}

void ManualClock::setNow(TimePoint t)
{
    {
        std::lock_guard lock(sleepMutex);
        m_nowNs.store(t.time_since_epoch().count());
    }
    sleepCondition.notify_all();
}

void ManualClock::advance(Duration duration)
{
    if (!isMainThread()) {
        logger().error("ManualClock::advance called off the main thread");
        return;
    }
    const TimePoint target = now() + std::max(duration, Duration::zero());
    if (&Clock::current() == this) {
        while (auto due = Scheduler::shared().takeDue(target)) {
            if (due->first > now()) setNow(due->first);
            if (due->second) runGuarded("a main-queue timer", due->second);
        }
    }
    if (target > now()) setNow(target);
}

// ---------------------------------------------------------------------------------------------
// Timers

namespace detail {

struct TimerAccess {
    static TimerHandle at(TimePoint deadline, std::function<void()> fn)
    {
        return TimerHandle(Scheduler::shared().schedule(deadline, std::move(fn)));
    }
};

} // namespace detail

void TimerHandle::cancel() const
{
    if (m_entry) Scheduler::shared().cancel(m_entry);
}

bool TimerHandle::isPending() const
{
    return m_entry && Scheduler::shared().isPending(m_entry);
}

TimerHandle after(Duration delay, std::function<void()> fn)
{
    return detail::TimerAccess::at(now() + std::max(delay, Duration::zero()), std::move(fn));
}

struct Timer::State {
    std::function<void()> callback;
    Duration interval = Duration::zero();
    bool repeating = false;
    TimePoint deadline;
    TimerHandle handle;

    static void schedule(const std::shared_ptr<State>& state, TimePoint deadline)
    {
        state->handle.cancel();
        state->deadline = deadline;
        std::weak_ptr<State> weak = state;
        state->handle = detail::TimerAccess::at(deadline, [weak] {
            auto self = weak.lock(); // keeps the state alive should the callback destroy the Timer
            if (!self) return;
            if (self->repeating) {
                auto next = self->deadline + self->interval;
                if (next <= now()) next = now() + self->interval;
                schedule(self, next);
            }
            auto callback = self->callback;
            if (callback) callback();
        });
    }
};

Timer::Timer(std::function<void()> callback)
    : m_state(std::make_shared<State>())
{
    m_state->callback = std::move(callback);
}

Timer::~Timer()
{
    stop();
}

Timer::Timer(Timer&& other) noexcept = default;

Timer& Timer::operator=(Timer&& other) noexcept
{
    if (this != &other) {
        stop();
        m_state = std::move(other.m_state);
    }
    return *this;
}

void Timer::setCallback(std::function<void()> callback)
{
    if (!m_state) m_state = std::make_shared<State>();
    m_state->callback = std::move(callback);
}

void Timer::start(Duration delay)
{
    if (!m_state) m_state = std::make_shared<State>();
    m_state->interval = std::max(delay, Duration::zero());
    m_state->repeating = false;
    schedule(now() + m_state->interval);
}

void Timer::startRepeating(Duration interval)
{
    if (!m_state) m_state = std::make_shared<State>();
    m_state->interval = std::max<Duration>(interval, std::chrono::milliseconds(1));
    m_state->repeating = true;
    schedule(now() + m_state->interval);
}

void Timer::restart()
{
    if (!m_state) m_state = std::make_shared<State>();
    schedule(now() + m_state->interval);
}

void Timer::stop()
{
    if (m_state) m_state->handle.cancel();
}

bool Timer::isActive() const
{
    return m_state && m_state->handle.isPending();
}

Duration Timer::interval() const
{
    return m_state ? m_state->interval : Duration::zero();
}

std::optional<TimePoint> Timer::deadline() const
{
    if (!isActive()) return std::nullopt;
    return m_state->deadline;
}

void Timer::schedule(TimePoint deadline)
{
    State::schedule(m_state, deadline);
}

} // namespace lodrin::dispatch
