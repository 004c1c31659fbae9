// Personality hosts and conditional extensions asked by the delayed start-up, with real extension
// processes.
#include "support/CenterFixture.h"

#include "tessary/panes/PPExtensionBundle.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/extensions/ExtensionProcessManager.h"

#include <QTest>

#include <chrono>

using namespace centertest;

// Asks real extension processes for their items and availability and checks how the answers change
// the list of panes. Discovery collects the hosts and conditional extensions and lists those
// conditional panes that the sidebar cache remembers; hosting a first pane, or calling the add
// functions directly, then puts the questions. Answers arrive asynchronously and are joined per
// frame, and a silent host holds back the availability questions only for a limited time. Under a
// manual clock, frame end and time limit come only when the test advances it.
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
    // "d.yes" is left out on purpose: it can reach the list only through its own answer, while
    // these three are on it from the start and can only stay or leave.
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

    // Hosting a first pane is what starts the delayed start-up, and with it the questions to the
    // extensions.
    center->bundleDidBeginHosting(center->ppBundleMap().value("e.no"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return readinessCalls().contains("true"); }, 20000));
    // The answers come in no fixed order, so the whole end state is awaited at once. The hung
    // extension is not part of it, because waiting for its answer would run into the timeout.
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
    // Policy does not prevent the question: the disabled extension is asked once, answers that it
    // is available, and is listed with its mark.
    EXPECT_EQ(count("f.disabled isAvailable available"), 1);
}

TEST_F(CenterTest, AvailabilityAnswersOfOneFrameJoinTheListAsOneChange)
{
    lodrin::dispatch::ManualClock clock; // the frame ends when the test advances it
    const QVariantMap conditional { { "providesAvailabilityCheck", true } };
    const QStringList ids { "a.one", "b.two", "c.three", "d.four" };
    for (const QString& id : ids)
        addExtension({ id, conditional, "/System/Library/Morvex/Extensions", "available=1", {} });
    discover();
    // Subscribed after discovery, so only changes caused by the answers are recorded.
    QList<tessary::PaneListChange> changes;
    lodrin::reactive::CancellableSet subscriptions;
    center->availablePanesChanges()
        .sink([&](const tessary::PaneListChange& change) { changes.append(change); })
        .store(subscriptions);

    for (const auto& extension : *inside().initConditionalExtensions())
        inside().addConditionalExtension(extension);
    // The log shows that an answer has arrived even while the list does not yet show it. Waiting
    // for the list instead would never end, since the clock stands still.
    const auto answered = [&] {
        for (const QString& id : ids)
            if (count(id + " isAvailable available") != 1) return false;
        return true;
    };
    ASSERT_TRUE(QTest::qWaitFor(answered, 20000)) << messages().join("\n").toStdString();
    drain();
    // Within the frame at most the first answer is on the list; the others wait for the frame's end.
    ASSERT_LE(changes.size(), 1);
    const qsizetype applied = changes.isEmpty() ? 0 : changes.first().count;
    EXPECT_EQ(available().size(), applied);

    clock.advance(std::chrono::milliseconds(16));
    drain();
    // If the first answer was applied at once, there are two changes and the last one inserts 4 -
    // 1 = 3 panes. If none was, there is a single change that inserts all 4.
    ASSERT_EQ(changes.size(), applied ? 2 : 1);
    EXPECT_EQ(changes.last().kind, tessary::PaneListChange::Kind::inserted);
    EXPECT_EQ(changes.last().count, ids.size() - applied);
    QStringList listed = available();
    // The answers may arrive in any order, so only the set of panes is compared.
    listed.sort();
    EXPECT_EQ(listed, ids);
}

TEST_F(CenterTest, AvailabilityQuestionsWaitForAnUnansweredPersonalityHostUpToATimeLimit)
{
    lodrin::dispatch::ManualClock clock;
    addExtension(
        { "p.hung", { { "hasPersonalities", true } }, "/System/Library/Morvex/Extensions", "mode=never-reply", "1" });
    addExtension({ "q.asked", { { "providesAvailabilityCheck", true } }, "/System/Library/Morvex/Extensions",
        "available=1", "2" });
    discover();
    auto& processes = lodrin::extensions::ExtensionProcessManager::shared();
    // The host has to be asked first: its open answer is what makes the availability questions
    // below wait.
    for (const auto& extension : *inside().initPersonalityExtensions())
        inside().addPersonalityExtension(extension);
    for (const auto& extension : *inside().initConditionalExtensions())
        inside().addConditionalExtension(extension);
    // Once the host's process is known to run, a launch count of 0 for the other extension means
    // that it is held back, not that the test looked too early.
    ASSERT_TRUE(QTest::qWaitFor([&] { return processes.peer("p.hung").has_value(); }, 20000));
    drain();
    EXPECT_EQ(processes.launchCount("q.asked"), 0); // not asked while the host's answer is awaited

    // One second on the manual clock reaches the limit. The question then goes to a real process,
    // which needs real time to start and answer.
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return available().contains("q.asked"); }, 20000))
        << messages().join("\n").toStdString();
    EXPECT_FALSE(available().contains("p.hung*one"));
}
