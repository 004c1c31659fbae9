// Trusted open events: resolving the identifier they name.
#include "support/CenterFixture.h"

#include "tessary/panes/PPExtensionBundle.h"

using namespace centertest;

namespace {

std::shared_ptr<tessary::SettingsBundle> pane(const QString& identifier)
{
    return std::make_shared<tessary::SettingsBundle>(identifier);
}

} // namespace

TEST_F(CenterTest, TrustedEventsWaitInOneSlotUntilTheSidebarIsReady)
{
    makeCenter();
    EXPECT_FALSE(center->handleTrustedKE("first.pane", nullptr));
    auto arguments = std::make_shared<tessary::OpenBundleArguments>(QString("anchor"));
    EXPECT_FALSE(center->handleTrustedKE("second.pane", arguments));
    ASSERT_TRUE(inside().pendingTrustedKE());
    EXPECT_EQ(inside().pendingTrustedKE()->identifier, "second.pane");
    EXPECT_EQ(inside().pendingTrustedKE()->arguments, arguments);
    EXPECT_FALSE(center->selectedBundleID());
}

TEST_F(CenterTest, TrustedEventsResolveTheirIdentifier)
{
    const QString storage = "com.kelvane.settings.Storage";
    const QString general = "com.kelvane.pravell.GeneralSettings";
    addExtension({ storage, {}, "/System/Library/Morvex/Extensions", {}, "1" });
    addExtension({ general, {}, "/System/Library/Morvex/Extensions", {}, "2" });
    addExtension({ "c.host", {}, "/System/Library/Morvex/Extensions", {}, "3" });
    discover();
    center->setSidebarReady(false);
    // The General pane and the host are registered but not offered.
    center->setPane(center->ppBundleMap().value(general), false);
    center->setPane(center->ppBundleMap().value("c.host"), false);
    ASSERT_TRUE(available().isEmpty());

    // A personality of an unlisted host: the host is found by the composite step and offered.
    EXPECT_TRUE(center->handleTrustedKE("c.host*u1", nullptr));
    EXPECT_EQ(center->selectedBundleID(), "c.host");
    EXPECT_EQ(available(), QStringList({ "c.host" }));

    // Now listed: a longer identifier finds the host by prefix.
    center->selectBundle(std::nullopt, nullptr);
    EXPECT_TRUE(center->handleTrustedKE("c.host:more", nullptr));
    EXPECT_EQ(center->selectedBundleID(), "c.host");

    // An embedded pane: its container is offered and the embedded pane itself selected.
    EXPECT_TRUE(center->handleTrustedKE(storage, nullptr));
    EXPECT_EQ(center->selectedBundleID(), storage);
    EXPECT_EQ(available(), QStringList({ "c.host", general }));

    // The follow-up extension is not resolved by prefix; nothing at all is not resolved either.
    center->addPanes({ pane("com.kelvane.FollowUpSettings") });
    center->selectBundle(std::nullopt, nullptr);
    EXPECT_FALSE(center->handleTrustedKE("com.kelvane.FollowUpSettings.FollowUpSettingsExtension*x", nullptr));
    EXPECT_FALSE(center->handleTrustedKE("nobody.knows", nullptr));
    EXPECT_FALSE(center->selectedBundleID());
}

TEST_F(CenterTest, ADisabledPaneIsNotSelectedAndItsEventIsDropped)
{
    setManagedPreferences({ { "DisabledTessary", QStringList { "a.pane" } } });
    addExtension({ "a.pane" });
    makeCenter();
    EXPECT_FALSE(center->handleTrustedKE("a.pane", nullptr));
    // Discovery declares the sidebar ready, which replays the event.
    discover();
    EXPECT_FALSE(inside().pendingTrustedKE());
    EXPECT_FALSE(center->selectedBundleID());
    EXPECT_EQ(available(), QStringList({ "a.pane" }));
    EXPECT_TRUE(center->ppBundleMap().value("a.pane")->isDisabled.get());
}
