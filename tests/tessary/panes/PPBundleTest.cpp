/*
 * Checks the base pane bundle without a real extension: its initial values, and what it does with
 * a pane object, an open subpane or open arguments. SettingsBundleTestAccess puts in the object or
 * view that hosting would otherwise supply, and the results are read from a recording pane, a fake
 * pane center or captured log entries. Several tests count log entries, so nothing else may log
 * while the capture is alive.
 */
#include "tessary/panes/PPBundle.h"
#include "tessary/panes/SettingsBundleTestAccess.h"

#include "ServiceFakes.h"

#include "lodrin/core/log/Log.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QUrl>

using namespace tessary;

using testfakes::RecordingPane;

TEST(SettingsBundle, IdentityAndInitialValues)
{
    auto plain = std::make_shared<SettingsBundle>("com.x.Pane");
    auto hosted = std::make_shared<SettingsBundle>("com.x.Host*uuid", QString("com.x.Host"), true);
    auto twin = std::make_shared<SettingsBundle>("com.x.Pane");

    EXPECT_EQ(plain->hostIdentifier, "com.x.Pane");
    EXPECT_FALSE(plain->providesSidebarItems);
    EXPECT_EQ(hosted->hostIdentifier, "com.x.Host");
    EXPECT_EQ(hosted->identifier, "com.x.Host*uuid");
    EXPECT_EQ(plain->iconLabel().get(), "???");
    EXPECT_EQ(plain->navigationTitle().get(), "");
    // Two bundles with the same identifier hash alike, yet comparing the shared pointers compares
    // addresses, so they stay different keys.
    EXPECT_EQ(qHash(*plain), qHash(*twin));
    EXPECT_NE(plain, twin); // equality is identity
    EXPECT_TRUE(plain->allowsTerminationWhenModal());
    EXPECT_FALSE(plain->usesLegacyWidth());
    EXPECT_FALSE(plain->canLoad());
    EXPECT_TRUE(plain->hasRemoteView());
}

TEST(SettingsBundle, DidUnselectWalksThePaneObjectAndKeepsIt)
{
    auto bundle = std::make_shared<SettingsBundle>("com.x.Pane");
    lodrin::log::LogCapture capture;
    bundle->didUnselect(); // no pane object: only the log entry
    // ASSERT stops the test here, because the next line indexes the first entry.
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_NE(std::get<std::string>(capture.entries()[0].args[2]).find("didUnselect"), std::string::npos);

    auto pane = std::make_shared<RecordingPane>();
    SettingsBundleTestAccess::setObject(*bundle, pane);
    bundle->didUnselect();
    bundle->popNavigationStack();
    // The order matters: the pane hears that it will resign and will be unselected before it hears
    // that it was.
    EXPECT_EQ(pane->calls, QStringList({ "willResignActive", "willUnselect", "didUnselect", "popNavigationStack" }));
    EXPECT_EQ(bundle->object(), pane);
}

TEST(SettingsBundle, CloseSubpaneClearsAndNotifiesOnce)
{
    testfakes::Installed<testfakes::FakePaneCenter> center;
    auto bundle = std::make_shared<SettingsBundle>("com.x.Pane");
    bundle->setHasPushedContent(true);
    // The view lives on the stack, so closeSubpane may drop its reference but must not delete it.
    QWidget subpane;
    SettingsBundleTestAccess::setSubpaneView(*bundle, &subpane);
    int changes = 0;
    // Subscribing after the setup keeps the setup's own changes out of the count. The 2 expected
    // below goes with two values being cleared, the pushed-content flag and the subpane view.
    auto sub = bundle->objectWillChange().sink([&] { ++changes; });

    bundle->closeSubpane();
    EXPECT_FALSE(bundle->hasPushedContent().get());
    EXPECT_TRUE(bundle->subpaneView().get().isNull());
    ASSERT_EQ(center.stackChanges.size(), 1);
    EXPECT_EQ(center.stackChanges[0], bundle);
    EXPECT_EQ(changes, 2);
}

TEST(SettingsBundle, BaseApplyOnlyLogs)
{
    auto bundle = std::make_shared<SettingsBundle>("com.x.Pane");
    lodrin::log::LogCapture capture;
    bundle->apply(nullptr, false);
    bundle->apply(std::make_shared<OpenBundleArguments>(QString("anchor")), true);
    bundle->apply(
        std::make_shared<OpenBundleArguments>(std::nullopt, QUrl::fromLocalFile("/home/u/Secret.ics")), false);
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].message, "Should not be called nil");
    EXPECT_EQ(entries[0].level, lodrin::log::Level::Error);
    EXPECT_NE(entries[1].message.find("keyString: anchor"), std::string::npos);
    // The entry is public: the user's document shows only as present.
    EXPECT_EQ(entries[2].message.find("Secret"), std::string::npos);
    EXPECT_NE(entries[2].message.find("documentURL: <private>"), std::string::npos);
}
