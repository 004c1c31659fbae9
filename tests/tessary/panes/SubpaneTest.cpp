// Subpanes and the accessory view of an extension pane, with real extensions: a scene opened as
// pushed content with its history entry, the refusals and failures (each answered once), closing,
// and accessory requests that overlap.
#include "support/HostingFixture.h"

#include "tessary/panes/SettingsBundleTestAccess.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/extensions/SettingsExtensionAccessoryView.h"
#include "lodrin/extensions/SettingsExtensionHostView.h"

#include <QTest>

using namespace tessary;
using namespace hostingfixtures;
using lodrin::extensions::NavigationToken;
using lodrin::extensions::SettingsExtensionAccessoryView;
using lodrin::extensions::SettingsNavigationPath;

namespace {

// The answers a subpane request got.
struct Answers {
    QList<bool> values;
    std::function<void(bool)> callback()
    {
        return [this](bool value) { values.append(value); };
    }
    bool wait() const
    {
        return QTest::qWaitFor([this] { return !values.isEmpty(); }, waitLimit);
    }
};

} // namespace

class SubpaneTest : public HostingTest {
protected:
    void SetUp() override
    {
        if (testExtensionExecutable().isEmpty()) GTEST_SKIP() << "the test extension was not built";
    }
};

TEST_F(SubpaneTest, SceneOpensAsPushedContentWithItsHistoryEntry)
{
    auto pane = makePane("Parent");
    auto supplier = makePane("Supplier");
    SettingsBundleTestAccess::setNavigationTitle(*supplier, "Supplier Title");
    SettingsBundleTestAccess::setCurrentNavigationToken(
        *pane, NavigationToken { "General", false, SettingsNavigationPath({ "root" }) });

    // Without a title: the supplying pane's navigation title.
    Answers first;
    pane->loadSubpaneView(supplier->identifier, "accessory", std::nullopt, first.callback());
    ASSERT_TRUE(first.wait());
    EXPECT_EQ(first.values, QList<bool>({ true }));
    EXPECT_EQ(pane->subpaneViewTitle().get(), QString("Supplier Title"));
    EXPECT_TRUE(pane->hasPushedContent().get());
    EXPECT_TRUE(center.stackChanges.contains(pane));
    auto* view = qobject_cast<lodrin::extensions::SettingsExtensionHostView*>(pane->subpaneView().get());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->controller(), pane->subpaneExtensionViewController());
    ASSERT_EQ(history.entries.size(), 1);
    const HistoryEntry& entry = history.entries[0];
    EXPECT_EQ(entry.bundleID, supplier->identifier);
    EXPECT_EQ(entry.parentIdentifier, pane->identifier);
    EXPECT_EQ(entry.sceneID, QString("accessory"));
    EXPECT_EQ(entry.navigationTitle, "Supplier Title");
    EXPECT_EQ(entry.bundleNavigationTitle, "Supplier Title");
    EXPECT_FALSE(entry.token || entry.navigationTitlePrimary || entry.isFollowUp);
    // The scene's page is shown in the subpane's own controller; the pane's token stays.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownText(*view->controller(), "data") == "-"; }, waitLimit));
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(pane->currentNavigationToken()->title, QString("General"));
    EXPECT_TRUE(center.began.isEmpty());

    // A second request while it is open is refused, once.
    lodrin::log::LogCapture capture;
    Answers second;
    pane->loadSubpaneView(supplier->identifier, "accessory", QString("Again"), second.callback());
    ASSERT_TRUE(second.wait());
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(second.values, QList<bool>({ false }));
    EXPECT_TRUE(capture.contains("Subpane is already open"));

    // Popping closes it and records the pane's own page.
    pane->popNavigationStack();
    lodrin::dispatch::drainMainQueue();
    EXPECT_FALSE(pane->subpaneExtensionViewController());
    EXPECT_TRUE(pane->subpaneView().get().isNull());
    EXPECT_FALSE(pane->hasPushedContent().get());
    ASSERT_EQ(history.visits.size(), 1);
    EXPECT_EQ(history.visits[0].token, pane->currentNavigationToken());

    // Going back to the entry (the history's target) reopens it without a second entry.
    history.target = entry;
    Answers again;
    pane->loadSubpaneView(supplier->identifier, "accessory", QString("Supplier Title"), again.callback());
    ASSERT_TRUE(again.wait());
    EXPECT_EQ(again.values, QList<bool>({ true }));
    EXPECT_EQ(history.entries.size(), 1);
    EXPECT_FALSE(history.target);

    // A different target entry is left alone, and nothing is appended.
    pane->didUnselect();
    EXPECT_FALSE(pane->subpaneExtensionViewController());
    HistoryEntry elsewhere;
    elsewhere.bundleID = "com.test.Elsewhere";
    history.target = elsewhere;
    Answers other;
    pane->loadSubpaneView(supplier->identifier, "accessory", QString("T"), other.callback());
    ASSERT_TRUE(other.wait());
    EXPECT_EQ(history.entries.size(), 1);
    EXPECT_EQ(history.target->bundleID, "com.test.Elsewhere");
}

TEST_F(SubpaneTest, FailedScenesAnswerFalseOnceAndLeaveThePaneFree)
{
    auto pane = makePane("Host");
    auto broken = std::make_shared<PPExtensionBundle>(makeHostedExtension(root, "Broken", QString()));
    center.registered.insert(broken->identifier, broken);
    app.transactions = { { pane->identifier, "saving", std::nullopt } };
    lodrin::log::LogCapture capture;

    // An extension that is not registered.
    Answers unknown;
    pane->loadSubpaneView("com.test.Nowhere", "scene", QString("T"), unknown.callback());
    ASSERT_TRUE(unknown.wait());
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(unknown.values, QList<bool>({ false }));
    EXPECT_TRUE(capture.contains("Failed to locate target extension com.test.Nowhere"));
    EXPECT_FALSE(pane->subpaneExtensionViewController());

    // An extension whose scene cannot be hosted (its process exits at once).
    Answers failed;
    pane->loadSubpaneView(broken->identifier, "scene", QString("T"), failed.callback());
    ASSERT_TRUE(failed.wait());
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(failed.values, QList<bool>({ false }));
    EXPECT_FALSE(pane->subpaneExtensionViewController());
    EXPECT_FALSE(pane->hasPushedContent().get());
    EXPECT_TRUE(history.entries.isEmpty());
    // The subpane's failed hosting leaves the pane's transactions alone.
    EXPECT_EQ(app.transactions.size(), 1);

    // Closed before it opened: answered false, and the pane can open another one.
    Answers closedEarly;
    pane->loadSubpaneView(pane->identifier, "accessory", QString("T"), closedEarly.callback());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->subpaneExtensionViewController() != nullptr; }, waitLimit));
    pane->closeSubpane();
    ASSERT_TRUE(closedEarly.wait());
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(closedEarly.values, QList<bool>({ false }));

    Answers opened;
    pane->loadSubpaneView(pane->identifier, "accessory", QString("T"), opened.callback());
    ASSERT_TRUE(opened.wait());
    EXPECT_EQ(opened.values, QList<bool>({ true }));
}

TEST_F(SubpaneTest, OverlappingAccessoryRequestsMakeOneViewAndDeliverAllData)
{
    auto pane = makePane("Accessory");
    int resolutions = 0;
    // Answers in a later turn, as discovery does: requests can overlap a creation.
    SettingsExtensionAccessoryView::setResolver([&, ext = pane->extension()](const QString& id, auto done) {
        ++resolutions;
        lodrin::dispatch::mainAsync([id, ext, done] { done(id == ext.id() ? std::optional(ext) : std::nullopt); });
    });
    lodrin::log::LogCapture capture;

    // Two requests before the first view exists: one view, both data in order once it is ready.
    pane->updateAccessoryView(pane->identifier, "accessory", QByteArray("first"));
    pane->updateAccessoryView(pane->identifier, "accessory", QByteArray("second"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->accessoryView().get().isNull(); }, waitLimit));
    auto* view = qobject_cast<SettingsExtensionAccessoryView*>(pane->accessoryView().get());
    ASSERT_TRUE(view);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownText(*view->controller(), "data") == "second"; }, waitLimit));
    EXPECT_EQ(resolutions, 1);
    int updates = 0;
    for (const auto& e : capture.entries())
        updates += e.message.rfind("Updating accessory view ", 0) == 0;
    EXPECT_EQ(updates, 2);

    // A later request, even for another scene, goes to the same view; none sends nothing.
    pane->updateAccessoryView("com.test.Other", "other", std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownText(*view->controller(), "data") == "none"; }, waitLimit));
    EXPECT_EQ(pane->accessoryView().get().data(), view);
    EXPECT_EQ(resolutions, 1);

    // After unselecting, the next request makes a new view; an unknown extension makes none, and
    // the request after that tries again.
    pane->didUnselect();
    EXPECT_TRUE(pane->accessoryView().get().isNull());
    pane->updateAccessoryView("com.test.Unknown", "x", QByteArray("lost"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return resolutions == 2; }, waitLimit));
    lodrin::dispatch::drainMainQueue();
    EXPECT_TRUE(pane->accessoryView().get().isNull());
    pane->updateAccessoryView(pane->identifier, "accessory", QByteArray("third"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->accessoryView().get().isNull(); }, waitLimit));
    auto* renewed = qobject_cast<SettingsExtensionAccessoryView*>(pane->accessoryView().get());
    ASSERT_TRUE(renewed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownText(*renewed->controller(), "data") == "third"; }, waitLimit));
    EXPECT_EQ(resolutions, 3);

    // Data for a pane without a view is dropped with an error entry.
    auto bare = makePane("Bare");
    bare->doUpdateAccessoryView(QByteArray("x"));
    EXPECT_TRUE(capture.contains("Accessory view is nil, this should never happen!"));
}
