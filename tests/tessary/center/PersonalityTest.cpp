// Personality hosts and conditional extensions asked by the delayed start-up, with real extension
// processes.
#include "support/CenterFixture.h"

#include "tessary/panes/PPExtensionBundle.h"

#include <QTest>

using namespace centertest;

TEST_F(CenterTest, LiveAnswersBecomePanesAndAHungExtensionHoldsUpNothing)
{
    const QVariantMap host { { "hasPersonalities", true } };
    const QVariantMap conditional { { "providesAvailabilityCheck", true } };
    addExtension({ "com.kelvane.pravell.KelvaneIDSettings", host, "/System/Library/Morvex/Extensions", {}, "0" });
    addExtension({ "c.host", host, "/System/Library/Morvex/Extensions", {}, "1" });
    addExtension({ "d.yes", conditional, "/System/Library/Morvex/Extensions", "available=1", "2" });
    addExtension({ "e.no", conditional, "/System/Library/Morvex/Extensions", "available=3", "3" });
    addExtension({ "f.disabled", conditional, "/System/Library/Morvex/Extensions", "available=1", "4" });
    addExtension({ "g.undecided", conditional, "/System/Library/Morvex/Extensions", "available=0", "5" });
    addExtension({ "h.hung", conditional, "/System/Library/Morvex/Extensions", "mode=never-reply", "6" });
    sidebar.cachedItems = { "e.no", "h.hung", "g.undecided" };
    setManagedPreferences({ { "DisabledTessary", QStringList { "f.disabled" } } });

    discover();
    // Shown from the cache until they answer; the account pane's items may already be in.
    for (const QString id : { "e.no", "g.undecided", "h.hung" })
        EXPECT_TRUE(available().contains(id)) << id.toStdString();
    EXPECT_FALSE(available().contains("d.yes"));
    EXPECT_FALSE(available().contains("c.host*one"));
    QStringList personality;
    for (const auto& ext : *inside().initPersonalityExtensions())
        personality.append(ext.id());
    EXPECT_EQ(personality, QStringList({ "c.host" })); // the account pane was asked during discovery

    center->bundleDidBeginHosting(center->ppBundleMap().value("e.no"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return readinessCalls().contains("true"); }, 20000));
    const auto answered = [&] {
        const QStringList ids = available();
        return ids.contains("c.host*one") && ids.contains("c.host*two") && ids.contains("d.yes")
            && !ids.contains("e.no") && ids.contains("f.disabled")
            && ids.contains("com.kelvane.pravell.KelvaneIDSettings*one");
    };
    ASSERT_TRUE(QTest::qWaitFor(answered, 20000)) << available().join(", ").toStdString();
    EXPECT_TRUE(available().contains("h.hung")); // still shown from the cache, unanswered
    EXPECT_TRUE(available().contains("g.undecided")); // an undecided answer changes nothing
    EXPECT_TRUE(center->ppBundleMap().value("f.disabled")->isDisabled().get());
    EXPECT_EQ(count("f.disabled isAvailable available"), 1);
}
