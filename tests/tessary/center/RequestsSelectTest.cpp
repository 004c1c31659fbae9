// Selection, loading and hosting, driven through the center with panes whose loading the test holds.
#include "support/RequestsFakes.h"

#include "tessary/panes/Localization.h"

#include "lodrin/ui/UndoManager.h"

#include <QTest>

using namespace centertest;
using tessary::OpenBundleArguments;
using tessary::WindowManager;

namespace {

// Builds arguments that hold a key string and no URL. For these a shown pane gets a skip-reveal
// flag of false, as the tests below check.
tessary::OpenBundleArgumentsRef key(const QString& text)
{
    return std::make_shared<OpenBundleArguments>(text);
}

} // namespace

// Follows a pane through its stages: selectBundle() starts the load, drain() lets it finish so
// that currentBundle() names the pane, and bundleDidBeginHosting() then fills
// currentBundleFinal(). Between the last two stages the values differ, so both are checked.
TEST_F(RequestsTest, SelectionLoadsHostsAndClears)
{
    readyCenter();
    auto a = offer("a.pane");
    auto b = offer("b.pane");
    lodrin::ui::UndoManager undo;
    center->setUndoManager(&undo);

    EXPECT_TRUE(center->selectBundle("a.pane", key("anchor")));
    drain();
    EXPECT_EQ(center->currentBundle(), a);
    EXPECT_FALSE(center->currentBundleFinal().get()); // not shown before it reports hosting
    EXPECT_EQ(keyOf(*a), "anchor");

    // A report from another pane asks for the window but shows nothing.
    const bool signal = WindowManager::shared().openWindowSignal.get();
    center->bundleDidBeginHosting(b);
    // A request for the window flips this value instead of setting it to true, so the check
    // compares it with the value read just before.
    EXPECT_NE(WindowManager::shared().openWindowSignal.get(), signal);
    EXPECT_FALSE(center->currentBundleFinal().get());
    center->bundleDidBeginHosting(a);
    EXPECT_EQ(center->currentBundleFinal().get(), a);

    // Leaving a for b asks a first; b is shown once it hosts, and a hears that it was left.
    undo.registerUndo(a.get(), [] {});
    EXPECT_TRUE(center->selectBundle("b.pane", nullptr));
    drain();
    EXPECT_EQ(a->paneObject->count("shouldUnselect"), 1);
    // The action was registered with a as its target. Leaving a pane must drop the actions aimed
    // at it, or an undo could reach a pane that is no longer shown.
    EXPECT_EQ(undo.actionCount(a.get()), 0);
    center->bundleDidBeginHosting(b);
    EXPECT_EQ(center->currentBundleFinal().get(), b);
    EXPECT_EQ(a->unselects, 1);

    // Clearing empties the detail area and the undo stack.
    undo.registerUndo(&undo, [] {});
    // The action registered just above has the undo manager itself as its target. Dropping only
    // b's actions would leave it in place, so canUndo() turns false only if the whole stack is
    // emptied.
    EXPECT_FALSE(center->selectBundle(std::nullopt, nullptr));
    EXPECT_FALSE(center->currentBundleFinal().get());
    EXPECT_FALSE(center->currentBundle());
    EXPECT_FALSE(center->selectedBundleID());
    EXPECT_EQ(b->unselects, 1);
    EXPECT_FALSE(undo.canUndo());

    // An unknown identifier returns false, as clearing does, but it also leaves a log message,
    // counted here.
    EXPECT_FALSE(center->selectBundle("nobody.pane", nullptr));
    EXPECT_EQ(count("nobody.pane is nil or not in bundleMap!"), 1);
}

TEST_F(RequestsTest, SelectingTheShownPaneAgainActsOnItWithoutReloading)
{
    readyCenter();
    auto a = offer("a.pane");
    show(a);

    // With no arguments, choosing the shown pane again means going back to its first page, so its
    // stack is popped and nothing is applied.
    center->selectBundle("a.pane", nullptr);
    EXPECT_EQ(a->stackPops, 1);

    const bool signal = WindowManager::shared().openWindowSignal.get();
    center->selectBundle("a.pane", key("x"));
    center->selectBundle("a.pane", std::make_shared<OpenBundleArguments>(std::nullopt, QUrl("file:///tmp/doc")));
    // The flag follows the arguments: the key "x" gives false, while arguments with only a URL
    // give true because they name nothing to reveal.
    EXPECT_EQ(a->appliedSkipReveal, QList<bool>({ false, true }));
    // Each of the two selections with arguments flips the signal, so a value of true goes to false
    // and back to true.
    EXPECT_EQ(WindowManager::shared().openWindowSignal.get(), signal); // toggled twice
    EXPECT_EQ(a->instantiations.size(), 1);
    EXPECT_EQ(a->paneObject->count("shouldUnselect"), 0);

    // While a load is on its way, asking again loads nothing more; the latest arguments given meanwhile
    // are applied once the pane is loaded.
    auto slow = offer("slow.pane");
    // Holding the completion keeps the pane in its loading state while the next three selections
    // arrive.
    slow->holdCompletion = true;
    center->selectBundle("slow.pane", nullptr);
    drain();
    EXPECT_TRUE(center->selectBundle("slow.pane", key("y")));
    EXPECT_TRUE(center->selectBundle("slow.pane", key("z")));
    // Choosing the loading pane without arguments must not wipe out those already waiting: "z" has
    // replaced "y", and this call leaves "z" in place.
    EXPECT_TRUE(center->selectBundle("slow.pane", nullptr));
    EXPECT_TRUE(slow->applied.isEmpty());
    slow->complete();
    drain();
    EXPECT_EQ(slow->instantiations.size(), 1);
    ASSERT_EQ(slow->applied.size(), 1);
    EXPECT_EQ(slow->applied.first()->keyString, "z");
    EXPECT_EQ(slow->appliedSkipReveal, QList<bool>({ false }));
}

TEST_F(RequestsTest, ADeclinedOrRefusedLoadLeavesTheShownPaneAlone)
{
    readyCenter();
    auto a = offer("a.pane");
    auto b = offer("b.pane");
    show(a);

    a->paneObject->agree = false;
    // The selection itself is accepted although a declines to be left: selectedBundleID() moves on
    // to b, but b is not instantiated and a stays shown.
    EXPECT_TRUE(center->selectBundle("b.pane", nullptr));
    EXPECT_EQ(center->selectedBundleID(), "b.pane");
    EXPECT_TRUE(b->instantiations.isEmpty());
    // Asking for b again is a new request (a is asked again), never an action on a.
    a->paneObject->agree = true;
    center->selectBundle("b.pane", key("k"));
    drain();
    // One question comes from the declined request and one from the repeated one. Since
    // selectedBundleID() was already b.pane, treating the repeat as a second choice of the shown
    // pane would have popped a's stack or applied "k" to a.
    EXPECT_EQ(a->paneObject->count("shouldUnselect"), 2);
    EXPECT_TRUE(a->applied.isEmpty());
    EXPECT_EQ(a->stackPops, 0);
    EXPECT_EQ(center->currentBundle(), b);
    EXPECT_EQ(keyOf(*b), "k");

    // A pane that answers later is left only then, and only while it is still the pane asked for.
    center->bundleDidBeginHosting(b);
    // b is the shown pane from here on and holds back its answer, so the choice of a stays open
    // until pendingReply is called.
    b->paneObject->defer = true;
    center->selectBundle("a.pane", nullptr);
    center->selectBundle("b.pane", nullptr); // b's own identifier: the user stayed
    b->paneObject->pendingReply(true);
    drain();
    // This one instantiation is a's load from the start of the test. The late yes belongs to a
    // request that choosing b has replaced, so it must not start another.
    EXPECT_EQ(a->instantiations.size(), 1);
    EXPECT_EQ(center->currentBundle(), b);

    // Refused loads: an alert each time, the identifier recorded once, nothing else changes.
    auto broken = offer("broken.pane");
    broken->loadable = false;
    auto foreign = offer("foreign.pane");
    foreign->remoteView = false;
    // b has to answer at once again; otherwise the selections below would wait for its reply and
    // never reach the refusals.
    b->paneObject->defer = false;
    for (int i = 0; i < 2; ++i) {
        center->selectBundle("broken.pane", nullptr);
        center->selectBundle("foreign.pane", nullptr);
        drain();
    }
    // Each pane is refused twice but listed once.
    EXPECT_EQ(tessary::PPCenterTestAccess(*center).failedPrefPanes(), QStringList({ "broken.pane", "foreign.pane" }));
    QStringList titles;
    for (const auto& alert : requestsApp.alerts)
        titles.append(alert.title.value_or(QString()));
    const QString failed = tessary::localizedString("Preferences Error");
    // The alerts come in the order broken, foreign, broken, foreign. Only the first refusal of the
    // foreign pane has the mismatch title; in the second round, with both identifiers recorded,
    // both get the general one.
    EXPECT_EQ(titles,
        QStringList(
            { failed, tessary::localizedString("CouldNotLoad_ArchMisMatch ", { "foreign.pane" }), failed, failed }));
    EXPECT_EQ(requestsApp.alerts.first().bundle, broken);
    EXPECT_FALSE(requestsApp.alerts.at(1).description);
    EXPECT_TRUE(broken->instantiations.isEmpty());
    EXPECT_EQ(center->currentBundle(), b);
    EXPECT_EQ(center->currentBundleFinal().get(), b);
    EXPECT_EQ(b->applied.size(), 0);

    // Registered anew (removed, then added again), the pane may try again.
    broken->loadable = true;
    // The pane is taken out before it is added again, so that the center meets it as a new
    // registration and drops the recorded failure.
    center->updateSidebar(tessary::SettingsBundleRef(broken));
    center->addPanes({ broken });
    center->selectBundle("broken.pane", nullptr);
    drain();
    EXPECT_EQ(broken->instantiations.size(), 1);
    EXPECT_FALSE(tessary::PPCenterTestAccess(*center).failedPrefPanes().contains("broken.pane"));
}

TEST_F(RequestsTest, AnEarlierSlowerLoadNeverBecomesCurrent)
{
    readyCenter();
    auto slow = offer("slow.pane");
    auto fast = offer("fast.pane");
    slow->holdCompletion = true;
    fast->holdCompletion = true;
    center->selectBundle("slow.pane", nullptr);
    center->selectBundle("fast.pane", nullptr);
    fast->complete();
    drain();
    // The older load completes when fast is already current. Its result must be dropped, and so
    // must the hosting report for it that follows.
    slow->complete();
    drain();
    EXPECT_EQ(center->currentBundle(), fast);
    center->bundleDidBeginHosting(slow);
    EXPECT_FALSE(center->currentBundleFinal().get());
    center->bundleDidBeginHosting(fast);
    EXPECT_EQ(center->currentBundleFinal().get(), fast);

    // Hosting may begin before the instantiation's completion is back: the pane is shown with it.
    auto early = offer("early.pane");
    early->holdCompletion = true;
    center->selectBundle("early.pane", nullptr);
    center->bundleDidBeginHosting(early);
    // The hosting report alone does not show the pane, since its load has not completed. The
    // center has to remember it, because no second report is sent after complete().
    EXPECT_EQ(center->currentBundleFinal().get(), fast);
    early->complete();
    drain();
    EXPECT_EQ(center->currentBundleFinal().get(), early);
}

TEST_F(RequestsTest, ADisabledPaneIsShownWithoutLoadingAndLoadsWhenChosenOnceTurnedOn)
{
    readyCenter();
    registerOnly("c.host");
    // A plain pane, and a personality pane (whose host would report its hosting).
    const std::shared_ptr<TestPane> panes[]
        = { offer("off.pane"), std::make_shared<TestPane>("c.host*u1", QString("c.host")) };
    // Only the personality pane is added here; offer() has already put the plain one in the
    // center.
    center->addPanes({ panes[1] });
    auto a = offer("a.pane");
    for (const auto& off : panes) {
        SCOPED_TRACE(off->identifier.toStdString());
        show(a);
        // The count carries over from the first round to the second, so the check below is made
        // against this starting value.
        const int unselects = a->unselects;
        off->markDisabled(true);
        center->selectBundle(off->identifier, nullptr);
        drain();
        EXPECT_TRUE(off->instantiations.isEmpty());
        EXPECT_EQ(center->currentBundle(), off);
        // A disabled pane is never instantiated and so no host can report it. The center has to
        // fill currentBundleFinal() itself, without a call to bundleDidBeginHosting().
        EXPECT_EQ(center->currentBundleFinal().get(), off);
        EXPECT_EQ(a->unselects, unselects + 1);

        // Turned on again, choosing it loads it.
        off->markDisabled(false);
        // The pane is already current and shown at this point, so it could be mistaken for a
        // loaded pane whose stack should be popped. The checks demand a load and no message about
        // popping.
        center->selectBundle(off->identifier, nullptr);
        drain();
        EXPECT_EQ(off->instantiations.size(), 1);
        EXPECT_EQ(count("Do not know how to pop stack for " + off->identifier), 0);
    }
}

TEST_F(RequestsTest, APaneThatNeedsAnAccountWaitsForTheSignIn)
{
    addExtension({ "c.cloud", { { "requiresKelvaneIDSignIn", true } } });
    discover();
    center->setSidebarReady(false);

    // Without a sign-in the selection returns false and leaves selectedBundleID() empty, but the
    // arguments are kept in the stash under the pane's identifier.
    EXPECT_FALSE(center->selectBundle("c.cloud", key("first")));
    ASSERT_EQ(requestsApp.signInAlerts.size(), 1);
    EXPECT_EQ(requestsApp.signInAlerts.first()->identifier, "c.cloud");
    EXPECT_EQ(inside().openArgumentStash().value("c.cloud")->keyString, "first");
    EXPECT_FALSE(center->selectedBundleID());
    // No arguments: the stash entry goes.
    EXPECT_FALSE(center->selectBundle("c.cloud", nullptr));
    EXPECT_FALSE(inside().openArgumentStash().contains("c.cloud"));

    EXPECT_FALSE(center->selectBundle("c.cloud", key("again")));
    accounts.signedIn = true;
    // The call before the sign-in left "again" in the stash. A selection that goes through uses up
    // the entry, even when it brings no arguments of its own.
    EXPECT_TRUE(center->selectBundle("c.cloud", nullptr));
    EXPECT_EQ(center->selectedBundleID(), "c.cloud");
    EXPECT_FALSE(inside().openArgumentStash().contains("c.cloud"));
}

TEST_F(RequestsTest, ChoosingAContainerBringsItBackFromAnEmbeddedPage)
{
    readyCenter();
    const QString general = "com.kelvane.pravell.GeneralSettings";
    const QString page = "com.kelvane.Date-Time-Settings.extension";
    auto container = offer(general);
    auto other = offer("other.pane");
    center->selectBundle(page, nullptr);
    EXPECT_EQ(count(page + " is nil or not in bundleMap!"), 1);

    // Embedded pages are PPExtensionBundles; a real one is made from an extension on disk.
    addExtension({ page });
    // discover() makes a center only if there is none, so the old one must go first. The new
    // center knows nothing of the two panes offered before, which is why they are added again
    // below.
    center.reset();
    discover();
    center->setSidebarReady(false);
    center->addPanes({ container, other });
    ASSERT_TRUE(center->embeddedBundles().contains(page));
    EXPECT_TRUE(center->selectBundle(page, nullptr));
    const auto embedded = center->embeddedBundles().value(page);
    ASSERT_TRUE(QTest::qWaitFor([&] { return center->currentBundle() == embedded; }, 10000));
    // No hosting report comes for this pane in the test, so it is put in place as the shown one
    // directly.
    inside().setCurrentBundleFinal(embedded);
    container->setHasPushedContent(true);

    QList<tessary::SettingsBundleRef> changed;
    auto subscription
        = center->navigationStackChanges().sink([&](const tessary::SettingsBundleRef& pane) { changed.append(pane); });
    // The container is not the shown pane here, so popping means leaving the embedded page for it:
    // it becomes current, its pushed-content flag is cleared and the change is announced.
    center->popNavigationStack(container);
    drain();
    EXPECT_EQ(center->currentBundle(), container);
    EXPECT_FALSE(container->hasPushedContent().get());
    EXPECT_TRUE(changed.contains(container));

    inside().setCurrentBundleFinal(container);
    // With the container shown, a pane that is neither shown nor its container has nothing to pop,
    // so the call only logs. The container itself then pops its own stack once.
    center->popNavigationStack(other);
    EXPECT_EQ(count("Do not know how to pop stack for other.pane"), 1);
    center->popNavigationStack(container);
    EXPECT_EQ(container->stackPops, 1);
}

TEST_F(RequestsTest, WithNothingToShowTheFinalReadinessStillOpensTheWindow)
{
    makeCenter();
    // The window manager is shared between tests and keeps its value, so it is set to false first;
    // one request then reads as true.
    WindowManager::shared().openWindowSignal = false;
    center->setSidebarReady(true);
    EXPECT_TRUE(WindowManager::shared().openWindowSignal.get());
    EXPECT_FALSE(center->currentBundle());
    EXPECT_TRUE(log.contains("is not among the panes found"));
}

TEST_F(RequestsTest, AFirstPaneThatNeverHostsStillGetsTheWindowAtTheFinalReadiness)
{
    lodrin::dispatch::ManualClock clock;
    readyCenter();
    WindowManager::shared().openWindowSignal = false;
    auto hung = offer("hung.pane");
    hung->holdCompletion = true;
    center->selectBundle("hung.pane", nullptr);
    drain();

    // Start-up goes on without a hosted pane (discovery's fallback does this after its time limit).
    tessary::PPCenterTestAccess(*center).delayedInit(
        QList<tessary::PPCenter::SettingsExtension>(), QList<tessary::PPCenter::SettingsExtension>());
    ASSERT_TRUE(QTest::qWaitFor([&] { return readinessCalls().size() == 3; }, 10000));
    EXPECT_FALSE(WindowManager::shared().openWindowSignal.get());
    // The final readiness call waits on the manual clock. Until this second passes the window has
    // not been asked for, although no pane is hosted.
    clock.advance(std::chrono::seconds(1));
    drain();
    ASSERT_EQ(readinessCalls().last(), "true");
    EXPECT_TRUE(WindowManager::shared().openWindowSignal.get());
    EXPECT_EQ(hung->instantiations.size(), 1);
    EXPECT_FALSE(center->currentBundleFinal().get());
}

TEST_F(RequestsTest, ADisabledFirstPaneIsShownAsHostedAndOpensTheWindow)
{
    readyCenter();
    WindowManager::shared().openWindowSignal = false;
    auto off = offer("off.pane");
    off->markDisabled(true);
    center->selectBundle("off.pane", nullptr);
    drain();
    EXPECT_TRUE(off->instantiations.isEmpty());
    // No hosting report will ever come for a disabled pane, so showing it must itself finish the
    // launch and ask for the window.
    EXPECT_EQ(center->currentBundleFinal().get(), off);
    EXPECT_TRUE(WindowManager::shared().openWindowSignal.get());
    EXPECT_TRUE(center->finishedExtendedAppLaunch().get());
}

TEST_F(RequestsTest, SwitchingBetweenPanesThatShareAnIdentifierPrefixShowsTheNewPane)
{
    readyCenter();
    // Two personality panes of one host (the host reports their hosting), and an extension and its
    // scene (each reports for itself).
    auto host = registerOnly("c.host");
    auto one = std::make_shared<TestPane>("c.host*u1", QString("c.host"));
    auto two = std::make_shared<TestPane>("c.host*u2", QString("c.host"));
    auto extension = offer("c.ext");
    auto scene = offer("c.ext:scene");
    center->addPanes({ one, two });
    // Gives the bundle that reports hosting for a pane. Both personality panes are reported as
    // c.host, so the center must work out from its own state which one is meant. The cast gives
    // both branches of the conditional one type.
    const auto reporter = [&](const std::shared_ptr<TestPane>& pane) -> tessary::SettingsBundleRef {
        return pane == one || pane == two ? tessary::SettingsBundleRef(host) : pane;
    };

    const struct {
        std::shared_ptr<TestPane> from;
        std::shared_ptr<TestPane> to;
    } switches[] = { { one, two }, { two, one }, { extension, scene }, { scene, extension } };
    // Both orders of the two events are run for all four switches, which makes eight rounds.
    for (const bool hostingFirst : { true, false }) {
        for (const auto& step : switches) {
            SCOPED_TRACE((step.from->identifier + " -> " + step.to->identifier
                + (hostingFirst ? ", hosting reported first" : ", completion first"))
                             .toStdString());
            center->selectBundle(step.from->identifier, nullptr);
            drain();
            center->bundleDidBeginHosting(reporter(step.from));
            ASSERT_EQ(center->currentBundleFinal().get(), step.from);

            step.to->holdCompletion = true;
            center->selectBundle(step.to->identifier, nullptr);
            drain();
            // The old pane is still the shown one here. For a personality switch the report names
            // only c.host, which fits both panes, so it must be kept for the one being loaded.
            if (hostingFirst) center->bundleDidBeginHosting(reporter(step.to));
            step.to->complete();
            drain();
            if (!hostingFirst) center->bundleDidBeginHosting(reporter(step.to));
            // This pane is the starting pane of a later round, where its load has to complete
            // without help.
            step.to->holdCompletion = false;
            EXPECT_EQ(center->currentBundle(), step.to);
            EXPECT_EQ(center->currentBundleFinal().get(), step.to);
        }
    }
}

TEST_F(RequestsTest, AFailureOfAnEarlierLoadLeavesTheCurrentLoadAlone)
{
    readyCenter();
    auto a = offer("a.pane");
    auto b = offer("b.pane");
    a->holdCompletion = true;
    b->holdCompletion = true;
    center->selectBundle("a.pane", nullptr);
    center->selectBundle("b.pane", nullptr);
    center->selectBundle("a.pane", nullptr);
    ASSERT_EQ(a->instantiations.size(), 2);

    // The first load of a ends without the pane (its hosting gave way to b's) after a was asked for again.
    a->fail("replaced");
    drain();
    // The failed load and the current one have the same identifier. If the failure were matched by
    // identifier alone, it would end the load still under way.
    EXPECT_EQ(center->loadingBundleID(), "a.pane");
    // Because a still counts as loading, the arguments wait for its completion and no third
    // instantiation starts.
    EXPECT_TRUE(center->selectBundle("a.pane", key("k")));
    a->complete();
    drain();
    EXPECT_EQ(a->instantiations.size(), 2);
    EXPECT_EQ(center->currentBundle(), a);
    ASSERT_EQ(a->applied.size(), 1);
    EXPECT_EQ(a->applied.first()->keyString, "k");
}

TEST_F(RequestsTest, AFirstPaneThatCannotBeShownOpensTheWindowAndItsAlertFollows)
{
    for (const bool refused : { true, false }) {
        SCOPED_TRACE(refused ? "refused" : "failed to instantiate");
        makeCenter();
        WindowManager::shared().openWindowSignal = false;
        requestsApp.alerts.clear();
        requestsApp.events.clear();
        auto first = offer("first.pane");
        first->loadable = !refused;
        first->holdCompletion = true;

        // Before the sidebar is ready: the window is asked for, and the alert waits for it.
        center->selectBundle("first.pane", nullptr);
        // A refused pane never gets as far as an instantiation, so only the other case has a held
        // load to end.
        if (!refused) first->fail();
        drain();
        EXPECT_TRUE(center->finishedExtendedAppLaunch().get());
        EXPECT_EQ(inside().showWindowWhenSidebarIsReady(), true);
        EXPECT_TRUE(requestsApp.events.isEmpty());
        EXPECT_FALSE(center->currentBundleFinal().get());

        center->setSidebarReady(false);
        drain();
        const QString failed = tessary::localizedString("Preferences Error");
        // A refusal shows its alert after the window. A failed instantiation opens the window too,
        // but brings no alert.
        EXPECT_EQ(
            requestsApp.events, refused ? QStringList({ "window", "alert:" + failed }) : QStringList({ "window" }));
        // The old center is destroyed and its queued work run before the next round makes a new
        // one, so nothing left over lands in the cleared event list.
        center.reset();
        drain();
    }
}

TEST_F(RequestsTest, APaneShownBeforeAFailedLoadIsLoadedAgainWhenChosen)
{
    readyCenter();
    auto a = offer("a.pane");
    auto b = offer("b.pane");
    show(a);

    // b took a's place in the host view, then failed: a is still named shown, but is not hosted.
    b->holdCompletion = true;
    center->selectBundle("b.pane", nullptr);
    b->fail();
    drain();
    EXPECT_EQ(center->currentBundleFinal().get(), a);

    // Choosing a again has to load it a second time. Going only by currentBundleFinal() would pop
    // the stack of a pane that is no longer hosted.
    show(a);
    EXPECT_EQ(a->instantiations.size(), 2);
    EXPECT_EQ(a->stackPops, 0);
    EXPECT_EQ(center->currentBundleFinal().get(), a);
    EXPECT_EQ(a->unselects, 0); // shown anew, never left
}
