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
    addExtension({ "c.host", { { "hasPersonalities", true } }, "/System/Library/Morvex/Extensions", {}, "3" });
    addExtension({ "d.plain", {}, "/System/Library/Morvex/Extensions", {}, "4" });
    discover();
    // The delayed start-up registers the personality host (here without asking it for its items), and
    // start-up ends: what is not offered now is not to come.
    for (const auto& extension : *inside().initPersonalityExtensions())
        center->bundle(extension);
    center->setSidebarReady(true);
    // The General pane, the host and a plain extension are registered but not offered.
    center->setPane(center->ppBundleMap().value(general), false);
    center->setPane(center->ppBundleMap().value("d.plain"), false);
    ASSERT_TRUE(center->ppBundleMap().contains("c.host"));
    ASSERT_TRUE(available().isEmpty());

    // A composite identifier names a personality pane: a plain extension that is not offered does not
    // stand in for one.
    EXPECT_FALSE(center->handleTrustedKE("d.plain*u1", nullptr));
    EXPECT_TRUE(available().isEmpty());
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
    EXPECT_TRUE(center->ppBundleMap().value("a.pane")->isDisabled().get());
}

namespace {

// The answers the senders of trusted events were given, as "<sender>: <refusal>" or "<sender>: ok".
struct Answers {
    QStringList given;
    tessary::PPCenter::TrustedKEReply to(const QString& sender)
    {
        return [this, sender](
                   const std::optional<QString>& refusal) { given.append(sender + ": " + refusal.value_or("ok")); };
    }
};

} // namespace

TEST_F(CenterTest, TheSenderOfATrustedEventLearnsHowItEnded)
{
    setManagedPreferences({ { "DisabledTessary", QStringList { "off.pane" } } });
    for (const char* id : { "a.pane", "off.pane", "hidden.pane" })
        addExtension({ id });
    makeCenter();
    discover();
    center->setPane(center->ppBundleMap().value("hidden.pane"), false);
    Answers answers;

    // A pane turned off shows its notice: carried out, and never selected.
    EXPECT_FALSE(center->handleTrustedKE("off.pane", nullptr, answers.to("off")));
    drain();
    ASSERT_EQ(app.alerts.size(), 1);
    EXPECT_FALSE(center->selectedBundleID());
    EXPECT_TRUE(center->handleTrustedKE("a.pane", nullptr, answers.to("a")));
    EXPECT_EQ(center->selectedBundleID(), "a.pane");
    // Once start-up is over (before, a later step may still bring the pane), nothing offered under the
    // identifier: refused with the reason, nothing changes.
    center->setSidebarReady(true);
    drain();
    EXPECT_FALSE(center->handleTrustedKE("hidden.pane", nullptr, answers.to("hidden")));
    EXPECT_FALSE(center->handleTrustedKE("nobody.knows", nullptr, answers.to("nobody")));
    EXPECT_FALSE(center->handleTrustedKE(
        "com.kelvane.FollowUpSettings.FollowUpSettingsExtension*x", nullptr, answers.to("follow-up")));
    EXPECT_EQ(center->selectedBundleID(), "a.pane");
    EXPECT_EQ(answers.given,
        QStringList({ "off: ok", "a: ok", "hidden: the pane hidden.pane is not offered",
            "nobody: no pane has the identifier nobody.knows",
            "follow-up: no pane has the identifier com.kelvane.FollowUpSettings.FollowUpSettingsExtension*x" }));
    EXPECT_EQ(messages().filter("Not opening ").size(), 3);
}

// A trusted event that comes once the sidebar is ready but before start-up is over (a desktop's bus start
// of Tessary asks for a pane of the dock menu) waits for the panes that the later steps bring (the legacy
// panes, the conditional extensions); what no step brings is refused at the end of start-up.
TEST_F(CenterTest, DuringStartUpATrustedEventWaitsForThePanesOfItsLaterSteps)
{
    addExtension({ "a.pane" });
    makeCenter();
    discover();
    Answers answers;
    EXPECT_FALSE(center->handleTrustedKE("late.pane", nullptr, answers.to("late")));
    EXPECT_TRUE(answers.given.isEmpty());
    center->addPanes({ pane("late.pane") });
    center->setSidebarReady(false);
    EXPECT_EQ(center->selectedBundleID(), "late.pane");
    EXPECT_FALSE(center->handleTrustedKE("nobody.knows", nullptr, answers.to("nobody")));
    EXPECT_EQ(answers.given, QStringList({ "late: ok" }));
    center->setSidebarReady(true);
    drain();
    EXPECT_EQ(answers.given, QStringList({ "late: ok", "nobody: no pane has the identifier nobody.knows" }));
    EXPECT_EQ(center->selectedBundleID(), "late.pane");
}

TEST_F(CenterTest, AWaitingTrustedEventIsAnsweredWhenItIsResolvedReplacedOrDropped)
{
    addExtension({ "a.pane" });
    makeCenter();
    Answers answers;
    center->handleTrustedKE("a.pane", nullptr, answers.to("first"));
    // Another pane takes the slot; the same pane again waits beside it.
    center->handleTrustedKE("late.pane", nullptr, answers.to("second"));
    center->handleTrustedKE("late.pane", nullptr, answers.to("third"));
    EXPECT_EQ(answers.given, QStringList({ "first: a later request took the place of the request for a.pane" }));

    // Discovery's readiness call replays it: not found yet, it keeps waiting; once the pane is offered,
    // the next replay selects it and both senders learn so.
    discover();
    EXPECT_EQ(answers.given.size(), 1);
    center->addPanes({ pane("late.pane") });
    center->setSidebarReady(false);
    EXPECT_EQ(center->selectedBundleID(), "late.pane");
    EXPECT_EQ(answers.given.mid(1), QStringList({ "second: ok", "third: ok" }));
}

TEST_F(CenterTest, ATrustedEventStillWaitingAtTheEndOfStartUpIsRefused)
{
    makeCenter();
    Answers answers;
    center->handleTrustedKE("late.pane", nullptr, answers.to("waiting"));
    discover();
    EXPECT_TRUE(answers.given.isEmpty());
    center->setSidebarReady(true);
    EXPECT_EQ(answers.given, QStringList({ "waiting: no pane has the identifier late.pane" }));
    EXPECT_FALSE(inside().pendingTrustedKE());
}

// The pane a trusted event selects is a navigation of its source, also when the event waited for the
// sidebar; an event that selects nothing reports nothing.
TEST_F(CenterTest, ATrustedEventsPaneIsReportedAsANavigationOfItsSource)
{
    using Source = tessary::PPCenter::openURLSource;
    using tessary::NavigationMethods;
    using Report = std::pair<NavigationMethods, std::optional<QString>>;
    setManagedPreferences({ { "DisabledTessary", QStringList { "off.pane" } } });
    for (const char* id : { "a.pane", "b.pane", "off.pane" })
        addExtension({ id });
    makeCenter();
    auto& reports = fakes.analytics.reports;

    center->handleTrustedKE("a.pane", nullptr, nullptr, Source::dock);
    discover();
    drain();
    EXPECT_EQ(reports, QList<Report>({ { NavigationMethods::dock, QString("a.pane") } }));

    reports.clear();
    center->handleTrustedKE("b.pane", nullptr, nullptr, Source::url);
    center->handleTrustedKE("off.pane", nullptr, nullptr, Source::dock);
    center->handleTrustedKE("nobody.knows", nullptr, nullptr, Source::dock);
    drain();
    EXPECT_EQ(reports, QList<Report>({ { NavigationMethods::openViaURL, QString("b.pane") } }));
}
