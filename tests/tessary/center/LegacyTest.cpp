// Loading legacy panes: which are admitted, registered, offered and checked against policy.
#include "support/CenterFixture.h"

#include <QTest>

using namespace centertest;

namespace {

// Plants legacy pane bundles, runs the center's legacy loading and reads back the list, the bundle
// map and the policy marks. The helper starts a load and spins the event loop until the completion
// callback has set its flag, so the tests read the center only after the wait has returned true.
// Bundles and managed preferences are put in place before the load, because both are looked at
// while panes are added; later changes come through the loader's notifications.
bool loadLegacy(tessary::PPCenter& center)
{
    bool done = false;
    tessary::PPCenterTestAccess(center).loadLegacy([&done] { done = true; });
    return QTest::qWaitFor([&] { return done; }, 10000);
}

} // namespace

TEST_F(CenterTest, LegacyPanesOfOtherMakersAndOneOfTheMakersAreShown)
{
    addLegacyPane("/System/Library/PreferencePanes", "Brevanto", "com.kelvane.Brevanto");
    addLegacyPane("/System/Library/PreferencePanes", "Other", "com.kelvane.Other");
    addLegacyPane("/Library/PreferencePanes", "Shared", "third.shared");
    addLegacyPane("~/Library/PreferencePanes", "Mine", "third.mine");
    makeCenter();
    center->addPanes({ std::make_shared<tessary::SettingsBundle>("an.extension") });

    ASSERT_TRUE(loadLegacy(*center));
    EXPECT_EQ(available(), QStringList({ "an.extension", "com.kelvane.Brevanto", "third.shared", "third.mine" }));
    // Both system bundles have an identifier of the same prefix, yet only one is admitted, so
    // neither the directory nor the prefix decides alone.
    EXPECT_FALSE(center->ppBundleMap().contains("com.kelvane.Other"));
    EXPECT_EQ(center->indexedLegacyPanes, QList<qsizetype>({ 3 }));

    // Loading again adds nothing twice.
    ASSERT_TRUE(loadLegacy(*center));
    EXPECT_EQ(available(), QStringList({ "an.extension", "com.kelvane.Brevanto", "third.shared", "third.mine" }));
    // Each load appends its own count. The second one is 3 again although the list did not grow,
    // so it does not count newly added panes.
    EXPECT_EQ(center->indexedLegacyPanes, QList<qsizetype>({ 3, 3 }));
}

TEST_F(CenterTest, LegacyPanesAreCheckedAgainstPolicyWhenTheyAreAdded)
{
    addLegacyPane("/Library/PreferencePanes", "Allowed", "third.allowed");
    addLegacyPane("/Library/PreferencePanes", "Other", "third.other");
    setManagedPreferences({ { "EnabledPreferencePanes", QStringList { "third.allowed" } } });
    makeCenter();
    ASSERT_TRUE(loadLegacy(*center));
    // Policy does not hide a pane: the one that is not enabled stays listed and carries the mark.
    ASSERT_EQ(available(), QStringList({ "third.allowed", "third.other" }));
    EXPECT_FALSE(center->ppBundleMap().value("third.allowed")->isDisabled().get());
    EXPECT_TRUE(center->ppBundleMap().value("third.other")->isDisabled().get());
    EXPECT_EQ(center->ppDisabledBundleMap().keys(), QStringList({ "third.other" }));
}

TEST_F(CenterTest, ALegacyPaneThatAppearsOrGoesFollowsTheLoadersNotifications)
{
    addLegacyPane("/Library/PreferencePanes", "Shared", "third.shared");
    makeCenter();
    ASSERT_TRUE(loadLegacy(*center));
    auto& notes = lodrin::notify::Center::defaultCenter();
    notes.post(lodrin::prefpanes::LDPreferencePrefPaneUnavailableNotification, loader.get(),
        { { "bundle-id", "third.shared" } });
    // Another loader's notifications and unknown identifiers are not heard.
    notes.post(
        lodrin::prefpanes::LDPreferencePrefPaneIsAvailableNotification, nullptr, { { "bundle-id", "third.shared" } });
    notes.post(lodrin::prefpanes::LDPreferencePrefPaneIsAvailableNotification, loader.get(),
        { { "bundle-id", "nobody.knows" } });
    drain();
    EXPECT_TRUE(available().isEmpty());
    // Same notification and identifier as the ignored one above, but sent by the center's own
    // loader. The pane returns without another load.
    notes.post(lodrin::prefpanes::LDPreferencePrefPaneIsAvailableNotification, loader.get(),
        { { "bundle-id", "third.shared" } });
    drain();
    EXPECT_EQ(available(), QStringList({ "third.shared" }));
}
