// The navigation history over a real pane center: what visits record, where steps lead, when loading
// ends, what removals leave.
#include "HistoryFixture.h"

#include "tessary/services/Services.h"

using namespace historytest;
using tessary::HistoryManager;

namespace {

const QString followUpRow = QStringLiteral("com.kelvane.FollowUpSettings.f");

struct Sequence {
    const char* name;
    QStringList steps;
    QString entries;
    QString flags;
};

} // namespace

class HistorySequences : public HistoryTest {
protected:
    // Steps: "show <pane>", "page <pane> <p>..." (the pane reports root/<p>/...), "back", "forward",
    // "remove <pane>" (it leaves the available panes), "subpane <pane> <extension> <scene>",
    // "follow" (the follow-up row, which opens pane f).
    void run(const QStringList& steps)
    {
        for (const QString& step : steps) {
            const QStringList words = step.split(QLatin1Char(' '));
            const QString& verb = words[0];
            if (verb == "show") {
                show(words[1]);
            } else if (verb == "page") {
                panes.value(words[1])->report(QStringList { "root" } + words.mid(2));
            } else if (verb == "back") {
                back();
            } else if (verb == "forward") {
                forward();
            } else if (verb == "remove") {
                center->setPane(panes.value(words[1]), false);
            } else if (verb == "subpane") {
                panes.value(words[1])->showSubpane(words[2], words[3], words[3], {});
            } else if (verb == "follow") {
                sidebar.selectItem(followUpRow);
            } else {
                ADD_FAILURE() << "unknown step " << step.toStdString();
            }
            drain();
        }
    }
};

TEST_F(HistorySequences, VisitsAndSteps)
{
    const Sequence sequences[] = {
        { "a first visit is one entry, its root page replacing the pane's entry", { "show a" }, "*a:root", "0 0" },
        { "visiting after two steps back drops the way forward",
            { "show a", "show b", "show c", "back", "back", "show d" }, "a:root, *d:root", "1 0" },
        { "the same page reported twice at the end replaces the entry", { "show a", "page a x", "page a x" },
            "a:root, *a:root/x", "1 0" },
        { "pages of one pane, back and forward inside it",
            { "show a", "page a x", "page a x y", "back", "back", "forward" }, "a:root, *a:root/x, a:root/x/y", "1 1" },
        { "back across panes opens the page the entry holds", { "show a", "page a x", "show b", "back" },
            "a:root, *a:root/x, b:root", "1 1" },
        { "panes without pages", { "show legacy1", "show legacy2", "back" }, "*legacy1, legacy2", "0 1" },
        { "a pane that leaves the available panes leaves the history", { "show a", "show b", "show c", "remove b" },
            "a:root, *c:root", "1 0" },
        { "a subpane and back to the pane's root page, then forward to the subpane again",
            { "show a", "subpane a s.ext scene", "back", "forward" }, "a:root, *s.ext(scene in a)", "1 0" },
        { "a follow-up row is recorded under the row and reopened by it", { "follow", "show b", "back" },
            "*com.kelvane.FollowUpSettings.f:root, b:root", "0 1" },
    };
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        makeCenter();
        for (const char* name : { "a", "b", "c", "d", "f", "s.ext" })
            offer(name);
        for (const char* name : { "legacy1", "legacy2" })
            offer(name, false);
        sidebar.rows = { { followUpRow, nullptr, false, QStringLiteral("f") } };
        sidebar.selected.reset();
        sidebar.onSelect = [this](const tessary::HistorySidebar::Row& row) {
            center->selectBundle(row.followUpDirectLoadID, nullptr);
        };
        makeHistory();

        run(sequence.steps);
        EXPECT_EQ(entries(), sequence.entries);
        EXPECT_EQ(flags(), sequence.flags);
        EXPECT_FALSE(history->targetItem()) << "still loading " << history->targetItem()->description().toStdString();
    }
}

TEST_F(HistoryTest, AStepOpensItsEntryAndTheButtonsFollowOnceItIsShown)
{
    auto a = offer("a");
    offer("b");
    makeHistory();
    show("a");
    a->report({ "root", "x" });
    show("b");
    a->hold = true;

    history->goBack();
    drain();
    // Loading: the pane is asked for the entry's page, as a step of the history; the buttons keep
    // their state until it is shown.
    ASSERT_EQ(a->instantiations.size(), 2);
    const auto& arguments = a->instantiations.last();
    ASSERT_TRUE(arguments && arguments->navigationToken && arguments->navigationToken->navigationPath);
    EXPECT_EQ(arguments->navigationToken->navigationPath->components(), QStringList({ "root", "x" }));
    EXPECT_TRUE(arguments->historyEvent);
    EXPECT_EQ(flags(), "1 0");
    EXPECT_TRUE(history->targetItem());
    EXPECT_EQ(fakes.analytics.reports.last().second, "a");

    a->finishLoading();
    drain();
    EXPECT_EQ(flags(), "1 1");
    EXPECT_FALSE(history->targetItem());
    EXPECT_EQ(entries(), "a:root, *a:root/x, b:root");

    // Back to the root page of the pane shown: the pushed page closes at once, the buttons change at
    // once, and nothing waits.
    history->goBack();
    EXPECT_EQ(flags(), "0 1");
    EXPECT_FALSE(history->targetItem());
    EXPECT_EQ(a->subpaneCloses, 1);
    EXPECT_FALSE(a->hasPushedContent().get());
    drain();
    EXPECT_EQ(entries(), "*a:root, a:root/x, b:root");
}

TEST_F(HistoryTest, LoadingEndsSoThatVisitsAreRecordedAgain)
{
    struct Case {
        const char* name;
        std::function<void(Pane&)> whileLoading;
    };
    const Case cases[] = {
        { "the pane cannot be selected (it waits for a sign-in)", [](Pane&) {} },
        { "another pane is shown", [](Pane&) {} },
        { "the time limit passes",
            [this](Pane& a) {
                clock.advance(std::chrono::seconds(10));
                EXPECT_FALSE(history->targetItem());
                a.finishLoading();
                drain();
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeCenter();
        auto a = offer("a");
        offer("b");
        offer("c");
        makeHistory();
        show("a");
        show("b");
        const bool refused = QString(c.name).startsWith("the pane cannot be selected");
        a->needsSignIn = refused;
        a->hold = !refused;

        back();
        EXPECT_EQ(history->targetItem() != nullptr, !refused);
        c.whileLoading(*a);
        show("c");
        EXPECT_FALSE(history->targetItem());
        EXPECT_EQ(entries(), "a:root, *c:root");
    }
}

TEST_F(HistoryTest, AStepTakenBeforeTheHistoryHearsOfTheShownPaneLandsOnItsEntry)
{
    // a, then b with its page x, then c; c's extension reports hosting and its root page before its
    // instantiation comes back, so the news that c is shown reaches the history last. Back is pressed
    // before it does.
    offer("a");
    auto b = offer("b");
    auto c = offer("c");
    makeHistory();
    show("a");
    show("b");
    b->report({ "root", "x" });
    c->hold = true;
    show("c");
    tessary::paneCenter().bundleDidBeginHosting(c);
    c->report({ "root" });
    c->endInstantiation();
    c->hold = false;
    lodrin::dispatch::drainMainQueue(1);
    ASSERT_EQ(center->currentBundleFinal().get(), c);
    ASSERT_EQ(entries(), "a:root, b:root, b:root/x, *c:root");

    back();
    EXPECT_EQ(entries(), "a:root, b:root, *b:root/x, c:root");
    EXPECT_FALSE(history->targetItem());
    EXPECT_EQ(center->currentBundleFinal().get(), b);
    back();
    EXPECT_EQ(entries(), "a:root, *b:root, b:root/x, c:root");
    EXPECT_EQ(flags(), "1 1");
    forward();
    forward();
    EXPECT_EQ(entries(), "a:root, b:root, b:root/x, *c:root");
    EXPECT_EQ(center->currentBundleFinal().get(), c);
}

TEST_F(HistoryTest, AStepPassesOverAnEntryWhosePaneIsGone)
{
    auto a = offer("a");
    auto b = offer("b");
    offer("c");
    makeHistory();
    show("a");
    show("b");
    show("c");

    // b is taken away; the step comes before the history hears of the new list.
    center->updateSidebar(tessary::SettingsBundleRef(b));
    history->goBack();
    EXPECT_EQ(history->currentIndex(), 0);
    EXPECT_EQ(history->targetItem(), history->history().first());
    drain();
    EXPECT_EQ(entries(), "*a:root, c:root");
    EXPECT_EQ(flags(), "0 1");
    EXPECT_TRUE(log.contains("History drops an entry that can no longer be opened: b: "));
}

TEST_F(HistoryTest, RemovalsDropRepeatsAndRecoverFromTheCurrentEntry)
{
    auto a = offer("a");
    offer("k");
    offer("b");
    makeHistory();
    auto& services = tessary::historyServices();

    // A, K, B with B current: removing K's entries keeps B current at index 1.
    show("a");
    show("k");
    show("b");
    services.removeNavigationPathsFromHistory("k", std::nullopt, {});
    EXPECT_EQ(entries(), "a:root, k:root, *b:root") << "an empty list of paths names no entry";
    history->removeNavigationPathsFromHistory("k", std::nullopt, std::nullopt);
    EXPECT_EQ(entries(), "a:root, *b:root");
    EXPECT_EQ(flags(), "1 0");

    // Removing a page between two equal ones of the same pane drops the later as a repeat.
    a->report({ "root", "x" });
    a->report({ "root", "y" });
    a->report({ "root", "x" });
    ASSERT_EQ(entries(), "a:root, b:root, a:root/x, a:root/y, *a:root/x");
    EXPECT_EQ(services.navigationPaths("a", std::nullopt).size(), 4);
    services.removeNavigationPathsFromHistory(
        "a", std::nullopt, { lodrin::extensions::SettingsNavigationPath({ "root", "y" }) });
    EXPECT_EQ(entries(), "a:root, b:root, *a:root/x");

    // The current entry is the first and goes: the history starts again at index 0.
    history->jumpBack(history->history().first());
    drain();
    log.clear();
    history->removeNavigationPathsFromHistory("a", std::nullopt, std::nullopt);
    EXPECT_EQ(entries(), "*b:root");
    EXPECT_EQ(flags(), "0 0");
    EXPECT_TRUE(log.contains("a decreasing currentIndex below 0! Dumping history and starting over for recovery."));
    EXPECT_TRUE(log.contains("Current index: 0, index diff: 1"));
    EXPECT_TRUE(log.contains("History: [a: "));
    EXPECT_TRUE(log.contains("Paths to remove: nil"));
}

TEST_F(HistoryTest, TheListIsBounded)
{
    for (const char* name : { "a", "b", "c", "d", "e" })
        offer(name);
    HistoryManager::Options options;
    options.maximumEntries = 3;
    makeHistory(options);
    for (const char* name : { "a", "b", "c", "d", "e" })
        show(name);
    EXPECT_EQ(entries(), "c:root, d:root, *e:root");
    back();
    back();
    EXPECT_EQ(entries(), "*c:root, d:root, e:root");
    EXPECT_EQ(flags(), "0 1");
}
