/*
 * Funnels quit events, termination signals and the session manager's request into one ending. Open
 * transactions refuse an ordinary quit, delay a signal until they close or a deadline passes, and
 * are passed over once after a session end that went ahead. What goes through reaches
 * terminateLater(), where a flush and a time limit race to reply(), which runs the termination
 * steps and ends the application. The terminating flag keeps that ending from running twice.
 * Events, signals and session requests arrive here only after watchApplication().
 */
#include "QuitController.h"

#include "AppQuitMonitor.h"

#include "tessary/center/PPCenter.h"
#include "tessary/diagnostics/Analytics.h"
#include "tessary/panes/Localization.h"
#include "tessary/panes/shared/AppLog.h"
#include "tessary/services/Services.h"

#include "lodrin/ui/Termination.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QSessionManager>
#include <QStringList>

namespace tessary {

namespace {

QString text(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// How often a termination signal's wait looks whether the open transactions have closed.
constexpr std::chrono::milliseconds systemTerminationCheckInterval { 100 };

// "<pane> (<reason>), ..." for the log.
QString describe(const QList<QuitTransaction>& transactions)
{
    QStringList panes;
    for (const QuitTransaction& transaction : transactions)
        panes.append(transaction.id + QStringLiteral(" (") + transaction.reason + QLatin1Char(')'));
    return panes.join(QStringLiteral(", "));
}

#ifndef QT_NO_SESSIONMANAGER
// Wraps Qt's session manager for the length of one request. Interaction that was granted is
// released in the destructor, so the session manager can go on once the request has been handled.
class QtSessionEnd final : public SessionEndRequest {
public:
    explicit QtSessionEnd(QSessionManager& manager)
        : m_manager(manager)
    {
    }
    ~QtSessionEnd() override
    {
        if (m_interacting) m_manager.release();
    }
    bool allowsInteraction() override
    {
        m_interacting = m_manager.allowsInteraction();
        return m_interacting;
    }
    void cancel() override { m_manager.cancel(); }

private:
    QSessionManager& m_manager;
    bool m_interacting = false;
};
#endif

} // namespace

QuitController::QuitController(AppQuitMonitor& monitor)
    : QuitController(monitor, Options {})
{
}

QuitController::QuitController(AppQuitMonitor& monitor, Options options)
    : m_monitor(monitor)
    , m_options(std::move(options))
    , m_systemTerminationCheck([this] { checkSystemTermination(); })
{
}

QuitController::~QuitController()
{
    m_lifetime.end();
    m_sessionEndGrace.cancel();
    m_systemTerminationCheck.stop();
    // The handler captures this object, so it is cleared here; a controller that never watched
    // leaves the installed handler alone.
    if (m_watching) lodrin::ui::setTerminationHandler({});
    if (m_watching && QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

void QuitController::watchApplication()
{
    auto* application = QCoreApplication::instance();
    if (m_watching || !application) return;
    m_watching = true;
    application->installEventFilter(this);
    lodrin::ui::setTerminationHandler([this] { systemRequestsTermination(); });
#ifndef QT_NO_SESSIONMANAGER
    if (auto* gui = qobject_cast<QGuiApplication*>(application)) {
        connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
            QtSessionEnd request(manager);
            sessionWillEnd(request);
        });
    }
#endif
}

bool QuitController::eventFilter(QObject* watched, QEvent* event)
{
    // The event is swallowed whatever the answer is, since the ending comes later through reply().
    // Once terminating, quit events are no longer held back here.
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance() && !m_terminating) {
        applicationShouldTerminate();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

QuitController::Reply QuitController::applicationShouldTerminate()
{
    auto& log = AppLog::shared();
    // Reading the flag also clears it, so one session end lets one quit request past the
    // transactions.
    const bool sessionEnding = std::exchange(m_sessionEnding, false);
    if (!m_monitor.transactions().isEmpty() && !sessionEnding) {
        log.log(QStringLiteral("terminateCancel"));
        tellUserAboutTransactions();
        return Reply::cancel;
    }
    return terminateLater();
}

void QuitController::systemRequestsTermination()
{
    // A repeated signal does not push the deadline back.
    if (m_terminating || m_systemTerminationDeadline) return;
    if (m_monitor.transactions().isEmpty()) {
        terminateLater();
        return;
    }
    AppLog::shared().log(
        QStringLiteral("Termination signal: waiting for open transactions: ") + describe(m_monitor.transactions()));
    m_systemTerminationDeadline = lodrin::dispatch::now() + m_options.systemTerminationWait;
    m_systemTerminationCheck.startRepeating(systemTerminationCheckInterval);
}

void QuitController::checkSystemTermination()
{
    const QList<QuitTransaction>& transactions = m_monitor.transactions();
    if (!transactions.isEmpty()) {
        // The deadline is set whenever this runs: it is stored before the timer starts, and
        // terminateLater() stops the timer before clearing it.
        if (lodrin::dispatch::now() < *m_systemTerminationDeadline) return;
        AppLog::shared().log(QStringLiteral("Terminating although panes are still busy: ") + describe(transactions));
    }
    terminateLater();
}

QuitController::Reply QuitController::terminateLater()
{
    auto& log = AppLog::shared();
    // A quit that goes through by another way takes over from a waiting signal.
    m_systemTerminationCheck.stop();
    m_systemTerminationDeadline.reset();
    lodrin::dispatch::after(
        m_options.flushTimeLimit, m_lifetime.guarded([this] { reply(QStringLiteral("Terminating after timeout!")); }));
    auto flushed = m_lifetime.guarded([this] { reply(QStringLiteral("reply toApplicationShouldTerminate: true")); });
    if (m_options.flushAnalytics) {
        m_options.flushAnalytics(flushed);
    } else {
        Analytics::shared().flushAll(flushed);
    }
    m_didReplyToShouldTerminate = false;
    log.log(QStringLiteral("terminateLater"));
    return Reply::later;
}

void QuitController::reply(const QString& message)
{
    auto& log = AppLog::shared();
    // Logged before the test, so the reply that counts logs false and then its message, while one
    // that finds it given logs just true.
    log.log(text(m_didReplyToShouldTerminate));
    if (m_didReplyToShouldTerminate) return;
    m_didReplyToShouldTerminate = true;
    log.log(message);
    replyToApplicationShouldTerminate();
}

void QuitController::replyToApplicationShouldTerminate()
{
    if (m_terminating) return;
    // Set before the steps run, so a quit event raised by a step is not turned into a new request.
    m_terminating = true;
    for (const auto& step : m_terminationSteps)
        step();
    if (m_options.terminate) {
        m_options.terminate();
    } else {
        QCoreApplication::exit(0);
    }
}

void QuitController::addTerminationStep(std::function<void()> step)
{
    if (step) m_terminationSteps.push_back(std::move(step));
}

void QuitController::sessionWillEnd(SessionEndRequest& request)
{
    if (!m_monitor.transactions().isEmpty()) {
        // The session manager is asked only when there is something to tell the user; without open
        // transactions the session end goes straight on.
        if (request.allowsInteraction()) {
            AppLog::shared().log(QStringLiteral("terminateCancel"));
            request.cancel();
            tellUserAboutTransactions();
            return;
        }
        AppLog::shared().log(
            QStringLiteral("The session ends and may not ask the user: open transactions are not waited for"));
    }
    // Set also when nothing is open, so a transaction opened between this request and the quit
    // that follows does not refuse it.
    m_sessionEnding = true;
    // With a grace of 30 s and requests at 0 and 20 s, the flag lasts until 50 s; the older timer
    // would clear it at 30 s.
    m_sessionEndGrace.cancel();
    m_sessionEndGrace
        = lodrin::dispatch::after(m_options.sessionEndGrace, m_lifetime.guarded([this] { m_sessionEnding = false; }));
}

SettingsBundleRef QuitController::pane(const QString& identifier) const
{
    return m_options.pane ? m_options.pane(identifier) : paneCenter().bundle(identifier, false);
}

QString QuitController::paneName(const QString& identifier) const
{
    const SettingsBundleRef found = pane(identifier);
    // A pane that is not found is named by its identifier.
    return found ? found->iconLabel().get() : identifier;
}

void QuitController::tellUserAboutTransactions()
{
    const QList<QuitTransaction>& transactions = m_monitor.transactions();
    if (transactions.isEmpty()) return;
    QStringList lines;
    for (const QuitTransaction& transaction : transactions) {
        QString why = transaction.reason;
        if (transaction.description && !transaction.description->isEmpty())
            why += QStringLiteral(" – ") + *transaction.description;
        lines.append(localizedString(QStringLiteral("QUIT_REFUSED_PANE"), { paneName(transaction.id), why }));
    }
    // The title and the alert's pane come from the first transaction alone, while the lines cover
    // each one.
    const QString& holder = transactions.first().id;
    appServices().showAlert(localizedString(QStringLiteral("QUIT_REFUSED_TITLE "), { paneName(holder) }),
        lines.join(QLatin1Char('\n')), pane(holder));
    // The alert is a sheet of the window: bring the window forward, also when it was closed.
    auto& signal = WindowManager::shared().openWindowSignal;
    // Assigning the opposite of the current value makes every request a change, whichever value
    // was there.
    signal = !signal.get();
}

} // namespace tessary
