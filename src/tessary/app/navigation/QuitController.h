#pragma once
// QuitController: the one way the application ends. Every request to quit - the Quit command, the
// session manager ending the session - reaches applicationShouldTerminate(), which answers:
//
//   - cancel, while a pane holds an open transaction (AppQuitMonitor): logged "terminateCancel", and
//     the user is told in the application alert which pane holds it and why (the reason and
//     description the pane gave); the window is brought forward for it;
//   - later, otherwise: the analytics send what they hold (Analytics::flushAll), and the application
//     ends once they have ("reply toApplicationShouldTerminate: true"), or after flushTimeLimit (1.0 s,
//     on the dispatch clock) when they have not ("Terminating after timeout!"). Whichever comes second
//     finds the reply given and only logs "true". Before the application ends, the termination steps
//     run (the sidebar cache writes its pending change).
//
// A new request while one waits schedules a new time limit and a new flush; the first reply after it
// ends the application.
//
// A termination signal (SIGTERM, SIGINT, SIGHUP: the system, a terminal, the end of the session) is
// no request that can be refused: systemRequestsTermination() waits for open transactions to close,
// systemTerminationWait (5 s) at most, and then goes on as above. When the wait runs out, the log
// names the panes still busy ("Terminating although panes are still busy: <pane> (<reason>), ...").
//
// The session manager asks before the session ends (sessionWillEnd()). With open transactions the
// end of the session is cancelled only when the session manager allows talking to the user, who is
// then told as above; otherwise the session ends, and the application's end then goes through the
// quit path without waiting for the transactions.
//
// watchApplication() makes all of this the application's: quit requests sent to the application
// object (QCoreApplication::quit(), which the Quit command calls, and the session manager's) are
// filtered into applicationShouldTerminate(), the session manager's commit request into
// sessionWillEnd(), and termination signals (lodrin::ui::quitOnTerminationSignals()) into
// systemRequestsTermination(). The application ends with QCoreApplication::exit(0), which no filter
// sees again.
//
// Main thread.
#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/dispatch/Lifetime.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessary {

class AppQuitMonitor;
class SettingsBundle;
using SettingsBundleRef = std::shared_ptr<SettingsBundle>;

// The session manager's request to end the session (the user logs out, the computer shuts down).
class SessionEndRequest {
public:
    virtual ~SessionEndRequest() = default;
    // Whether the application may talk to the user now (asks the session manager).
    virtual bool allowsInteraction() = 0;
    // Asks the session manager not to end the session.
    virtual void cancel() = 0;
};

class QuitController : public QObject {
    Q_OBJECT
public:
    enum class Reply { cancel, later };

    struct Options {
        // Sends what the analytics hold and runs the completion on the main thread;
        // Analytics::shared().flushAll when empty.
        std::function<void(std::function<void()>)> flushAnalytics;
        // Ends the application; QCoreApplication::exit(0) when empty.
        std::function<void()> terminate;
        // The pane of a transaction's identifier, whose name the user is told (embedded panes included:
        // Software Update lives in General); the pane center's registered pane when empty.
        std::function<SettingsBundleRef(const QString&)> pane;
        lodrin::dispatch::Duration flushTimeLimit = std::chrono::seconds(1);
        // How long a session end that went ahead despite open transactions lets the next quit request
        // pass them by.
        lodrin::dispatch::Duration sessionEndGrace = std::chrono::seconds(30);
        // How long a termination signal waits for open transactions to close.
        lodrin::dispatch::Duration systemTerminationWait = std::chrono::seconds(5);
    };

    explicit QuitController(AppQuitMonitor& monitor);
    QuitController(AppQuitMonitor& monitor, Options options);
    ~QuitController() override;

    // Takes over the application object's quit requests and the session manager's commit request.
    void watchApplication();

    Reply applicationShouldTerminate();
    void sessionWillEnd(SessionEndRequest& request);
    // The system ends the application (a termination signal): after open transactions close, or
    // after systemTerminationWait with them open.
    void systemRequestsTermination();

    // The reply to the latest request that waits has been given.
    bool didReplyToShouldTerminate() const { return m_didReplyToShouldTerminate; }

    // Runs right before the application ends, in the order added.
    void addTerminationStep(std::function<void()> step);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Sends the analytics and ends the application once they are sent, or after flushTimeLimit.
    Reply terminateLater();
    // Checks, while a termination signal waits, whether the transactions have closed.
    void checkSystemTermination();
    // The reply of the time limit or of the flush, whichever comes first.
    void reply(const QString& message);
    void replyToApplicationShouldTerminate();
    void tellUserAboutTransactions();
    SettingsBundleRef pane(const QString& identifier) const;
    QString paneName(const QString& identifier) const;

    AppQuitMonitor& m_monitor;
    const Options m_options;
    bool m_didReplyToShouldTerminate = false;
    bool m_terminating = false;
    bool m_watching = false;
    // The session ends although transactions are open: the next quit request does not wait for them.
    bool m_sessionEnding = false;
    lodrin::dispatch::TimerHandle m_sessionEndGrace;
    // While a termination signal waits for open transactions: the checks and the end of the wait.
    lodrin::dispatch::Timer m_systemTerminationCheck;
    std::optional<lodrin::dispatch::TimePoint> m_systemTerminationDeadline;
    std::vector<std::function<void()>> m_terminationSteps;
    lodrin::dispatch::Lifetime m_lifetime;
};

} // namespace tessary
