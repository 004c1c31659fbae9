#include "lodrin/core/dispatch/Dispatch.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
namespace dispatch = lodrin::dispatch;

namespace {

constexpr int waitMs = 5000;

// A log of what ran, safe from any thread.
class Trace {
public:
    void add(std::string s)
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(s));
    }
    std::vector<std::string> items() const
    {
        std::lock_guard lock(m_mutex);
        return m_items;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_items;
};

using Items = std::vector<std::string>;

} // namespace

TEST(MainQueue, RunsInALaterTurnInPostingOrder)
{
    ASSERT_TRUE(dispatch::isMainThread());
    Trace trace;
    dispatch::mainAsync([&] {
        trace.add("a");
        // Posted while the queue runs: after everything posted before.
        dispatch::mainAsync([&] { trace.add("nested"); });
        trace.add("a-end");
    });
    dispatch::mainAsync([&] { trace.add("b"); });
    dispatch::mainAsync([&] { trace.add("c"); });
    EXPECT_TRUE(trace.items().empty()) << "mainAsync ran a closure inside the caller's call";

    ASSERT_TRUE(dispatch::drainMainQueue());
    EXPECT_EQ(trace.items(), (Items { "a", "a-end", "b", "c", "nested" }));
}

TEST(MainQueue, ClosuresFromWorkersRunOnTheMainThreadInOrder)
{
    std::vector<int> seen;
    std::atomic<bool> offMain = false;
    std::thread worker([&] {
        EXPECT_FALSE(dispatch::isMainThread());
        for (int i = 0; i < 200; ++i) {
            dispatch::mainAsync([&, i] {
                if (!dispatch::isMainThread()) offMain = true;
                seen.push_back(i);
            });
        }
    });
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 200; }, waitMs));
    EXPECT_FALSE(offMain);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(seen[i], i);
}

TEST(SerialQueue, RunsOneAtATimeInSubmissionOrder)
{
    std::vector<int> seen; // only touched on the queue
    std::atomic<int> running = 0;
    std::atomic<bool> overlapped = false;
    {
        dispatch::SerialQueue queue("Cache");
        EXPECT_EQ(queue.label(), "Cache");
        for (int i = 0; i < 500; ++i) {
            queue.async([&, i] {
                if (++running > 1) overlapped = true;
                EXPECT_TRUE(queue.isCurrent());
                seen.push_back(i);
                --running;
            });
        }
        // sync waits for everything before it and returns the closure's result.
        EXPECT_EQ(queue.sync([&] { return seen.size(); }), 500u);
        EXPECT_FALSE(queue.isCurrent());

        // sync from the queue itself runs at once instead of deadlocking.
        queue.async([&] { queue.sync([&] { seen.push_back(-1); }); });
        // Queued closures still run when the queue is destroyed (it drains).
        for (int i = 500; i < 600; ++i)
            queue.async([&, i] { seen.push_back(i); });
    }
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(seen.size(), 601u);
    EXPECT_EQ(seen[500], -1);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(seen[i], i);
    EXPECT_EQ(seen.back(), 599);
}

TEST(SerialQueue, SyncPassesTheClosuresExceptionToItsCaller)
{
    dispatch::SerialQueue queue("Thrower");
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    // The queue survives a throwing async closure too.
    queue.async([] { throw std::runtime_error("logged and dropped"); });
    EXPECT_EQ(queue.sync([] { return 7; }), 7);
}

TEST(Task, CancelledSleepReturnsEarly)
{
    std::atomic<bool> started = false;
    std::atomic<int> result = -1;
    auto task = dispatch::globalTask(dispatch::Priority::Utility, [&](const dispatch::CancellationToken& token) {
        started = true;
        result = dispatch::sleepFor(1h, token) ? 1 : 0;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, waitMs));
    EXPECT_FALSE(task.isFinished());
    task.cancel();
    ASSERT_TRUE(task.wait(5s));
    EXPECT_TRUE(task.isCancelled());
    EXPECT_EQ(result.load(), 0);

    dispatch::CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_FALSE(dispatch::sleepFor(1h, cancelled));
}

TEST(Task, CancelledBeforeItStartsNeverRuns)
{
    dispatch::SerialQueue queue("Tasks");
    dispatch::CancellationToken gate;
    queue.async([&] {
        dispatch::CancellationToken never;
        while (!gate.isCancelled())
            dispatch::sleepFor(1ms, never);
    });
    std::atomic<bool> ran = false;
    auto task = queue.task([&](const dispatch::CancellationToken&) { ran = true; });
    EXPECT_FALSE(task.isFinished());
    task.cancel();
    gate.cancel();
    ASSERT_TRUE(task.wait(5s));
    EXPECT_TRUE(task.isFinished());
    EXPECT_FALSE(ran);
}

TEST(Task, SleepFollowsTheManualClock)
{
    dispatch::ManualClock clock;
    std::atomic<int> result = -1;
    auto task = dispatch::globalTask(dispatch::Priority::Default,
        [&](const dispatch::CancellationToken& token) { result = dispatch::sleepFor(10s, token) ? 1 : 0; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.sleeperCount() == 1; }, waitMs));
    clock.advance(9s);
    EXPECT_EQ(clock.sleeperCount(), 1);
    EXPECT_FALSE(task.isFinished());
    clock.advance(1s);
    ASSERT_TRUE(task.wait(5s));
    EXPECT_EQ(result.load(), 1);
}

TEST(Timers, FireAtTheirDeadlinesInOrderWithAManualClock)
{
    dispatch::ManualClock clock;
    const auto start = dispatch::now();
    Trace trace;
    std::vector<dispatch::Duration> firedAt;
    auto mark = [&](std::string name) {
        return [&, name] {
            trace.add(name);
            firedAt.push_back(dispatch::now() - start);
        };
    };
    dispatch::after(30ms, mark("c"));
    dispatch::after(10ms, mark("a1"));
    dispatch::after(10ms, mark("a2")); // same deadline: scheduling order
    auto cancelled = dispatch::after(20ms, mark("cancelled"));
    dispatch::after(5ms, [&] {
        trace.add("early");
        // Timed from this timer's deadline, and due within the same advance.
        dispatch::after(10ms, mark("chained"));
    });
    EXPECT_TRUE(cancelled.isPending());
    cancelled.cancel();
    EXPECT_FALSE(cancelled.isPending());

    clock.advance(12ms);
    EXPECT_EQ(trace.items(), (Items { "early", "a1", "a2" }));
    EXPECT_EQ(dispatch::now() - start, 12ms);
    clock.advance(100ms);
    EXPECT_EQ(trace.items(), (Items { "early", "a1", "a2", "chained", "c" }));
    EXPECT_EQ(firedAt, (std::vector<dispatch::Duration> { 10ms, 10ms, 15ms, 30ms }));
}

TEST(Timers, RestartableTimer)
{
    dispatch::ManualClock clock;
    int fired = 0;
    dispatch::Timer timer([&] { ++fired; });
    EXPECT_FALSE(timer.isActive());

    // "Write 2 s after the last change": each change restarts the wait.
    timer.start(2s);
    clock.advance(1500ms);
    timer.restart();
    EXPECT_EQ(timer.deadline(), dispatch::now() + 2s);
    clock.advance(1500ms);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(timer.isActive());
    clock.advance(500ms);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer.isActive());
    clock.advance(10s);
    EXPECT_EQ(fired, 1);

    timer.start(1s);
    timer.stop();
    clock.advance(2s);
    EXPECT_EQ(fired, 1);

    timer.startRepeating(1s);
    clock.advance(3500ms);
    EXPECT_EQ(fired, 4);
    EXPECT_TRUE(timer.isActive());
    timer.stop();
}

TEST(Timers, CallbackMayDestroyItsTimer)
{
    dispatch::ManualClock clock;
    int fired = 0;
    auto timer = std::make_unique<dispatch::Timer>();
    timer->setCallback([&] {
        ++fired;
        timer.reset();
    });
    timer->startRepeating(1s);
    clock.advance(5s);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(timer, nullptr);

    // Destroying a timer stops it.
    {
        dispatch::Timer dropped([&] { ++fired; });
        dropped.start(1s);
    }
    clock.advance(5s);
    EXPECT_EQ(fired, 1);
}

TEST(Timers, FireOnTheRealClockInTheEventLoop)
{
    bool fired = false;
    bool onMain = false;
    std::thread worker([&] {
        dispatch::after(5ms, [&] {
            onMain = dispatch::isMainThread();
            fired = true;
        });
    });
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired; }, waitMs));
    EXPECT_TRUE(onMain);
}

TEST(Timers, InstallingAManualClockDiscardsPendingTimers)
{
    bool fired = false;
    auto handle = dispatch::after(1h, [&] { fired = true; });
    {
        dispatch::ManualClock clock;
        EXPECT_FALSE(handle.isPending());
        clock.advance(2h);
    }
    EXPECT_FALSE(fired);
}

// Quitting while a scan still logs: the pool ends with the application object, before any logger or
// other static goes. (The sanitizer build sees a use after free here; elsewhere it shows as a crash
// or garbage at best.)
TEST(GlobalQueue, QuittingDuringAScanEndsCleanly)
{
    // The global pool drops what is queued and waits for the running closure; a serial queue that is
    // never destroyed finishes what it was given before the application object is gone.
    for (const char* mode : { "global", "serial" }) {
        SCOPED_TRACE(mode);
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LODRIN_LOG_LEVEL", "info");
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(QUIT_DURING_SCAN), { QString::fromLatin1(mode) });
        ASSERT_TRUE(program.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(program.readAllStandardError());
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(program.exitCode(), 0) << output.toStdString();
        const qsizetype last = output.indexOf("scanned item 99");
        EXPECT_NE(last, -1) << "the running scan was waited for";
        EXPECT_LT(last, output.indexOf("application object gone")) << output.toStdString();
    }
}

// A serial queue finished with the application object takes the closures that another queue still
// hands it meanwhile: none is left for a worker that has ended, which a closure waiting for it would
// wait for for ever (an index's writes, each waiting for the one before, kept the application from
// ending).
TEST(SerialQueue, ClosuresGivenWhileTheApplicationGoesRun)
{
    QProcess program;
    program.start(QStringLiteral(QUIT_DURING_SCAN), { QStringLiteral("relay") });
    const bool ended = program.waitForFinished(60000);
    const QString output = QString::fromLocal8Bit(program.readAllStandardError());
    if (!ended) {
        program.kill();
        program.waitForFinished(10000);
    }
    ASSERT_TRUE(ended) << "a closure waits for a write that never runs";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(program.exitCode(), 0) << output.toStdString();
}
