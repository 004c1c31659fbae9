// The host delegate: a real extension hosted through PPExtensionBundle::instantiate reports back
// through it (titles, title bar, navigation, pane switches, scenes, accessory, undo, milestones,
// history questions, begin and end of hosting), and each message's rules driven directly.
#include "support/HostingFixture.h"

#include "tessary/panes/HostDelegate.h"
#include "tessary/panes/Localization.h"
#include "tessary/panes/SettingsBundleTestAccess.h"
#include "tessary/panes/SettingsPane.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/extensions/ExtensionProcessManager.h"
#include "lodrin/extensions/SettingsExtensionAccessoryView.h"

#include <QTest>

#include <thread>

using namespace tessary;
using namespace hostingfixtures;
using lodrin::extensions::ErrorCode;
using lodrin::extensions::ExtensionError;
using lodrin::extensions::NavigationToken;
using lodrin::extensions::SettingsExtensionHostViewController;
using lodrin::extensions::SettingsNavigationPath;
using testfakes::RecordingPane;

namespace {

const void* target(const std::shared_ptr<PPExtensionBundle>& pane)
{
    return static_cast<const SettingsBundle*>(pane.get());
}

int countEntries(const lodrin::log::LogCapture& capture, const std::string& message)
{
    int n = 0;
    for (const auto& entry : capture.entries())
        n += entry.message == message;
    return n;
}

} // namespace

class HostDelegateTest : public HostingTest {
protected:
    // A pane whose extension is never started: for messages driven directly.
    std::shared_ptr<PPExtensionBundle> quietPane(const QString& identifier = QStringLiteral("com.test.Quiet"))
    {
        auto pane = std::make_shared<PPExtensionBundle>(panefixtures::makeExtension(root, { identifier, {} }));
        center.registered.insert(pane->identifier, pane);
        return pane;
    }
};

TEST_F(HostDelegateTest, HostedExtensionReportsBackToItsPane)
{
    if (testExtensionExecutable().isEmpty()) GTEST_SKIP() << "the test extension was not built";
    auto pane = makePane("Hosted");
    lodrin::extensions::SettingsExtensionAccessoryView::setResolver(
        [ext = pane->extension()](
            const QString& id, auto done) { done(id == ext.id() ? std::optional(ext) : std::nullopt); });
    history.paths = { SettingsNavigationPath({ "root" }), SettingsNavigationPath({ "root", "advanced" }) };
    int otherPane = 0;
    undo.registerUndo(&otherPane, [] {});
    lodrin::log::LogCapture capture;

    ASSERT_TRUE(host(pane,
        std::make_shared<OpenBundleArguments>(
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, QString("one"))));
    EXPECT_TRUE(std::dynamic_pointer_cast<SettingsPane>(pane->object()));
    EXPECT_EQ(center.began, QList<SettingsBundleRef>({ pane }));
    EXPECT_TRUE(center.failures.isEmpty());

    // The root page: one visit under the request's personality, recorded before the title changes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !history.visits.isEmpty(); }, waitLimit));
    EXPECT_EQ(history.visits[0].bundle, pane);
    EXPECT_EQ(history.visits[0].personality, QString("one"));
    EXPECT_EQ(history.visits[0].token->title, QString("General"));
    EXPECT_EQ(history.visits[0].primaryTitleThen, std::nullopt);
    EXPECT_EQ(pane->navigationTitlePrimary().get(), QString("General"));
    EXPECT_EQ(pane->currentNavigationToken(), history.visits[0].token);
    EXPECT_TRUE(center.stackChanges.contains(pane));

    press("messages");
    const auto* shared = SettingsExtensionHostViewController::shared().get();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownText(*shared, "history") == "2"; }, waitLimit));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownText(*shared, "scene") == "shown"; }, waitLimit));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !analytics.reports.isEmpty(); }, waitLimit));

    EXPECT_EQ(pane->navigationTitlePrimary().get(), QString("Custom Title"));
    EXPECT_EQ(pane->navigationTitle().get(), "Bar");
    EXPECT_EQ(pane->navigationSubTitle().get(), QString("axy"));
    EXPECT_EQ(pane->navigationSubtitleAttributed().get(), QString("<b>Sub</b>"));
    ASSERT_TRUE(pane->titlebarConfiguration().get());
    EXPECT_EQ(pane->titlebarConfiguration().get()->imageSymbols, QStringList({ "s1", "s2" }));

    ASSERT_EQ(center.selections.size(), 1);
    EXPECT_EQ(center.selections[0].first, QString("com.example.other"));
    ASSERT_TRUE(center.selections[0].second);
    EXPECT_EQ(center.selections[0].second->keyString, QString("anchor1"));
    EXPECT_EQ(analytics.reports[0].first, NavigationMethods::redirect);
    EXPECT_EQ(analytics.reports[0].second, QString("com.example.other"));

    ASSERT_EQ(history.removedPaths.size(), 1);
    EXPECT_EQ(history.removedPaths[0].first, pane->identifier);
    EXPECT_EQ(history.removedPaths[0].second,
        QList<SettingsNavigationPath>({ SettingsNavigationPath({ "root", "advanced" }) }));

    // The scene of its own extension opened as a subpane with its history entry.
    EXPECT_EQ(pane->subpaneViewTitle().get(), QString("Scene Title"));
    EXPECT_TRUE(pane->hasPushedContent().get());
    ASSERT_EQ(history.entries.size(), 1);
    EXPECT_EQ(history.entries[0].parentIdentifier, pane->identifier);
    EXPECT_EQ(history.entries[0].sceneID, QString("accessory"));

    // The accessory view shows the data once its scene is in place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->accessoryView().get().isNull(); }, waitLimit));
    auto* accessory = qobject_cast<lodrin::extensions::SettingsExtensionAccessoryView*>(pane->accessoryView().get());
    ASSERT_TRUE(accessory);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownText(*accessory->controller(), "data") == "hello"; }, waitLimit));

    // Undo: registered, then "remove all" took only this pane's actions.
    EXPECT_TRUE(capture.contains((pane->identifier + " label:Label uuid:uuid-1").toStdString()));
    EXPECT_EQ(undo.actionCount(target(pane)), 0);
    EXPECT_EQ(undo.actionCount(&otherPane), 1);

    // A milestone is written twice, once per signal operation.
    EXPECT_EQ(countEntries(capture, (pane->identifier + " signal: m1").toStdString()), 2);
    EXPECT_EQ(countEntries(capture, "com.example.other signal: m2"), 1);
    EXPECT_EQ(center.began.size(), 1); // the subpane's begin is not a newly hosted pane
}

TEST_F(HostDelegateTest, EndOfHostingDropsThePanesTransactionsAndOnErrorItsUndoActions)
{
    if (testExtensionExecutable().isEmpty()) GTEST_SKIP() << "the test extension was not built";
    auto pane = makePane("Ending");
    int otherPane = 0;
    const auto resetState = [&] {
        app.transactions = { { "com.test.A", "a", std::nullopt }, { pane->identifier, "saving", std::nullopt },
            { "com.test.B", "b", QString("d") } };
        undo.removeAllActions();
        undo.registerUndo(target(pane), [] {});
        undo.registerUndo(&otherPane, [] {});
    };

    // A clean end: transactions of the pane only, nothing else.
    ASSERT_TRUE(host(pane));
    resetState();
    SettingsExtensionHostViewController::shared()->endHosting();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.transactions.size() == 2; }, waitLimit));
    EXPECT_EQ(app.transactions[0].id, "com.test.A");
    EXPECT_EQ(app.transactions[1].id, "com.test.B");
    lodrin::dispatch::drainMainQueue();
    EXPECT_TRUE(app.alerts.isEmpty());
    EXPECT_EQ(undo.actionCount(target(pane)), 1);

    // A crash: also the alert, and the pane's undo actions go while the other pane's stay.
    center.began.clear();
    ASSERT_TRUE(host(pane));
    resetState();
    press("crash");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.alerts.isEmpty(); }, waitLimit));
    EXPECT_EQ(app.transactions.size(), 2);
    EXPECT_EQ(undo.actionCount(target(pane)), 0);
    EXPECT_EQ(undo.actionCount(&otherPane), 1);
    EXPECT_TRUE(app.alerts[0].description && !app.alerts[0].description->isEmpty());
    EXPECT_EQ(pane->object() != nullptr, true); // the pane keeps its object
}

// Only a pane that is shown holds off quitting with its extension's transactions: not one whose
// extension opens a transaction when asked a question, nor one that was left. The extension's main
// pane and its scene pane both listen to it; a transaction is recorded once, for the pane shown.
TEST_F(HostDelegateTest, OnlyTheShownPaneRecordsItsExtensionsTransactionOnce)
{
    if (testExtensionExecutable().isEmpty()) GTEST_SKIP() << "the test extension was not built";
    // The extension opens a transaction whenever its process connects.
    const auto ext = makeHostedExtension(root, "Saving", QStringLiteral("normal"), "transaction=1\n",
        { { "scenes", QVariantMap { { "accessory", QVariantMap {} } } } });
    const auto main = std::make_shared<PPExtensionBundle>(ext);
    const auto scene = std::make_shared<PPExtensionBundle>(ext, QString("accessory"), PPExtensionBundle::SceneInfo {});
    center.registered.insert(main->identifier, main);
    center.registered.insert(scene->identifier, scene);
    auto& processes = lodrin::extensions::ExtensionProcessManager::shared();
    lodrin::log::LogCapture capture;
    // The pane's log entry for a transaction it heard, counted.
    const auto heard = [&](const std::shared_ptr<PPExtensionBundle>& pane) {
        return countEntries(capture, (pane->identifier + " reason:Saving description:writing settings").toStdString());
    };
    // Ends the extension's process (its transaction counts as closed), so that its next start opens one again.
    const auto restart = [&] {
        processes.stop(ext.id());
        const bool stopped = QTest::qWaitFor([&] { return !processes.peer(ext.id()); }, waitLimit);
        lodrin::dispatch::drainMainQueue();
        return stopped;
    };
    const auto ids = [&] {
        std::vector<std::string> list;
        for (const QuitTransaction& transaction : app.transactions)
            list.push_back(transaction.id.toStdString());
        return list;
    };
    using Ids = std::vector<std::string>;

    // Asked whether it is available, before its pane was shown.
    main->requestAvailability([](auto) {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard(main) == 1; }, waitLimit));
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(ids(), Ids {});

    // Shown: recorded.
    ASSERT_TRUE(restart());
    ASSERT_TRUE(host(main));
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard(main) == 2; }, waitLimit));
    EXPECT_EQ(ids(), Ids { main->identifier.toStdString() });

    // Left: dropped, and what the extension opens afterwards holds nothing.
    SettingsExtensionHostViewController::shared()->endHosting();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.transactions.isEmpty(); }, waitLimit));
    ASSERT_TRUE(restart());
    main->requestAvailability([](auto) {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard(main) == 3; }, waitLimit));
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(ids(), Ids {});

    // The scene shown while the main pane still listens: once, for the scene, and gone with its hosting.
    ASSERT_TRUE(restart());
    ASSERT_TRUE(host(scene));
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard(scene) == 1 && heard(main) == 4; }, waitLimit));
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(ids(), Ids { scene->identifier.toStdString() });
    SettingsExtensionHostViewController::shared()->endHosting();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ids() != Ids { scene->identifier.toStdString() }; }, waitLimit));
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(ids(), Ids {});
}

TEST_F(HostDelegateTest, AnExtensionThatNeverShowsItsPageFailsAfterTheTimeLimit)
{
    if (testExtensionExecutable().isEmpty()) GTEST_SKIP() << "the test extension was not built";
    auto pane = makePane("Mute", "never-reply");
    auto shared = SettingsExtensionHostViewController::shared();
    const auto limit = shared->hostingTimeout();
    shared->setHostingTimeout(std::chrono::milliseconds(300));
    int completions = 0;
    pane->instantiate(nullptr, [&] { ++completions; });
    const bool failed = QTest::qWaitFor([&] { return !center.failures.isEmpty(); }, waitLimit);
    shared->setHostingTimeout(limit);
    ASSERT_TRUE(failed);
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(center.failures, QList<SettingsBundleRef>({ pane }));
    EXPECT_TRUE(center.began.isEmpty());
}

TEST_F(HostDelegateTest, EndOfHostingCases)
{
    const auto passwords = quietPane("com.kelvane.Passwords-Settings.extension");
    const auto plain = quietPane("com.test.Plain");
    const ExtensionError interrupted { static_cast<ErrorCode>(15), "interrupted", {},
        lodrin::extensions::AppExtensionErrorDomain };
    const ExtensionError crashed { ErrorCode::ProcessExited, "The extension quit unexpectedly.", {}, {} };
    struct Case {
        const char* name;
        std::shared_ptr<PPExtensionBundle> pane;
        bool subpane;
        std::optional<ExtensionError> error;
        bool paneTransactionGone;
        bool paneUndoGone;
        bool subpaneUndoGone;
        // The key of the alert's sentence, which names the pane; none: no alert.
        const char* alert;
        bool selectsInitial;
    };
    const std::vector<Case> cases = {
        { "clean end", plain, false, std::nullopt, true, false, false, nullptr, false },
        { "error", plain, false, crashed, true, true, false, "PANE_QUIT_UNEXPECTEDLY ", false },
        { "interrupted passwords pane", passwords, false, interrupted, true, false, false, nullptr, true },
        { "interrupted other pane", plain, false, interrupted, true, true, false, "PANE_COULD_NOT_BE_SHOWN ", false },
        { "subpane clean end", plain, true, std::nullopt, false, false, true, nullptr, false },
        { "subpane error", plain, true, crashed, false, false, true, "PANE_QUIT_UNEXPECTEDLY ", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app = testfakes::FakeApp();
        center.selections.clear();
        undo.removeAllActions();
        app.transactions = { { c.pane->identifier, "saving", std::nullopt }, { "com.test.Other", "b", std::nullopt } };
        auto controller = std::make_shared<SettingsExtensionHostViewController>();
        const auto delegate = c.subpane ? std::make_shared<PPExtensionBundle::HostDelegate>(c.pane, controller)
                                        : std::make_shared<PPExtensionBundle::HostDelegate>(c.pane, std::nullopt);
        undo.registerUndo(target(c.pane), [] {});
        undo.registerUndo(controller.get(), [] {});

        delegate->didEndHosting(c.error);
        lodrin::dispatch::drainMainQueue();
        EXPECT_EQ(app.transactions.size(), c.paneTransactionGone ? 1 : 2);
        EXPECT_EQ(app.transactions.last().id, "com.test.Other");
        EXPECT_EQ(undo.actionCount(target(c.pane)), c.paneUndoGone ? 0 : 1);
        EXPECT_EQ(undo.actionCount(controller.get()), c.subpaneUndoGone ? 0 : 1);
        EXPECT_EQ(app.alerts.size(), c.alert ? 1 : 0);
        if (c.alert) {
            EXPECT_EQ(
                app.alerts[0].description, localizedString(QLatin1String(c.alert), { c.pane->iconLabel().get() }));
        }
        EXPECT_EQ(center.selections.size(), c.selectsInitial ? 1 : 0);
        if (c.selectsInitial) {
            EXPECT_EQ(center.selections[0].first, center.initialBundleID());
        }
    }
}

// A pane hosted twice at once (shown again before the end of its former hosting was heard) keeps
// holding off quitting with its transactions until both hostings have ended.
TEST_F(HostDelegateTest, ThePanesTransactionsGoWithItsLastHosting)
{
    const auto pane = quietPane("com.test.Twice");
    app.transactions = { { pane->identifier, "saving", std::nullopt }, { "com.test.Other", "b", std::nullopt } };
    const auto former = std::make_shared<PPExtensionBundle::HostDelegate>(pane, std::nullopt);
    const auto latter = std::make_shared<PPExtensionBundle::HostDelegate>(pane, std::nullopt);

    former->didEndHosting(std::nullopt);
    lodrin::dispatch::drainMainQueue();
    EXPECT_TRUE(pane->isHosted());
    ASSERT_EQ(app.transactions.size(), 2);
    EXPECT_EQ(app.transactions.first().id, pane->identifier);

    latter->didEndHosting(std::nullopt);
    lodrin::dispatch::drainMainQueue();
    EXPECT_FALSE(pane->isHosted());
    ASSERT_EQ(app.transactions.size(), 1);
    EXPECT_EQ(app.transactions.first().id, "com.test.Other");
}

TEST_F(HostDelegateTest, SwitchToPanesAndCommands)
{
    const auto pane = quietPane();
    PPExtensionBundle::HostDelegate delegate(pane, std::nullopt);
    struct Case {
        const char* target;
        std::optional<QString> arguments;
        bool canGoBack;
        std::optional<QString> selected; // none: nothing selected
        std::optional<QString> keyString;
        int backSteps;
        bool reported;
    };
    const QString initial = center.initialBundleID();
    const std::vector<Case> cases = {
        { "com.test.Wifi", std::nullopt, false, QString("com.test.Wifi"), std::nullopt, 0, true },
        { "com.test.Wifi", QString("anchor"), false, QString("com.test.Wifi"), QString("anchor"), 0, true },
        { "cmd_goback", std::nullopt, true, std::nullopt, std::nullopt, 1, false },
        { "cmd_goback", std::nullopt, false, initial, std::nullopt, 0, false },
        { "cmd_other", QString("x"), true, std::nullopt, std::nullopt, 0, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.arguments.value_or("-").toStdString());
        center.selections.clear();
        analytics.reports.clear();
        history.backSteps = 0;
        history.backPossible = c.canGoBack;
        delegate.switchTo(c.target, c.arguments);
        EXPECT_TRUE(center.selections.isEmpty()); // in a later turn
        lodrin::dispatch::drainMainQueue();
        ASSERT_EQ(center.selections.size(), c.selected ? 1 : 0);
        if (c.selected) {
            EXPECT_EQ(center.selections[0].first, c.selected);
            const auto& arguments = center.selections[0].second;
            EXPECT_EQ(arguments ? arguments->keyString : std::nullopt, c.keyString);
            if (arguments) {
                EXPECT_FALSE(arguments->documentURL || arguments->navigationToken || arguments->personality);
            }
        }
        EXPECT_EQ(history.backSteps, c.backSteps);
        ASSERT_EQ(analytics.reports.size(), c.reported ? 1 : 0);
        if (c.reported) {
            EXPECT_EQ(analytics.reports[0].second, QString(c.target));
        }
    }
}

TEST_F(HostDelegateTest, NavigationAndTitles)
{
    const auto pane = quietPane();
    PPExtensionBundle::HostDelegate delegate(pane, QString("p1"));
    const NavigationToken advanced { "Advanced", true, SettingsNavigationPath({ "root", "advanced" }) };
    const NavigationToken untitled { std::nullopt, false, SettingsNavigationPath({ "root" }) };

    delegate.navigationStackDidChange(advanced);
    lodrin::dispatch::drainMainQueue();
    ASSERT_EQ(history.visits.size(), 1);
    EXPECT_EQ(history.visits[0].personality, QString("p1"));
    EXPECT_EQ(pane->navigationTitlePrimary().get(), QString("Advanced"));
    EXPECT_TRUE(pane->hasPushedContent().get());
    EXPECT_EQ(center.stackChanges.size(), 1);

    // The history reads the title from before the change; a token without a title clears it.
    delegate.navigationStackDidChange(untitled);
    lodrin::dispatch::drainMainQueue();
    ASSERT_EQ(history.visits.size(), 2);
    EXPECT_EQ(history.visits[1].primaryTitleThen, QString("Advanced"));
    EXPECT_EQ(pane->navigationTitlePrimary().get(), std::nullopt);
    EXPECT_FALSE(pane->hasPushedContent().get());

    // While a subpane is open the token is stored and nothing else happens; a subpane's own
    // navigation is not the pane's.
    SettingsBundleTestAccess::setSubpaneExtensionViewController(
        *pane, std::make_shared<SettingsExtensionHostViewController>());
    PPExtensionBundle::HostDelegate subpane(pane, pane->subpaneExtensionViewController());
    delegate.navigationStackDidChange(advanced);
    subpane.navigationStackDidChange(untitled);
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(pane->currentNavigationToken(), advanced);
    EXPECT_EQ(history.visits.size(), 2);
    EXPECT_EQ(pane->navigationTitlePrimary().get(), std::nullopt);
    EXPECT_EQ(center.stackChanges.size(), 2);
    SettingsBundleTestAccess::setSubpaneExtensionViewController(*pane, nullptr);

    // Titles: none and empty differ; the title bar keeps the navigation title without one.
    lodrin::log::LogCapture capture;
    delegate.navigationTitleDidChange(std::nullopt);
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(pane->navigationTitlePrimary().get(), std::nullopt);
    EXPECT_TRUE(capture.contains("<empty>"));
    delegate.navigationTitleDidChange(QString());
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(pane->navigationTitlePrimary().get(), QString());
    const QString before = pane->navigationTitle().get();
    delegate.updateTitlebar({ std::nullopt, QString("a"), QStringList { "s1", "s2" }, QStringList { "x" } });
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(pane->navigationTitle().get(), before);
    EXPECT_EQ(pane->navigationSubTitle().get(), QString("a"));

    // Subtitle and begin of hosting act only on the main thread.
    delegate.navigationSubtitleDidChange(QString("<i>x</i>"));
    EXPECT_EQ(pane->navigationSubtitleAttributed().get(), QString("<i>x</i>"));
    std::thread([&] {
        delegate.navigationSubtitleDidChange(QString("lost"));
        delegate.didBeginHosting();
    }).join();
    EXPECT_EQ(pane->navigationSubtitleAttributed().get(), QString("<i>x</i>"));
    EXPECT_TRUE(center.began.isEmpty());
    EXPECT_TRUE(capture.contains("Got UI update KRP on secondary thread!"));
    delegate.didBeginHosting();
    EXPECT_EQ(center.began, QList<SettingsBundleRef>({ pane }));

    // History questions are answered once, with this pane's paths.
    history.paths = { SettingsNavigationPath({ "root" }) };
    int replies = 0;
    delegate.requestNavigationPathsFromHistory([&](QList<SettingsNavigationPath> paths) {
        ++replies;
        EXPECT_EQ(paths, history.paths);
    });
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(replies, 1);
}

TEST_F(HostDelegateTest, UndoActionsBelongToTheirPaneOrSubpane)
{
    const auto pane = quietPane();
    const auto other = quietPane("com.test.Neighbour");
    auto object = std::make_shared<RecordingPane>();
    SettingsBundleTestAccess::setObject(*pane, object);
    PPExtensionBundle::HostDelegate delegate(pane, std::nullopt);
    PPExtensionBundle::HostDelegate neighbour(other, std::nullopt);
    auto controller = std::make_shared<SettingsExtensionHostViewController>();
    PPExtensionBundle::HostDelegate subpane(pane, controller);

    neighbour.registerUndoAction("Neighbour", "u0", "");
    delegate.registerUndoAction("", "u1", "");
    delegate.registerUndoAction("Rename", "u2", "");
    subpane.registerUndoAction("Scene", "u3", "");
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(undo.actionCount(target(pane)), 2);
    EXPECT_EQ(undo.actionCount(controller.get()), 1);
    EXPECT_EQ(undo.undoActionName(), "Scene");

    // Removal by the subpane, then by the pane, leaves the neighbour's action.
    subpane.removeAllUndoActions();
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(undo.actionCount(controller.get()), 0);
    EXPECT_EQ(undo.undoActionName(), "Rename");
    undo.undo(); // asks the pane's object to undo its last change; no redo counterpart
    EXPECT_EQ(object->count("undoLast"), 1);
    EXPECT_FALSE(undo.canRedo());
    EXPECT_TRUE(undo.undoActionName().isEmpty()); // registered with an empty label
    undo.undo();
    EXPECT_EQ(object->count("undoLast"), 2);
    delegate.registerUndoAction("Again", "u4", "");
    delegate.removeAllUndoActions();
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(undo.actionCount(target(pane)), 0);
    EXPECT_EQ(undo.actionCount(target(other)), 1);

    // Without a window's undo manager, nothing is registered and nothing fails.
    center.undo = nullptr;
    delegate.registerUndoAction("Lost", "u5", "");
    delegate.removeAllUndoActions();
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(undo.actionCount(target(pane)), 0);
}
