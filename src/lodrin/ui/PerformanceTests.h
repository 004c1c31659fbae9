#pragma once
// The toolkit's performance-test hook: views register named tests, and a performance-test harness runs
// one of them in the running application by opening the URL "qlntest:<test name>" there (the
// application passes URLs of that scheme on to the toolkit: PerformanceTests::openURL()).
//
// Running a test hands its handler a PerformanceTest, the test case: the handler (or whatever it
// passes the case to) starts it, and finishes or fails it when the measured work is done. The case
// reports through signposts of the toolkit's log (subsystem "com.lodrin.ui", category "performance"),
// which the harness reads (LODRIN_SIGNPOSTS): an interval named after the test, begun when the case
// starts and ended with "finished" or "failed: <reason>". A failure is logged as an error too.
//
// The harness's time limit: a case that has not ended when its limit passes (on the dispatch clock,
// counted from the run) fails with "Timed out after <n> s". Whoever holds the case learns of any end
// through state().
//
// Main thread.
#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/reactive/Reactive.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QAbstractScrollArea;
class QObject;

namespace lodrin::ui {

class PerformanceTest : public std::enable_shared_from_this<PerformanceTest> {
public:
    enum class State { created, running, finished, failed };

    PerformanceTest(QString name, dispatch::Duration timeLimit);
    ~PerformanceTest();
    PerformanceTest(const PerformanceTest&) = delete;
    PerformanceTest& operator=(const PerformanceTest&) = delete;

    const QString& name() const { return m_name; }
    const reactive::Published<State>& state() const { return m_state; }
    bool hasEnded() const;
    // Why the case failed; none while it has not failed.
    const std::optional<QString>& failureReason() const { return m_failureReason; }

    // Begins the measured interval. Once only; a case that has ended does not start again.
    void start();
    // Ends the interval. The first end counts; later ones are logged and ignored. A case that never
    // started is started first, so its interval always has both ends.
    void finish();
    void fail(const std::optional<QString>& reason = std::nullopt);
    // Fails the case as its time limit does when the limit has passed on the dispatch clock, also
    // before the limit's timer has had its turn (a busy main queue); answers whether the case has ended.
    bool endIfTimeLimitPassed();

    // The toolkit's scroll test: starts the case, scrolls the view down to its end and back up to its
    // top, a page a step with the view drawn after each step, then finishes. Fails when the view goes
    // away meanwhile.
    void runScrollTest(QAbstractScrollArea* view);

private:
    friend class PerformanceTests;
    void armTimeLimit();
    void timeLimitPassed();
    // Fails the case when a reason is given, else finishes it.
    void end(const std::optional<QString>& failureReason);

    QString m_name;
    dispatch::Duration m_timeLimit;
    reactive::Published<State> m_state { State::created };
    std::optional<QString> m_failureReason;
    std::uint64_t m_signpostID;
    bool m_timeLimitArmed = false;
    dispatch::TimePoint m_deadline;
    dispatch::TimerHandle m_timeLimitTimer;
};

class PerformanceTests {
public:
    static inline const QString scheme = QStringLiteral("qlntest");
    static constexpr auto defaultTimeLimit = std::chrono::seconds(60);

    using Handler = std::function<void(const std::shared_ptr<PerformanceTest>& test)>;

    // Registers the handler of a test name for as long as `owner` lives. A later registration of the
    // same name replaces it.
    static void registerTest(const QString& name, QObject* owner, Handler handler);
    static bool isRegistered(const QString& name);

    // Runs the named test with a time limit. A name without a handler gives a case that is started and
    // failed at once. The case is the caller's to watch; the hook keeps it until it ends.
    static std::shared_ptr<PerformanceTest> run(const QString& name, dispatch::Duration timeLimit = defaultTimeLimit);

    // A harness's request: "qlntest:<test name>", optionally with the query item "timeLimit=<seconds>"
    // (a positive number; the default limit otherwise). Runs the test and returns true; false for a
    // URL of another scheme, which is left alone. A request without a test name (letters, digits, "_",
    // "." and "-", at most 64) is logged and taken.
    static bool openURL(const QUrl& url);
    // Takes a harness's requests off a command line: removes the arguments that are URLs of this
    // scheme and answers them, in order. The other arguments stay as they were.
    static QList<QUrl> takeURLs(QStringList& arguments);
};

} // namespace lodrin::ui
