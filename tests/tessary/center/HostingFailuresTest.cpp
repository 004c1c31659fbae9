// Panes whose extension fails: at start, as the first pane of a cold start, and after it was shown.
// Real extension processes in the shared host view controller.
#include "support/RequestsFakes.h"

#include "lodrin/extensions/ExtensionProcessManager.h"
#include "lodrin/extensions/SettingsExtensionHostViewController.h"

#include <QFile>
#include <QTest>

#include <csignal>

using namespace centertest;
using lodrin::extensions::SettingsExtensionHostViewController;

namespace {

// The pane of the identifier is loaded, shown, and hosted in the shared host view controller.
bool hosted(const tessary::PPCenter& center, const QString& identifier)
{
    const auto shown = center.currentBundleFinal().get();
    const auto controller = SettingsExtensionHostViewController::shared();
    return center.currentBundle() && center.currentBundle()->identifier == identifier && shown
        && shown->identifier == identifier && controller->state() == SettingsExtensionHostViewController::State::Hosted
        && controller->extension() && controller->extension()->id() == identifier;
}

} // namespace

TEST_F(RequestsTest, AFirstPaneThatCrashesOpensTheWindowWithItsAlertAndLoadsWhenChosenAgain)
{
    lodrin::dispatch::ManualClock clock; // no time limit of start-up steps in
    const QString initialID = "com.kelvane.Appearance-Settings.extension";
    const QString path
        = addExtension({ initialID, {}, "/System/Library/Morvex/Extensions", "mode=crash-at-start", "Appearance" });
    // The initial pane's identifier is fixed: no process that an earlier test started may answer for it.
    lodrin::extensions::ExtensionProcessManager::shared().stop(initialID);
    makeCenter();
    ASSERT_EQ(center->initialBundleID(), initialID);
    tessary::WindowManager::shared().openWindowSignal = false;
    requestsApp.events.clear();

    // A cold start whose open event names no pane: the initial pane is built before discovery ends, and
    // its extension dies at once. That is the first pane's outcome: the window is asked for (it waits
    // for the sidebar), and so does the alert.
    center->makeInitialBundle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return center->finishedExtendedAppLaunch().get(); }, 15000));
    drain();
    EXPECT_EQ(inside().showWindowWhenSidebarIsReady(), true);
    EXPECT_TRUE(requestsApp.events.isEmpty());

    QFile conf(path + "/Resources/fixture.conf");
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
    conf.write("mode=normal\n");
    conf.close();
    discover();
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsApp.events.size() >= 2; }, 5000));
    EXPECT_EQ(requestsApp.events.first(), "window");
    EXPECT_TRUE(requestsApp.events.at(1).startsWith("alert:"));
    EXPECT_TRUE(tessary::PPCenterTestAccess(*center).delayedInitStarted());

    // Chosen again from its row, it is loaded anew.
    center->selectBundle(initialID, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hosted(*center, initialID); }, 20000));
    SettingsExtensionHostViewController::shared()->endHosting();
    drain();
}

TEST_F(RequestsTest, APaneWhoseExtensionCrashedIsLoadedAgainWhenChosen)
{
    const QString id = "com.example.crashing";
    addExtension({ id });
    discover();
    center->setSidebarReady(false);
    center->selectBundle(id, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hosted(*center, id); }, 20000));
    const auto pane = center->ppBundleMap().value(id);

    const auto peer = lodrin::extensions::ExtensionProcessManager::shared().peer(id);
    ASSERT_TRUE(peer);
    ASSERT_EQ(::kill(static_cast<pid_t>(peer->pid), SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !requestsApp.alerts.isEmpty(); }, 15000));
    EXPECT_FALSE(hosted(*center, id));

    center->selectBundle(id, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hosted(*center, id); }, 20000));
    EXPECT_EQ(center->currentBundleFinal().get(), pane);
    SettingsExtensionHostViewController::shared()->endHosting();
    drain();
}
