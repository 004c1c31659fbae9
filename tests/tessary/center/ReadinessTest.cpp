// Readiness declarations, the waiting slots, and the delayed start-up.
#include "support/CenterFixture.h"

#include "tessary/panes/PPExtensionBundle.h"

#include "lodrin/extensions/SettingsExtensionHostViewController.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

using namespace centertest;
using tessary::PPCenter;
using tessary::WindowManager;

namespace {

std::shared_ptr<tessary::SettingsBundle> pane(const QString& identifier)
{
    return std::make_shared<tessary::SettingsBundle>(identifier);
}

} // namespace

TEST_F(CenterTest, AWindowRequestWaitsForTheFirstReadiness)
{
    makeCenter();
    // The signal is process-wide; the window is closed here (a request toggles only a signal that is off).
    WindowManager::shared().openWindowSignal = false;
    center->showWindowIfReady(false);
    EXPECT_FALSE(WindowManager::shared().openWindowSignal.get());
    center->setSidebarReady(false);
    EXPECT_TRUE(WindowManager::shared().openWindowSignal.get());
    EXPECT_FALSE(inside().showWindowWhenSidebarIsReady());
}

TEST_F(CenterTest, AWaitingTrustedEventIsReplayedBeforeAWaitingURL)
{
    makeCenter();
    center->addPanes({ pane("a.pane") });
    const QUrl url("x-kelvane.pravell:b.pane");
    EXPECT_FALSE(center->handleTrustedKE("a.pane", nullptr));
    center->openURL(url, std::nullopt, PPCenter::openURLSource::url);
    ASSERT_EQ(center->openedURLs.size(), 1);

    center->setSidebarReady(false);
    EXPECT_EQ(center->selectedBundleID(), "a.pane");
    EXPECT_FALSE(inside().pendingTrustedKE());
    EXPECT_EQ(center->openedURLs.size(), 1); // the URL waits for the next declaration

    center->setSidebarReady(false);
    EXPECT_EQ(center->openedURLs.size(), 2);
}

TEST_F(CenterTest, TheFinalDeclarationReplaysAWaitingURLEvenWhenTheTrustedEventStaysUnresolved)
{
    makeCenter();
    const QUrl url("x-kelvane.pravell:b.pane");
    center->handleTrustedKE("nobody.knows", nullptr);
    center->openURL(url, std::nullopt, PPCenter::openURLSource::dock);

    center->setSidebarReady(false);
    center->setSidebarReady(false);
    EXPECT_TRUE(inside().pendingTrustedKE());
    EXPECT_EQ(center->openedURLs.size(), 1);

    center->setSidebarReady(true);
    ASSERT_EQ(center->openedURLs.size(), 2);
    EXPECT_EQ(center->openedURLs.last(), url);
    EXPECT_FALSE(inside().pendingTrustedKE());
    EXPECT_FALSE(inside().pendingOpenURL());
    EXPECT_EQ(center->initialBundleCalls, 1);
    EXPECT_EQ(count("Falling back to Appearance because nothing was loaded?"), 1);
    drain();
    EXPECT_EQ(app.badgeUpdates, 1);
}

TEST_F(CenterTest, TheFinalDeclarationLogsNoFallbackWhileAPaneIsShown)
{
    makeCenter();
    auto shown = pane("a.pane");
    inside().setCurrentBundleFinal(shown);
    center->setSidebarReady(true);
    EXPECT_EQ(count("Falling back to Appearance because nothing was loaded?"), 0);
    EXPECT_EQ(center->initialBundleCalls, 1);
}

TEST_F(CenterTest, DelayedStartUpRunsOnceAfterDiscoveryAndTheFirstHostedPane)
{
    lodrin::dispatch::ManualClock clock;
    addExtension({ "a.plain" });
    discover();
    EXPECT_FALSE(tessary::PPCenterTestAccess(*center).delayedInitStarted());

    center->bundleDidBeginHosting(center->ppBundleMap().value("a.plain"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return readinessCalls().size() == 3; }, 10000));
    EXPECT_TRUE(tessary::PPCenterTestAccess(*center).delayedInitStarted());
    EXPECT_EQ(sidebar.viewMenuUpdates, 1);
    EXPECT_EQ(sidebar.cacheUpdates, 0);
    EXPECT_EQ(center->indexedLegacyPanes, QList<qsizetype>({ 0 }));

    // The last declaration comes one second later on the dispatch clock.
    drain();
    EXPECT_EQ(readinessCalls().size(), 3);
    clock.advance(std::chrono::seconds(1));
    drain();
    EXPECT_EQ(readinessCalls(), QStringList({ "false", "false", "false", "true" }));
    EXPECT_FALSE(inside().initPersonalityExtensions());
    EXPECT_FALSE(inside().initConditionalExtensions());
    // Once at once, once more for the current list delivered at subscription...
    EXPECT_EQ(sidebar.cacheUpdates, 2);
    // ...then only for lists that differ.
    center->addPanes(center->availablePanes().get());
    EXPECT_EQ(sidebar.cacheUpdates, 2);
    center->addPanes({ pane("b.pane") });
    EXPECT_EQ(sidebar.cacheUpdates, 3);

    // A second trigger starts nothing.
    tessary::PPCenterTestAccess(*center).delayedInit(
        QList<tessary::PPCenter::SettingsExtension>(), QList<tessary::PPCenter::SettingsExtension>());
    EXPECT_EQ(sidebar.viewMenuUpdates, 1);
}

// The application has the delayed start-up wait for the window's frame with the first pane: it
// begins with that frame, or when the time limit passes on the dispatch clock without one.
TEST_F(CenterTest, DelayedStartUpWaitsForTheFirstPaneDrawnAtMostItsTimeLimit)
{
    for (const bool drawn : { true, false }) {
        SCOPED_TRACE(drawn ? "pane drawn" : "time limit");
        lodrin::dispatch::ManualClock clock;
        center.reset();
        makeCenter().awaitFirstPaneDrawn(std::chrono::milliseconds(250));
        discover();
        center->bundleDidBeginHosting(pane("first.pane"));
        clock.advance(std::chrono::milliseconds(249));
        drain();
        EXPECT_FALSE(tessary::PPCenterTestAccess(*center).delayedInitStarted());

        if (drawn)
            center->firstPaneDrawn();
        else
            clock.advance(std::chrono::milliseconds(1));
        drain();
        EXPECT_TRUE(tessary::PPCenterTestAccess(*center).delayedInitStarted());
    }
}

TEST_F(CenterTest, DiscoveryStartsTheDelayedStartUpWhenAPaneHostedFirst)
{
    lodrin::dispatch::ManualClock clock;
    makeCenter();
    center->bundleDidBeginHosting(pane("early.pane"));
    drain();
    EXPECT_FALSE(tessary::PPCenterTestAccess(*center).delayedInitStarted());
    discover();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tessary::PPCenterTestAccess(*center).delayedInitStarted(); }, 5000));
    EXPECT_FALSE(inside().initPersonalityExtensions());
}

TEST_F(CenterTest, AFirstPaneThatNeverHostsDoesNotHoldBackStartUp)
{
    lodrin::dispatch::ManualClock clock;
    discover();
    clock.advance(std::chrono::seconds(29));
    drain();
    EXPECT_FALSE(tessary::PPCenterTestAccess(*center).delayedInitStarted());
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(tessary::PPCenterTestAccess(*center).delayedInitStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return readinessCalls().size() == 3; }, 10000));
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(readinessCalls().last(), "true");
}

// The rest of start-up waits for a first pane to begin hosting. At a first start a pane request that
// loads no pane (it asks for the sign-in, shows the notice of a pane turned off, or is refused) puts up
// the initial pane behind what it shows, at once: the launch's own request, and a request after the
// sidebar's first readiness step (to a program started by the bus, which put up no pane of its own).
TEST_F(CenterTest, AFirstStartWhoseRequestLoadsNoPaneShowsTheInitialPane)
{
    const QString appearance = "com.kelvane.Appearance-Settings.extension";
    const QString coverage = "com.kelvane.Coverage-Settings.extension";
    const QString general = "com.kelvane.pravell.GeneralSettings";
    const struct {
        const char* name;
        QString request;
        bool afterFirstReadiness;
        QStringList signInsFor;
        qsizetype alerts;
    } cases[] = {
        { "a pane that needs the account", "c.cloud", false, { "c.cloud" }, 0 },
        { "a container's page that needs the account", coverage, false, { coverage }, 0 },
        { "a pane turned off", "off.pane", false, {}, 1 },
        { "a pane that needs the account, after the first readiness", "c.cloud", true, { "c.cloud" }, 0 },
        { "an unknown pane, after the first readiness", "nobody.knows", true, {}, 0 },
    };
    setManagedPreferences({ { "DisabledTessary", QStringList { "off.pane" } } });
    addExtension({ appearance, {}, "/System/Library/Morvex/Extensions", {}, "Appearance" });
    addExtension({ "c.cloud", { { "requiresKelvaneIDSignIn", true } } });
    addExtension({ coverage, { { "requiresKelvaneIDSignIn", true } } });
    addExtension({ general });
    addExtension({ "off.pane" });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        center.reset();
        drain();
        app.signInAlerts.clear();
        app.alerts.clear();
        makeCenter();
        ASSERT_EQ(center->initialBundleID(), appearance);

        if (c.afterFirstReadiness) discover();
        center->handleTrustedKE(c.request, nullptr, [](const std::optional<QString>&) {});
        if (!c.afterFirstReadiness) discover();
        drain();
        // Selected at once, not by the final readiness step's fallback.
        EXPECT_EQ(center->selectedBundleID(), appearance);
        QStringList signIns;
        for (const auto& pane : app.signInAlerts)
            signIns.append(pane->identifier);
        EXPECT_EQ(signIns, c.signInsFor);
        EXPECT_EQ(app.alerts.size(), c.alerts);

        // Shown, and the rest of start-up goes on.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto shown = center->currentBundleFinal().get();
                return shown && shown->identifier == appearance;
            },
            20000))
            << messages().join("\n").toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return inside().delayedInitStarted(); }, 10000));
        lodrin::extensions::SettingsExtensionHostViewController::shared()->endHosting();
        drain();
    }
}

// A root without the initial pane (a distribution that packages panes apart): asked for at the launch,
// before discovery, or by a request after it, the initial pane is looked for once more when discovery
// ends. Not found, the window opens at once without a pane, the rest of start-up goes on, and the log
// says once which pane was missing; found in another folder, it is shown.
TEST_F(CenterTest, AStartWithoutItsInitialPaneOpensTheWindowWithoutOne)
{
    const QString appearance = "com.kelvane.Appearance-Settings.extension";
    const auto missingLines = [&] {
        return messages().filter(QRegularExpression("^The initial pane " + QRegularExpression::escape(appearance)
            + " is not among the panes found \\(/System/Library/Morvex/Extensions/Appearance.extension: "));
    };
    addExtension({ "a.plain" });
    const struct {
        const char* name;
        bool askedBeforeDiscovery;
        // A bundle of another name in the extension folder: discovery finds the pane there.
        QString foundAs;
    } cases[] = {
        { "asked for before discovery", true, {} },
        { "asked for after discovery", false, {} },
        { "found in another bundle", true, "Elsewhere" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lodrin::dispatch::ManualClock clock;
        const QString moved = c.foundAs.isEmpty()
            ? QString()
            : addExtension({ appearance, {}, "/System/Library/Morvex/Extensions", {}, c.foundAs });
        center.reset();
        drain();
        log.clear();
        app.alerts.clear();
        WindowManager::shared().openWindowSignal = false;
        makeCenter();
        ASSERT_EQ(center->initialBundleID(), appearance);

        if (c.askedBeforeDiscovery) center->makeInitialBundle();
        discover();
        if (!c.askedBeforeDiscovery) center->makeInitialBundle();
        drain();

        if (!moved.isEmpty()) {
            EXPECT_EQ(center->selectedBundleID(), appearance);
            EXPECT_FALSE(center->initialPaneMissing().get());
            EXPECT_TRUE(missingLines().isEmpty());
            lodrin::extensions::SettingsExtensionHostViewController::shared()->endHosting();
            ASSERT_TRUE(QDir(moved).removeRecursively());
            continue;
        }
        // No time passed: the window opens and the first pane's outcome is known when discovery ends.
        EXPECT_TRUE(WindowManager::shared().openWindowSignal.get());
        EXPECT_TRUE(center->finishedExtendedAppLaunch().get());
        EXPECT_TRUE(center->initialPaneMissing().get());
        EXPECT_FALSE(center->currentBundleFinal().get());
        EXPECT_FALSE(center->currentBundle());
        EXPECT_TRUE(inside().delayedInitStarted());
        // The final readiness step looks for it again, and says nothing more.
        ASSERT_TRUE(QTest::qWaitFor([&] { return readinessCalls().size() == 3; }, 10000));
        clock.advance(std::chrono::seconds(1));
        drain();
        EXPECT_EQ(readinessCalls().last(), "true");
        EXPECT_EQ(missingLines().size(), 1) << messages().join("\n").toStdString();
        EXPECT_EQ(count("Falling back to Appearance because nothing was loaded?"), 0);
        EXPECT_TRUE(app.alerts.isEmpty());
        // A pane chosen then is shown as always.
        center->selectBundle("a.plain", nullptr);
        EXPECT_EQ(center->loadingBundleID(), "a.plain");
        lodrin::extensions::SettingsExtensionHostViewController::shared()->endHosting();
    }
}

// Start-up is complete once it is over, an extension query that answered after its time limit has been
// examined, and the personality hosts and conditional extensions it asked have answered: until then
// panes are still to come. A host that never answers holds it until its question's time limit.
TEST_F(CenterTest, StartUpIsCompleteOnceNothingItStartedIsStillToCome)
{
    lodrin::dispatch::ManualClock clock;
    addExtension({ "a.plain" });
    makeCenter();
    center->discoverExtensions();
    // The answer comes through the main queue; the time limit passes before it is taken.
    clock.advance(std::chrono::seconds(10));
    center->setSidebarReady(true);
    EXPECT_TRUE(center->startUpIsOver());
    EXPECT_FALSE(center->startUpIsComplete().get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return available().contains("a.plain"); }, 10000));
    EXPECT_TRUE(center->startUpIsComplete().get());

    const QString folder = QStringLiteral("/System/Library/Morvex/Extensions");
    addExtension({ "p.hung", { { "hasPersonalities", true } }, folder, "mode=never-reply", "1" });
    addExtension({ "q.asked", { { "providesAvailabilityCheck", true } }, folder, "available=1", "2" });
    makeCenter();
    discover();
    for (const auto& extension : *inside().initPersonalityExtensions())
        inside().addPersonalityExtension(extension);
    for (const auto& extension : *inside().initConditionalExtensions())
        inside().addConditionalExtension(extension);
    center->setSidebarReady(true);
    // The availability question waits a second for the host's answer, then goes.
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return available().contains("q.asked"); }, 20000));
    drain();
    EXPECT_FALSE(center->startUpIsComplete().get());
    clock.advance(std::chrono::seconds(10));
    ASSERT_TRUE(QTest::qWaitFor([&] { return center->startUpIsComplete().get(); }, 20000));
    EXPECT_FALSE(available().contains("p.hung*one"));
}
