// Quitting: the open transactions of panes, the answer to a quit request with its flush and time limit,
// the end of the session, and a termination signal taking the same path in a process of its own.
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

// A termination signal reaches a running process's quit path: it ends after the flush, or, while a
// pane holds a transaction, it is refused and the process keeps running.
TEST(QuitSignal, TerminationTakesTheQuitPath)
{
    testsupport::TempRoot root;
    for (const bool transaction : { false, true }) {
        SCOPED_TRACE(transaction ? "with an open transaction" : "without transactions");
        QProcess probe;
        probe.setProgram(QStringLiteral(TESSARY_QUIT_PROBE));
        if (transaction) probe.setArguments({ "--transaction" });
        probe.start();
        ASSERT_TRUE(probe.waitForStarted(10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return probe.readAllStandardOutput().contains("ready"); }, 20000));
        ASSERT_EQ(::kill(static_cast<pid_t>(probe.processId()), SIGTERM), 0);
        QByteArray errors;
        if (!transaction) {
            ASSERT_TRUE(probe.waitForFinished(20000));
            errors = probe.readAllStandardError();
            EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(probe.exitCode(), 0);
            EXPECT_TRUE(errors.contains("terminateLater"));
            EXPECT_TRUE(errors.contains("reply toApplicationShouldTerminate: true")
                || errors.contains("Terminating after timeout!"));
        } else {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return (errors += probe.readAllStandardError()).contains("terminateCancel"); }, 20000));
            EXPECT_EQ(probe.state(), QProcess::Running);
            probe.kill();
            probe.waitForFinished(10000);
        }
    }
}
