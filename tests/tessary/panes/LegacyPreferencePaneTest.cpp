// The legacy pane object over a real fixture plug-in: the unselect handshake with each answer, the
// decision after "later" (only the pane's own, used once), its time limit, and what is forwarded.
#include "LegacyFixtures.h"

#include "tessary/panes/LegacyPreferencePane.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/core/notify/Notify.h"
#include "lodrin/sdk/prefpane/PrefPane.h"

#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace tessary;
using namespace legacyfixtures;

namespace {

// A loaded fixture pane and its pane object.
struct LoadedPane {
    std::shared_ptr<PPLegacyBundle> bundle;
    std::shared_ptr<LegacyPreferencePane> object;

    void click(const char* button) const { bundle->ppObject()->mainView()->findChild<QPushButton*>(button)->click(); }
};

LoadedPane load(const testsupport::TempRoot& root, testfakes::FakePaneCenter& center, const QString& name)
{
    auto bundle = open(makePane(root, name, "test." + name.toLower(), library("legacy_fixture_pane")));
    if (!bundle) return {};
    instantiate(*bundle, center);
    return { bundle, std::dynamic_pointer_cast<LegacyPreferencePane>(bundle->object()) };
}

// The answers a reply callback received.
struct Replies {
    QList<bool> answers;
    std::function<void(bool)> callback()
    {
        return [this](bool value) { answers << value; };
    }
};

} // namespace

TEST(LegacyPreferencePane, ImmediateAnswersReplyAtOnce)
{
    LEGACY_FIXTURES_OR_SKIP();
    testsupport::TempRoot root;
    FakeCenter center;
    auto pane = load(root, center, "Clock");
    ASSERT_TRUE(pane.object);

    struct Case {
        int answer;
        QList<bool> replies;
        bool logged;
    };
    const QList<Case> cases {
        { LDUnselectNow, { true }, false },
        { LDUnselectCancel, { false }, false },
        { 3, { false }, true }, // unknown: logged, and the switch does not happen
        { -1, { false }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        setFixture(*pane.bundle, "unselectAnswer", c.answer);
        lodrin::log::LogCapture capture;
        Replies replies;
        pane.object->shouldUnselect(replies.callback());
        EXPECT_EQ(replies.answers, c.replies); // before shouldUnselect returned
        EXPECT_EQ(capture.contains("unknown should unselect reply"), c.logged);
        EXPECT_FALSE(pane.object->hasPendingUnselectReply());
    }
}

TEST(LegacyPreferencePane, LaterAnswerWaitsForThePanesOwnDecision)
{
    LEGACY_FIXTURES_OR_SKIP();
    testsupport::TempRoot root;
    FakeCenter center;
    auto pane = load(root, center, "Clock");
    auto other = load(root, center, "Other");
    ASSERT_TRUE(pane.object);
    ASSERT_TRUE(other.object);
    setFixture(*pane.bundle, "unselectAnswer", LDUnselectLater);

    struct Case {
        const char* button;
        bool answer;
    };
    for (const auto& c : { Case { "discard", true }, Case { "keep", false } }) {
        SCOPED_TRACE(c.button);
        Replies replies;
        pane.object->shouldUnselect(replies.callback());
        EXPECT_TRUE(replies.answers.isEmpty());
        EXPECT_TRUE(pane.object->hasPendingUnselectReply());

        // Another pane's decision, and one posted without a sender, are not this pane's.
        other.click(c.button);
        lodrin::notify::Center::defaultCenter().post(LDPreferencePaneDoUnselectNotification, nullptr);
        pane.object->finishPaneSwitchWithNotification({ LDPreferencePaneDoUnselectNotification, &root, {} });
        EXPECT_TRUE(replies.answers.isEmpty());

        pane.click(c.button);
        EXPECT_EQ(replies.answers, QList<bool>({ c.answer }));
        EXPECT_FALSE(pane.object->hasPendingUnselectReply());

        // The kept reply is used once.
        pane.click("discard");
        pane.click("keep");
        EXPECT_EQ(replies.answers.size(), 1);
    }
}

TEST(LegacyPreferencePane, UnansweredLaterRepliesFalseOnce)
{
    LEGACY_FIXTURES_OR_SKIP();
    testsupport::TempRoot root;
    FakeCenter center;
    auto pane = load(root, center, "Clock");
    ASSERT_TRUE(pane.object);
    setFixture(*pane.bundle, "unselectAnswer", LDUnselectLater);
    lodrin::dispatch::ManualClock clock;

    // A second question replaces the first, whose asker hears "no" at once.
    Replies first;
    Replies second;
    pane.object->shouldUnselect(first.callback());
    pane.object->shouldUnselect(second.callback());
    EXPECT_EQ(first.answers, QList<bool>({ false }));
    EXPECT_TRUE(second.answers.isEmpty());

    // No decision in time: the pane stays, and a late decision changes nothing.
    lodrin::log::LogCapture capture;
    clock.advance(LegacyPreferencePane::unselectDecisionTimeLimit - std::chrono::milliseconds(1));
    EXPECT_TRUE(second.answers.isEmpty());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(second.answers, QList<bool>({ false }));
    EXPECT_EQ(capture.entries().size(), 1u);
    pane.click("discard");
    EXPECT_EQ(second.answers.size(), 1);
    EXPECT_EQ(first.answers.size(), 1);

    // A decision in time stops the time limit.
    Replies third;
    pane.object->shouldUnselect(third.callback());
    pane.click("discard");
    clock.advance(LegacyPreferencePane::unselectDecisionTimeLimit);
    EXPECT_EQ(third.answers, QList<bool>({ true }));
}

TEST(LegacyPreferencePane, PendingReplyIsAnsweredWhenThePaneObjectGoes)
{
    LEGACY_FIXTURES_OR_SKIP();
    testsupport::TempRoot root;
    FakeCenter center;
    auto pane = load(root, center, "Clock");
    ASSERT_TRUE(pane.object);
    setFixture(*pane.bundle, "unselectAnswer", LDUnselectLater);

    Replies replies;
    {
        LegacyPreferencePane second(pane.bundle->ppObject());
        second.shouldUnselect(replies.callback());
    }
    EXPECT_TRUE(replies.answers.isEmpty()); // never from inside the destructor
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(replies.answers, QList<bool>({ false }));

    // The gone object no longer listens: the pane's decision reaches nobody.
    pane.click("discard");
    EXPECT_EQ(replies.answers.size(), 1);
}

TEST(LegacyPreferencePane, ForwardsOpenRequestsToThePane)
{
    LEGACY_FIXTURES_OR_SKIP();
    testsupport::TempRoot root;
    FakeCenter center;
    auto pane = load(root, center, "Clock");
    ASSERT_TRUE(pane.object);
    const auto before = calls(*pane.bundle).size();

    pane.object->revealElement("timezone");
    pane.object->openDocument(QUrl::fromLocalFile("/tmp/a.ics"));
    pane.object->openDocument(QUrl("mailto:")); // no path: nothing is sent
    const lodrin::extensions::KEDescCodable::RawDescriptor raw { 0x61657674u, "xyz" };
    pane.object->handleOpenParameter(*lodrin::extensions::KEDescCodable::make(&raw));
    pane.object->popNavigationStack();
    pane.object->undoLast();

    EXPECT_EQ(calls(*pane.bundle).mid(before),
        QStringList({ "reveal:timezone", "open:/tmp/a.ics", "event:" + QString::number(0x61657674u) + ":xyz" }));
}
