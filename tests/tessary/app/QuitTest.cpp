// Quitting: the open transactions of panes, the answer to a quit request with its flush and time limit,
// the end of the session, and termination signals, which wait briefly for open transactions and end
// the application, also in a process of its own.
#include "tessary/app/navigation/AppQuitMonitor.h"
#include "tessary/app/navigation/QuitController.h"
#include "tessary/center/PPCenter.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/core/prefs/Preferences.h"

#include "tessary/panes/Localization.h"
#include "tessary/panes/SettingsBundleTestAccess.h"

#include "Printing.h"
#include "ScopedEnv.h"
#include "ServiceFakes.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

using tessary::AppQuitMonitor;
using tessary::QuitController;

namespace {

const QString domainName = QStringLiteral("com.kelvane.pravell.quittest");

class RecordingSessionEnd : public tessary::SessionEndRequest {
public:
    explicit RecordingSessionEnd(bool interaction)
        : interaction(interaction)
    {
    }
    bool allowsInteraction() override { return interaction; }
    void cancel() override { cancelled = true; }

    bool interaction;
    bool cancelled = false;
};

class Quit : public ::testing::Test {
protected:
    Quit()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        tessary::resetLocalizationCache();
        lodrin::prefs::Domain::clearCache();
        QuitController::Options options;
        options.flushAnalytics = [this](std::function<void()> completion) { flushes.append(std::move(completion)); };
        options.terminate = [this] { events.append("terminate"); };
        controller = std::make_unique<QuitController>(monitor, options);
        controller->addTerminationStep([this] { events.append("sidebar cache written"); });
    }
    ~Quit() override
    {
        controller.reset();
        lodrin::dispatch::drainMainQueue();
        lodrin::prefs::Domain::clearCache();
        QLocale::setDefault(QLocale::system());
        tessary::resetLocalizationCache();
    }

    QStringList messages() const
    {
        QStringList list;
        for (const auto& entry : log.entries())
            list.append(QString::fromStdString(entry.message));
        return list;
    }
    QVariant stored() const { return lodrin::prefs::Domain(domainName).value(AppQuitMonitor::transactionsKey); }

    testsupport::TempRoot root;
    // The application's string tables.
    ScopedEnv stagedRoot { "LODRIN_ROOT", TESSARY_STAGED_ROOT };
    testfakes::FakeServices fakes;
    lodrin::dispatch::ManualClock clock;
    lodrin::log::LogCapture log;
    AppQuitMonitor monitor { domainName };
    std::unique_ptr<QuitController> controller;
    QList<std::function<void()>> flushes;
    QStringList events;
};

// Waits for a probe process to end (20 s at most, then it is killed): whether it ended by itself, and
// what it wrote on its standard error.
std::pair<bool, QByteArray> awaitEnd(QProcess& probe)
{
    const bool ended = probe.state() == QProcess::NotRunning || probe.waitForFinished(20000);
    const QByteArray errors = probe.readAllStandardError();
    if (!ended) {
        probe.kill();
        probe.waitForFinished(10000);
    }
    return { ended, errors };
}

} // namespace

TEST_F(Quit, TransactionsAreOnePerPaneAndStoredAfterEveryChange)
{
    monitor.addTransaction("a", "Saving", "profile");
    monitor.services().addQuitTransaction({ "b", "Syncing", std::nullopt });
    monitor.addTransaction("a", "Writing", "keys");
    ASSERT_EQ(monitor.transactions().size(), 2);
    EXPECT_EQ(monitor.transactions()[1].id, "a");
    EXPECT_EQ(monitor.transactions()[1].reason, "Writing");
    EXPECT_EQ(monitor.transactions()[1].description, "keys");
    EXPECT_EQ(stored().toStringList(), QStringList({ "b", "a" }));

    // Closing the transactions of a pane that has none still writes the list.
    lodrin::prefs::Domain(domainName).setValue(AppQuitMonitor::transactionsKey, QStringList { "stale" });
    monitor.removeTransactions("c");
    EXPECT_EQ(stored().toStringList(), QStringList({ "b", "a" }));

    monitor.removeTransactions("a");
    monitor.services().setQuitTransactions({});
    monitor.services().saveQuitTransactions();
    EXPECT_TRUE(monitor.transactions().isEmpty());
    ASSERT_TRUE(stored().isValid());
    EXPECT_TRUE(stored().toStringList().isEmpty());
}

TEST_F(Quit, AnOpenTransactionRefusesAndTellsTheUserWhichPaneAndWhy)
{
    // A pane the lookup finds is named by its label; another by its identifier.
    const auto busy = std::make_shared<tessary::SettingsBundle>(QStringLiteral("com.test.busy"));
    tessary::SettingsBundleTestAccess::setIconLabel(*busy, QStringLiteral("Busy Pane"));
    QuitController::Options options;
    options.flushAnalytics = [this](std::function<void()> completion) { flushes.append(std::move(completion)); };
    options.terminate = [this] { events.append("terminate"); };
    options.pane = [&](const QString& id) { return id == busy->identifier ? busy : nullptr; };
    controller = std::make_unique<QuitController>(monitor, options);
    monitor.addTransaction("com.test.busy", "Saving", "writing the profile");
    monitor.addTransaction("com.test.other", "Syncing", std::nullopt);
    const bool signal = tessary::WindowManager::shared().openWindowSignal.get();

    EXPECT_EQ(controller->applicationShouldTerminate(), QuitController::Reply::cancel);
    EXPECT_TRUE(messages().contains("terminateCancel"));
    ASSERT_EQ(fakes.app.alerts.size(), 1);
    const auto& alert = fakes.app.alerts.first();
    EXPECT_EQ(alert.title, "Tessary can’t quit while “Busy Pane” is still busy.");
    EXPECT_EQ(alert.description, "“Busy Pane”: Saving – writing the profile\n“com.test.other”: Syncing");
    EXPECT_NE(tessary::WindowManager::shared().openWindowSignal.get(), signal) << "the window comes forward";
    EXPECT_TRUE(flushes.isEmpty());

    // Once the pane closes it, quitting goes ahead.
    monitor.removeTransactions("com.test.busy");
    monitor.removeTransactions("com.test.other");
    EXPECT_EQ(controller->applicationShouldTerminate(), QuitController::Reply::later);
}

TEST_F(Quit, TheFlushOrTheTimeLimitEndsTheApplicationOnce)
{
    // The flush answers first.
    EXPECT_EQ(controller->applicationShouldTerminate(), QuitController::Reply::later);
    EXPECT_FALSE(controller->didReplyToShouldTerminate());
    ASSERT_EQ(flushes.size(), 1);
    flushes.takeFirst()();
    EXPECT_EQ(events, QStringList({ "sidebar cache written", "terminate" }));
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(events.size(), 2);
    EXPECT_EQ(
        messages(), QStringList({ "terminateLater", "false", "reply toApplicationShouldTerminate: true", "true" }));

    // The flush never answers: the time limit does, after 1.0 s and not before.
    log.clear();
    events.clear();
    QuitController::Options options;
    options.flushAnalytics = [](std::function<void()>) {};
    options.terminate = [this] { events.append("terminate"); };
    QuitController hanging(monitor, options);
    hanging.applicationShouldTerminate();
    clock.advance(std::chrono::milliseconds(999));
    EXPECT_TRUE(events.isEmpty());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(events, QStringList({ "terminate" }));
    EXPECT_EQ(messages(), QStringList({ "terminateLater", "false", "Terminating after timeout!" }));
}

TEST_F(Quit, TheSessionEndIsCancelledOnlyWhenTheUserCanBeAsked)
{
    monitor.addTransaction("com.test.busy", "Saving", std::nullopt);

    RecordingSessionEnd interactive(true);
    controller->sessionWillEnd(interactive);
    EXPECT_TRUE(interactive.cancelled);
    EXPECT_EQ(fakes.app.alerts.size(), 1);
    EXPECT_EQ(controller->applicationShouldTerminate(), QuitController::Reply::cancel);

    // Without interaction the session ends, and the application's end does not wait for the pane.
    RecordingSessionEnd silent(false);
    controller->sessionWillEnd(silent);
    EXPECT_FALSE(silent.cancelled);
    EXPECT_EQ(controller->applicationShouldTerminate(), QuitController::Reply::later);
    // Only that one end: a later quit request waits for the pane again.
    EXPECT_EQ(controller->applicationShouldTerminate(), QuitController::Reply::cancel);

    monitor.removeTransactions("com.test.busy");
    RecordingSessionEnd free(true);
    controller->sessionWillEnd(free);
    EXPECT_FALSE(free.cancelled);
}

// A termination signal is not refused and asks nobody: it waits for open transactions to close, and
// ends the application when they have, or when the wait (5 s) runs out, naming the panes still busy.
TEST_F(Quit, ATerminationSignalWaitsBrieflyForOpenTransactions)
{
    // The pane finishes within the wait: the application ends then.
    monitor.addTransaction("com.test.busy", "Saving", "writing");
    controller->systemRequestsTermination();
    clock.advance(std::chrono::seconds(2));
    EXPECT_TRUE(flushes.isEmpty());
    monitor.removeTransactions("com.test.busy");
    clock.advance(std::chrono::milliseconds(100));
    ASSERT_EQ(flushes.size(), 1);
    flushes.takeFirst()();
    EXPECT_EQ(events, QStringList({ "sidebar cache written", "terminate" }));

    // The pane is still busy when the wait runs out: the application ends anyway, and the log says why.
    QuitController::Options options;
    options.flushAnalytics = [this](std::function<void()> completion) { flushes.append(std::move(completion)); };
    options.terminate = [this] { events.append("terminate again"); };
    QuitController signalled(monitor, options);
    monitor.addTransaction("com.test.busy", "Saving", "writing");
    signalled.systemRequestsTermination();
    clock.advance(std::chrono::milliseconds(4999));
    EXPECT_TRUE(flushes.isEmpty());
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(flushes.size(), 1);
    EXPECT_TRUE(messages().contains("Terminating although panes are still busy: com.test.busy (Saving)"));
    flushes.takeFirst()();
    EXPECT_TRUE(events.contains("terminate again"));
    EXPECT_FALSE(messages().contains("terminateCancel"));
    EXPECT_TRUE(fakes.app.alerts.isEmpty());
}

// What QCoreApplication::quit() does inside the event loop, and what the session manager does when the
// session ends: a quit event to the application object.
TEST_F(Quit, QuitRequestsToTheApplicationGoThroughTheController)
{
    auto requestQuit = [] {
        QEvent quit(QEvent::Quit);
        return QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    };
    controller->watchApplication();
    monitor.addTransaction("com.test.busy", "Saving", std::nullopt);
    EXPECT_TRUE(requestQuit());
    EXPECT_TRUE(messages().contains("terminateCancel"));
    monitor.removeTransactions("com.test.busy");
    requestQuit();
    EXPECT_TRUE(messages().contains("terminateLater"));
    flushes.takeFirst()();
    EXPECT_TRUE(events.contains("terminate"));
}

// A termination signal ends a running process through the quit path: at once without open
// transactions, and with a pane's transaction open after a short wait for it, naming the pane still
// busy in the log. Each of the session's signals is such a request, none the user's cancellable Quit.
TEST(QuitSignal, TerminationEndsTheProcessAlsoWhileAPaneIsBusy)
{
    testsupport::TempRoot root;
    struct Case {
        int signal;
        bool transaction;
    };
    const std::vector<Case> cases = { { SIGTERM, false }, { SIGTERM, true }, { SIGINT, true }, { SIGHUP, true } };
    // All at once: each waits for its pane on its own.
    std::vector<std::unique_ptr<QProcess>> probes;
    for (const Case& c : cases) {
        auto& probe = *probes.emplace_back(std::make_unique<QProcess>());
        probe.setProgram(QStringLiteral(TESSARY_QUIT_PROBE));
        if (c.transaction) probe.setArguments({ "--transaction" });
        probe.start();
        ASSERT_TRUE(probe.waitForStarted(10000));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        QProcess& probe = *probes[i];
        ASSERT_TRUE(QTest::qWaitFor([&] { return probe.readAllStandardOutput().contains("ready"); }, 20000));
        ASSERT_EQ(::kill(static_cast<pid_t>(probe.processId()), cases[i].signal), 0);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::string(strsignal(cases[i].signal)) + (cases[i].transaction ? ", a pane busy" : ""));
        QProcess& probe = *probes[i];
        const auto [ended, errors] = awaitEnd(probe);
        ASSERT_TRUE(ended) << errors.toStdString();
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(probe.exitCode(), 0);
        EXPECT_FALSE(errors.contains("terminateCancel"));
        EXPECT_EQ(errors.contains("still busy: com.test.busy"), cases[i].transaction) << errors.toStdString();
        EXPECT_TRUE(errors.contains("terminateLater"));
    }
}

// A signal that comes while the application is still starting, read before the quit controller took
// termination signals and before the event loop ran, ends the application once it runs.
TEST(QuitSignal, ASignalReadBeforeTheControllerEndsTheProcessAllTheSame)
{
    testsupport::TempRoot root;
    QProcess probe;
    probe.setProgram(QStringLiteral(TESSARY_QUIT_PROBE));
    probe.setArguments({ "--signal-before-handler" });
    probe.start();
    ASSERT_TRUE(probe.waitForStarted(10000));
    const auto [ended, errors] = awaitEnd(probe);
    ASSERT_TRUE(ended) << errors.toStdString();
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_TRUE(errors.contains("terminateLater")) << errors.toStdString();
}
