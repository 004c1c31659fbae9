/*
 * Keeps a process-wide table of named handlers and runs them as test cases that report through log
 * signposts. A request enters through openURL(), which checks the name and the limit and calls
 * run(); that makes the case, arms its limit and hands it to the handler. Finishing, failing and
 * timing out all go through end(), which acts on the first and ignores the rest. A case must be
 * owned by a shared_ptr, because arming the limit and ending both call shared_from_this().
 */
#include "lodrin/ui/PerformanceTests.h"

#include "lodrin/core/log/Log.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QUrlQuery>

#include <cmath>

namespace lodrin::ui {

namespace {

const log::Logger& logger()
{
    static const log::Logger instance("com.lodrin.ui", "performance");
    return instance;
}

const log::Signposter& signposter()
{
    static const log::Signposter instance(logger());
    return instance;
}

// A handler and the object it depends on. The entry stays in the table when that object is
// destroyed, but its QPointer turns null and handlerOf() then treats the name as unregistered.
struct Registration {
    QPointer<QObject> owner;
    PerformanceTests::Handler handler;
};

QHash<QString, Registration>& registry()
{
    static QHash<QString, Registration> instance;
    return instance;
}

// Answers a copy, so a handler that registers tests while it runs cannot replace or move the
// function being called.
std::optional<PerformanceTests::Handler> handlerOf(const QString& name)
{
    const auto found = registry().constFind(name);
    if (found == registry().constEnd() || !found->owner) return std::nullopt;
    return found->handler;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// PerformanceTest

PerformanceTest::PerformanceTest(QString name, dispatch::Duration timeLimit)
    : m_name(std::move(name))
    , m_timeLimit(timeLimit)
    , m_signpostID(log::Signposter::makeID())
{
}

PerformanceTest::~PerformanceTest()
{
    m_timeLimitTimer.cancel();
}

bool PerformanceTest::hasEnded() const
{
    const State state = m_state.get();
    return state == State::finished || state == State::failed;
}

void PerformanceTest::start()
{
    if (m_state.get() != State::created) return;
    logger().info("Performance test " + m_name.toStdString() + " started");
    if (signposter().isEnabled())
        signposter().write(log::SignpostKind::Begin, m_name.toStdString(), m_signpostID, "%{public}s", { "started" });
    // A case made without the hook has its limit run from here.
    armTimeLimit();
    // Set last, so whoever watches the state finds the limit armed and the begin signpost written.
    m_state = State::running;
}

void PerformanceTest::armTimeLimit()
{
    // The first call fixes the deadline. After run() has armed a 60 s limit, a handler that waits
    // 10 s before start() leaves 50 s for the measured work.
    if (m_timeLimitArmed) return;
    m_timeLimitArmed = true;
    m_deadline = dispatch::now() + m_timeLimit;
    // The closure shares ownership, so a case that everyone else has dropped still lives to be
    // failed at its limit.
    m_timeLimitTimer = dispatch::after(m_timeLimit, [self = shared_from_this()] { self->timeLimitPassed(); });
}

void PerformanceTest::timeLimitPassed()
{
    fail(QStringLiteral("Timed out after %1 s").arg(std::chrono::duration<double>(m_timeLimit).count()));
}

bool PerformanceTest::endIfTimeLimitPassed()
{
    // The deadline means nothing until the limit is armed, hence the flag.
    if (!hasEnded() && m_timeLimitArmed && dispatch::now() >= m_deadline) {
        m_timeLimitTimer.cancel();
        timeLimitPassed();
    }
    return hasEnded();
}

void PerformanceTest::finish()
{
    end(std::nullopt);
}

void PerformanceTest::fail(const std::optional<QString>& reason)
{
    // end() takes a missing reason for success, so a failure must always pass one.
    end(reason.value_or(QStringLiteral("no reason given")));
}

void PerformanceTest::end(const std::optional<QString>& failureReason)
{
    const auto keep = shared_from_this(); // the time limit's closure may hold the last reference
    const QString message = failureReason ? QStringLiteral("failed: ") + *failureReason : QStringLiteral("finished");
    if (hasEnded()) {
        logger().notice(
            "Performance test " + m_name.toStdString() + " has already ended; ignored: " + message.toStdString());
        return;
    }
    // A case ended before it started passes through running here, which puts its begin signpost
    // ahead of the end one.
    if (m_state.get() == State::created) start();
    m_failureReason = failureReason;
    // Must follow start(), which may just have armed the timer.
    m_timeLimitTimer.cancel();
    if (failureReason) {
        logger().error("Performance test " + m_name.toStdString() + " " + message.toStdString());
    } else {
        logger().info("Performance test " + m_name.toStdString() + " " + message.toStdString());
    }
    if (signposter().isEnabled())
        signposter().write(
            log::SignpostKind::End, m_name.toStdString(), m_signpostID, "%{public}s", { message.toStdString() });
    // Set last, so a watcher of the state finds the failure reason in place and the end signpost
    // written.
    m_state = failureReason ? State::failed : State::finished;
}

void PerformanceTest::runScrollTest(QAbstractScrollArea* view)
{
    start();
    // One step a turn: a page down (then, from the end, up), and the view drawn at once.
    auto step = std::make_shared<std::function<void(bool)>>();
    *step = [self = shared_from_this(), target = QPointer(view), weakStep = std::weak_ptr(step)](bool down) {
        // The case can end between two turns, by its time limit for example; the queued step then
        // stops the chain.
        if (self->hasEnded()) return;
        if (!target) {
            self->fail(QStringLiteral("The scrolled view went away"));
            return;
        }
        QScrollBar* bar = target->verticalScrollBar();
        // The new direction is passed on to the next turn. With a range of 0 to 250 and a page of
        // 100 the bar goes 0, 100, 200, 250, 150, 50, 0, and the turn after that finishes. A view
        // with nothing to scroll finishes on its first turn.
        if (down && bar->value() >= bar->maximum()) down = false;
        if (!down && bar->value() <= bar->minimum()) {
            self->finish();
            return;
        }
        // A page step of 0 would leave the bar where it is, and the steps would go on until the
        // time limit.
        const int page = std::max(1, bar->pageStep());
        bar->setValue(
            down ? std::min(bar->maximum(), bar->value() + page) : std::max(bar->minimum(), bar->value() - page));
        target->viewport()->repaint();
        // The function refers to itself weakly, since a strong pointer would be a cycle that is
        // never freed. Each queued turn holds the strong one, so the function goes once a turn
        // queues no other.
        if (auto next = weakStep.lock()) dispatch::mainAsync([next, down] { (*next)(down); });
    };
    dispatch::mainAsync([step] { (*step)(true); });
}

// ---------------------------------------------------------------------------------------------
// PerformanceTests

void PerformanceTests::registerTest(const QString& name, QObject* owner, Handler handler)
{
    registry().insert(name, { owner, std::move(handler) });
}

bool PerformanceTests::isRegistered(const QString& name)
{
    return handlerOf(name).has_value();
}

std::shared_ptr<PerformanceTest> PerformanceTests::run(const QString& name, dispatch::Duration timeLimit)
{
    auto test = std::make_shared<PerformanceTest>(name, timeLimit);
    const std::optional<Handler> handler = handlerOf(name);
    if (!handler) {
        test->fail(QStringLiteral("No test named \"%1\"").arg(name));
        return test;
    }
    logger().info("Running performance test " + name.toStdString());
    // The harness's limit runs from now, also while the handler waits before it starts the case.
    test->armTimeLimit();
    (*handler)(test);
    return test;
}

bool PerformanceTests::openURL(const QUrl& url)
{
    if (url.scheme() != scheme) return false;
    // Test names are plain words; anything else is not written into the log as a signpost's name.
    static const QRegularExpression testName(QStringLiteral("^[A-Za-z0-9_.-]{1,64}$"));
    // The path of "qlntest:scroll?timeLimit=5" is "scroll". Written with "//" before it, the name
    // would be the host and the path empty, which the check below refuses.
    const QString name = url.path();
    if (!testName.match(name).hasMatch()) {
        logger().error("A performance test was asked for without a valid test name");
        return true;
    }
    dispatch::Duration timeLimit = defaultTimeLimit;
    const QUrlQuery query(url);
    if (query.hasQueryItem(QStringLiteral("timeLimit"))) {
        bool ok = false;
        const double seconds = query.queryItemValue(QStringLiteral("timeLimit")).toDouble(&ok);
        // The longest limit is a day: 86400 is taken, while 86401, 0 and "nan" fall back to the
        // default.
        if (ok && std::isfinite(seconds) && seconds > 0 && seconds <= 24 * 3600) {
            timeLimit = std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(seconds));
        } else {
            logger().error("A performance test's time limit is not a number of seconds; the default applies");
        }
    }
    run(name, timeLimit);
    return true;
}

QList<QUrl> PerformanceTests::takeURLs(QStringList& arguments)
{
    QList<QUrl> taken;
    arguments.removeIf([&](const QString& argument) {
        const QUrl url(argument);
        // Only the scheme decides here; a request with an invalid name is taken too, and openURL()
        // logs it later.
        if (url.scheme() != scheme) return false;
        taken.append(url);
        return true;
    });
    return taken;
}

} // namespace lodrin::ui
