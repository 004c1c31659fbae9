// The sidebar view model over a real pane center: sections from the layout, panes placed as the center
// offers them, the start from the cache, selection both ways, the search text and its results, the
// View-menu entries and the scroll-bar setting.
#include "SidebarFixture.h"

#include "tessary/panes/SettingsBundleTestAccess.h"
#include "tessary/sidebar/model/SidebarItemModel.h"
#include "tessary/sidebar/views/SidebarListView.h"
#include "tessary/sidebar/views/SidebarView.h"

#include "lodrin/core/notify/Notify.h"
#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/prefs/Preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTest>

using namespace sidebartest;
using namespace tessary;
using namespace std::chrono_literals;

namespace {

const QString kGeneral = "com.kelvane.pravell.GeneralSettings";
const QString kDateTime = "com.kelvane.Date-Time-Settings.extension";

class SidebarViewModelTest : public SidebarTest {
protected:
    SidebarViewModelTest()
    {
        setLayout({ QVariantMap { { "ordered_content", QVariantList { "com.a", "com.host", "com.b" } } },
            QVariantMap { { "sortable_content", QVariantList { "com.s2", "com.s1" } } },
            QVariantMap { { "ordered_content", QVariantList { kGeneral } } }, QVariantMap { { "catch_all", true } } });
    }

    // The panes of the layout, one more for the catch-all section, and two personalities of com.host.
    void offerAll()
    {
        host = extensionPane("com.host");
        panes = { pane("com.a", "Alpha"), pane("com.b", "Bravo"), pane("com.s1", "Mike"), pane("com.s2", "Zulu"),
            pane(kGeneral, "General"), pane("com.extra", "Extra"), personality(host, "u1", "Anna"),
            personality(host, "u2", "Ben") };
        offer(panes);
    }

    SettingsBundleRef offered(const QString& id) const
    {
        for (const auto& p : panes) {
            if (p->identifier == id) return p;
        }
        return nullptr;
    }

    // "id=label" of every shown row, section by section.
    QStringList labels() const
    {
        QStringList out;
        for (const auto& section : model->shownList()) {
            QStringList rows;
            for (const auto& row : section->content()) {
                if (row->isAvailable()) rows.append(row->id + "=" + row->label());
            }
            if (!rows.isEmpty()) out.append(rows.join(", "));
        }
        return out;
    }

    void writeGlobalPreference(const QString& key, const QVariant& value)
    {
        const QString path = root.real("~/Library/Preferences/.GlobalPreferences.plist");
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(lodrin::plist::writeXml(value.isValid() ? QVariantMap { { key, value } } : QVariantMap()));
    }

    std::shared_ptr<PPExtensionBundle> host;
    QList<SettingsBundleRef> panes;
};

} // namespace

TEST_F(SidebarViewModelTest, PanesTakeTheirPlacesAsTheCenterOffersThemAndLetGoWhenTheyLeave)
{
    makeModel();
    EXPECT_EQ(model->sidebarList().size(), 4);
    EXPECT_TRUE(shown().isEmpty()) << "no cache: nothing to show yet";
    EXPECT_TRUE(model->searchStringIsEmpty()) << "no text has been typed";
    drain();
    EXPECT_FALSE(analytics.events.contains("searchTextDidChange:"));
    advance(SidebarViewModel::searchDebounce);
    EXPECT_TRUE(analytics.events.contains("searchTextDidChange:")) << "the empty text settles 300 ms after the start";

    offerAll();
    EXPECT_EQ(shown(),
        (QList<QStringList> { { "com.a", "com.host*u1", "com.host*u2", "com.b" }, { "com.s1", "com.s2" }, { kGeneral },
            { "com.extra" } }));
    EXPECT_EQ(row("com.host*u1")->label(), "Anna");

    SettingsBundleTestAccess::setIconLabel(*offered("com.a"), "Alpha 2");
    EXPECT_EQ(row("com.a")->label(), "Alpha 2");

    // A pane that leaves keeps its row, which is no longer shown; back, it is shown again.
    center->setPane(offered("com.b"), false);
    drain();
    EXPECT_EQ(shown().first(), QStringList({ "com.a", "com.host*u1", "com.host*u2" }));
    EXPECT_EQ(model->sidebarList().first()->content().size(), 5);
    center->setPane(offered("com.b"), true);
    drain();
    EXPECT_EQ(shown().first(), QStringList({ "com.a", "com.host*u1", "com.host*u2", "com.b" }));
    EXPECT_EQ(model->sidebarList().first()->content().size(), 5);
}

TEST_F(SidebarViewModelTest, AStartFromTheCacheShowsTheSameRowsBeforeAnyPaneIsOffered)
{
    makeModel();
    offerAll();
    const QStringList first = labels();
    // Start-up is complete: the rows go to the cache.
    center->setSidebarReady(true);
    dropModel();

    makeModel();
    EXPECT_EQ(labels(), first);
    EXPECT_TRUE(model->startedFromCurrentCache());
    // The panes attach to the rows the cache made: no row is added twice.
    offerAll();
    EXPECT_EQ(labels(), first);
    for (const auto& section : model->sidebarList()) {
        for (const auto& r : section->content())
            EXPECT_TRUE(!r->isAvailable() || r->bundle()) << r->id.toStdString();
    }
    // Another bundle installed since: the rows still come from the cache, but it no longer describes the
    // installed panes.
    center->setSidebarReady(true);
    dropModel();
    addExtension("com.new");
    makeModel();
    EXPECT_EQ(labels(), first);
    EXPECT_FALSE(model->startedFromCurrentCache());
}

TEST_F(SidebarViewModelTest, ChoosingARowAsksTheCenterAndARefusedChoiceIsUndone)
{
    makeModel();
    offerAll();
    model->selectFromSidebar(QString("com.b"), NavigationMethods::sidebar);
    EXPECT_EQ(model->selectedBundleID(), "com.b");
    EXPECT_EQ(center->selectedBundleID(), "com.b");
    drain();
    EXPECT_TRUE(analytics.reports.contains({ NavigationMethods::sidebar, QString("com.b") }));

    // The center does not take the request (the pane needs a signed-in account): the selection goes
    // back in a later turn.
    offer({ extensionPane("com.signin", { { "requiresKelvaneIDSignIn", true } }) });
    model->selectFromSidebar(QString("com.signin"), NavigationMethods::sidebar);
    EXPECT_EQ(model->selectedBundleID(), "com.signin");
    drain();
    EXPECT_EQ(model->selectedBundleID(), "com.b");

    // A choice of the selected row asks nothing more.
    ask("com.a");
    model->selectFromSidebar(QString("com.b"), NavigationMethods::sidebar);
    EXPECT_EQ(center->selectedBundleID(), "com.a");
}

TEST_F(SidebarViewModelTest, ARowOnlyCachedSoFarOpensItsPaneThroughTheCentersWaitingRequest)
{
    makeModel();
    offerAll();
    center->setSidebarReady(true);
    dropModel();
    makeModel();
    offer({ pane("com.b", "Bravo") });
    ASSERT_TRUE(ask("com.b"));
    const auto before = model->selectedBundleID();
    model->selectFromSidebar(QString("com.a"), NavigationMethods::sidebar);
    EXPECT_EQ(center->opened, QStringList { "x-kelvane.pravell:com.a" });
    EXPECT_EQ(center->selectedBundleID(), "com.b") << "the pane shown is not cleared";
    EXPECT_EQ(model->selectedBundleID(), "com.a");
    const auto waiting = testfakes::CenterStage(*center).waitingOpenURL();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->text, "x-kelvane.pravell:com.a");

    // Its pane was removed since the cache was written: when start-up ends without it, the selection
    // goes back, the log says why, and the row goes.
    const auto refusals = [&] { return messages().filter("Cannot open the row com.a").size(); };
    drain();
    EXPECT_EQ(model->selectedBundleID(), "com.a");
    center->setSidebarReady(true);
    drain();
    EXPECT_EQ(model->selectedBundleID(), before);
    EXPECT_EQ(refusals(), 1);
    EXPECT_FALSE(row("com.a")->isAvailable());
}

// A pane removed since the cache was written (an update of the system dropped it) keeps its cached row
// while start-up may still bring it. Once start-up is complete the row goes, and with it the selection
// when it was the selected initial pane's row: the list shown chooses no neighbour in its place. Should
// the pane come back, it takes its row again.
TEST_F(SidebarViewModelTest, OnceStartUpIsCompleteRowsOfPanesItNeverBroughtGo)
{
    const QString initial = makeCenter().initialBundleID();
    setLayout({ QVariantMap { { "ordered_content", QVariantList { initial, "com.a", "com.gone" } } },
        QVariantMap { { "catch_all", true } } });
    makeModel();
    offer({ pane(initial, "Initial"), pane("com.a", "Alpha"), pane("com.gone", "Gone"), pane("com.extra", "Extra") });
    discover();
    finishStartUp();
    dropModel();

    // Only com.a is installed now.
    addExtension("com.a");
    makeModel();
    SidebarView view(*model, *center);
    view.refresh();
    const auto listSelection = [&] {
        const QModelIndexList rows = view.list()->selectionModel()->selectedRows();
        return rows.isEmpty() ? QString() : rows.first().data(SidebarItemModel::IdentifierRole).toString();
    };
    const QList<QStringList> cached { { initial, "com.a", "com.gone" }, { "com.extra" } };
    ASSERT_EQ(shown(), cached);
    EXPECT_EQ(model->selectedBundleID(), initial);
    EXPECT_EQ(listSelection(), initial);
    discover();
    EXPECT_TRUE(row("com.a")->bundle());
    EXPECT_EQ(shown(), cached) << "start-up may still bring the others";

    finishStartUp();
    EXPECT_EQ(shown(), QList<QStringList>({ { "com.a" } }));
    EXPECT_FALSE(model->selectedBundleID());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            drain();
            return view.list()->model()->rowCount() == 1 && listSelection().isEmpty();
        },
        5000))
        << listSelection().toStdString();
    EXPECT_FALSE(model->selectedBundleID());
    EXPECT_NE(center->selectedBundleID(), "com.a");
    for (const QString& gone : { initial, QString("com.gone"), QString("com.extra") })
        EXPECT_FALSE(row(gone)->isAvailable()) << gone.toStdString();

    offer({ pane("com.gone", "Gone") });
    EXPECT_EQ(shown(), QList<QStringList>({ { "com.a", "com.gone" } }));
}

TEST_F(SidebarViewModelTest, FollowUpRowsRunTheirActionOrOpenThePaneTheyName)
{
    const QString followUp = "com.kelvane.FollowUpSettings.FollowUpSettingsExtension";
    setLayout({ QVariantMap { { "ordered_content", QVariantList { followUp, "com.b" } } } });
    // Both are actions; the second names a pane to open directly.
    followUps.singleActions = { "single", "direct" };
    followUps.loads.insert("direct", "com.b");
    makeModel();
    const auto host = extensionPane(followUp);
    const auto bravo = pane("com.b", "Bravo");
    offer({ personality(host, "single", "Single"), personality(host, "direct", "Direct"), bravo });
    QStringList actions;
    auto subscription = model->followUpActionUUID().sink([&](const QString& uuid) { actions.append(uuid); });

    const auto before = model->selectedBundleID();
    model->selectFromSidebar(followUp + "*single", NavigationMethods::sidebar);
    EXPECT_EQ(actions, QStringList { "single" });
    EXPECT_EQ(model->selectedBundleID(), before) << "a single action selects nothing";

    model->selectFromSidebar(followUp + "*direct", NavigationMethods::sidebar);
    EXPECT_EQ(model->selectedBundleID(), followUp + "*direct");
    EXPECT_EQ(center->selectedBundleID(), "com.b");
    // The pane it opened is shown: the follow-up row stays selected.
    show(bravo);
    EXPECT_EQ(model->selectedBundleID(), followUp + "*direct");
}

TEST_F(SidebarViewModelTest, TheSelectionFollowsThePaneTheCenterShows)
{
    // A page of the General pane, which discovery keeps among the center's embedded panes.
    addExtension(kDateTime);
    makeModel();
    discover();
    offerAll();
    const auto page = center->embeddedBundles().value(kDateTime);
    ASSERT_TRUE(page);
    QStringList scrolled;
    auto scrolls = model->scrollToPublisher().sink([&](const QString& id) { scrolled.append(id); });

    ask("com.b");
    show(offered("com.b"));
    EXPECT_EQ(model->selectedBundleID(), "com.b");
    // A page shown inside its container selects the container's row.
    ask(kDateTime);
    show(page);
    EXPECT_EQ(model->selectedBundleID(), kGeneral);
    // A pane the center was not asked for (a late load) moves nothing.
    show(offered("com.a"));
    EXPECT_EQ(model->selectedBundleID(), kGeneral);
    EXPECT_EQ(scrolled, QStringList({ "com.b", kGeneral }));
}

TEST_F(SidebarViewModelTest, UnderASearchTheSelectionFollowsThePaneShownAndItsRowIsSelectedWhenTheSearchGoes)
{
    addExtension(kDateTime);
    makeModel();
    discover();
    offerAll();
    const auto page = center->embeddedBundles().value(kDateTime);
    ASSERT_TRUE(page);
    type("al");
    search.answer({ { "com.a", "title", "Alpha" }, { "com.a", "alarm", "Alarms" }, { "com.s2", "bal", "Balance" },
        { kDateTime, "title", "Date & Time" } });
    awaitResults();
    ASSERT_EQ(sections(model->filteredSidebarList()),
        (QList<QStringList> { { "com.a", "com.a&alarm&Alarms" }, { "com.s2", "com.s2&bal&Balance" }, { kDateTime } }));

    // A result chosen stays selected while its pane shows.
    model->selectFromSidebar(QString("com.a&alarm&Alarms"), NavigationMethods::typingInSearchField);
    show(offered("com.a"));
    EXPECT_EQ(model->selectedBundleID(), "com.a&alarm&Alarms");

    QStringList scrolled;
    auto scrolls = model->scrollToPublisher().sink([&](const QString& id) { scrolled.append(id); });
    struct Case {
        QString pane;
        QString selected;
    };
    for (const Case& c : {
             // Among the results: its row there.
             Case { "com.s2", "com.s2" },
             // A page of a container pane, which the results show as itself.
             Case { kDateTime, kDateTime },
             // Left out of the results: its sidebar row, which the results do not show.
             Case { "com.b", "com.b" },
         }) {
        ask(c.pane);
        show(c.pane == kDateTime ? page : offered(c.pane));
        EXPECT_EQ(model->selectedBundleID(), c.selected) << c.pane.toStdString();
        EXPECT_EQ(scrolled.value(scrolled.size() - 1), c.selected) << c.pane.toStdString();
    }
    EXPECT_FALSE(findSidebarItem("com.b", false, model->shownList()));

    // The search goes: the shown pane's row is selected in the whole list.
    type("");
    EXPECT_EQ(model->selectedBundleID(), "com.b");

    // A page shown during a search that leaves it out: its container's row.
    type("al");
    search.answer({ { "com.a", "title", "Alpha" } });
    awaitResults();
    ask(kDateTime);
    show(page);
    EXPECT_EQ(model->selectedBundleID(), kGeneral);
    // The history moves the selection as soon as the pane is loaded.
    ask("com.s1", true);
    EXPECT_EQ(model->selectedBundleID(), "com.s1");
}

TEST_F(SidebarViewModelTest, SearchResultsAreShownForTheCurrentTextOnly)
{
    makeModel();
    offerAll();
    QStringList scrolled;
    auto scrolls = model->scrollToPublisher().sink([&](const QString& id) { scrolled.append(id); });

    type("al");
    ASSERT_EQ(search.searched.last(), "al");
    EXPECT_FALSE(model->searchStringIsEmpty());
    search.answer({ { "com.a", "title", "Alpha" }, { "com.a", "alarm", "Alarms" }, { "com.s2", "bal", "Balance" } });
    awaitResults();
    EXPECT_EQ(sections(model->filteredSidebarList()),
        (QList<QStringList> { { "com.a", "com.a&alarm&Alarms" }, { "com.s2", "com.s2&bal&Balance" } }));
    EXPECT_EQ(scrolled, QStringList { SidebarViewModel::scrollViewTop });
    EXPECT_TRUE(analytics.events.contains("updateSearchQuery:al"));

    // The text changed before the answer came: the answer is dropped.
    type("alp");
    model->setSearchString("alph");
    search.answer({ { "com.b", "x", "Alphabet" } });
    awaitResults();
    EXPECT_EQ(sections(model->filteredSidebarList()).size(), 2);
    EXPECT_EQ(messages().count("Search String has changed while filtering sidebar list, ignoring update."), 1);

    // An older query for the same text that answers late (the index did not stop it) is dropped too.
    advance(SidebarViewModel::searchDebounce);
    const int older = int(search.searched.size()) - 2;
    type("alp");
    ASSERT_EQ(search.searched.at(older), "alp");
    search.answer({ { "com.b", "x", "Alphabet" } }, older);
    awaitResults();
    EXPECT_EQ(sections(model->filteredSidebarList()).size(), 2);
    search.answer({ { "com.s1", "ph", "Phone" } });
    awaitResults();
    EXPECT_EQ(sections(model->filteredSidebarList()), (QList<QStringList> { { "com.s1", "com.s1&ph&Phone" } }));

    // Choosing a result selects its pane with the anchor, and records the click.
    model->selectFromSidebar(QString("com.s1&ph&Phone"), NavigationMethods::typingInSearchField);
    EXPECT_EQ(center->selectedBundleID(), "com.s1");
    EXPECT_EQ(model->selectedBundleID(), "com.s1&ph&Phone");
    drain();
    EXPECT_TRUE(analytics.events.contains("searchResultSelected:com.s1|Phone|1|ph"));

    // Clearing: the full sidebar again, the selection back on the pane's row, the query cancelled.
    const int cancels = search.cancels;
    type("");
    EXPECT_TRUE(model->searchStringIsEmpty());
    EXPECT_EQ(model->filteredSidebarList(), model->sidebarList());
    EXPECT_EQ(model->selectedBundleID(), "com.s1");
    EXPECT_GT(search.cancels, cancels);
}

TEST_F(SidebarViewModelTest, EachSettledSearchTellsWhatItFoundOnceAndBlanksAloneAreNoSearch)
{
    makeModel();
    offerAll();
    QStringList told;
    auto outcomes = model->searchOutcomes().sink([&](const SidebarViewModel::SearchOutcome& outcome) {
        told.append(QStringLiteral("%1=%2").arg(outcome.text).arg(outcome.rows));
    });
    search.answers = [](const QString& text) {
        if (!text.startsWith("al")) return QList<SXItem>();
        return QList<SXItem> { { "com.a", "title", "Alpha" }, { "com.a", "alarm", "Alarms" },
            { "com.s2", "bal", "Balance" } };
    };

    // Told when the results are shown; not again when the search shown runs again and finds as many
    // rows, nor for a text superseded before it settled.
    model->setSearchString("a");
    type("al");
    awaitResults();
    EXPECT_EQ(told, QStringList { "al=4" });
    model->searchIndexChanged();
    awaitResults();
    offer({ pane("com.late", "Late") });
    awaitResults();
    EXPECT_EQ(told, QStringList { "al=4" });
    // Run again with other rows found (the index filed more while the search was shown): told again.
    const auto answers = search.answers;
    search.answers = [answers](const QString& text) {
        return answers(text) << SXItem { "com.b", "title", "Bravo al" };
    };
    model->searchIndexChanged();
    awaitResults();
    search.answers = answers;
    type("zzq");
    awaitResults();
    type("al ");
    awaitResults();
    EXPECT_EQ(told, (QStringList { "al=4", "al=5", "zzq=0", "al =4" }));

    // Blanks alone: the full sidebar, no query, nothing told; analytics hear the search cleared.
    const qsizetype queries = search.searched.size();
    analytics.events.clear();
    type("   ");
    awaitResults();
    EXPECT_TRUE(model->searchStringIsEmpty());
    EXPECT_EQ(model->shownList(), model->sidebarList());
    EXPECT_FALSE(model->resultsText());
    EXPECT_EQ(search.searched.size(), queries);
    model->searchIndexChanged();
    EXPECT_EQ(search.searched.size(), queries);
    EXPECT_EQ(analytics.events, (QStringList { "searchTextDidChange:", "endSearchQuery:" }));
    EXPECT_EQ(told.size(), 4);
    EXPECT_EQ(model->searchString().get(), "   ");
}

TEST_F(SidebarViewModelTest, ANewerSearchSupersedesTheGroupingOfAnOlderOne)
{
    makeModel();
    offerAll();
    // Many hits, so that the worker may still be grouping them when the next text settles.
    QList<SXItem> many;
    for (int i = 0; i < 5000; ++i)
        many.append({ "com.a", QString("a%1").arg(i), QString("Alarm %1").arg(i) });
    type("al");
    search.answer(many);
    type("alp");
    search.answer({ { "com.s1", "ph", "Alphabet" } });
    awaitResults();
    EXPECT_EQ(sections(model->filteredSidebarList()), (QList<QStringList> { { "com.s1", "com.s1&ph&Alphabet" } }));
    EXPECT_EQ(messages().count("Search String has changed while filtering sidebar list, ignoring update."), 1);
    EXPECT_EQ(model->resultsText(), "alp");
}

TEST_F(SidebarViewModelTest, EachSearchRanksTheLabelsAsTheyAreThen)
{
    makeModel();
    offerAll();
    search.answers = [](const QString&) {
        return QList<SXItem> { { "com.a", "title", "Alpha" }, { "com.b", "title", "Bravo" } };
    };
    type("br");
    awaitResults();
    EXPECT_EQ(sections(model->filteredSidebarList()), (QList<QStringList> { { "com.b" }, { "com.a" } }));
    // A pane renamed between two keystrokes: the next search ranks its new label.
    SettingsBundleTestAccess::setIconLabel(*offered("com.b"), "Zulu Bright");
    drain();
    type("bri");
    awaitResults();
    EXPECT_EQ(sections(model->filteredSidebarList()), (QList<QStringList> { { "com.b" }, { "com.a" } }));
    type("alp");
    awaitResults();
    EXPECT_EQ(sections(model->filteredSidebarList()), (QList<QStringList> { { "com.a" }, { "com.b" } }));
}

TEST_F(SidebarViewModelTest, ASearchShownRunsAgainWhenTheIndexChanges)
{
    makeModel();
    offerAll();
    // Typed before the panes' items were filed: the index knows nothing of it yet.
    QList<SXItem> filed;
    search.answers = [&filed](const QString&) { return filed; };
    type("bri");
    awaitResults();
    EXPECT_TRUE(sections(model->filteredSidebarList()).isEmpty());
    filed = { { "com.b", "title", "Bravo" }, { "com.b", "bright", "Brightness" } };
    model->searchIndexChanged();
    awaitResults();
    EXPECT_EQ(sections(model->filteredSidebarList()), (QList<QStringList> { { "com.b", "com.b&bright&Brightness" } }));
    EXPECT_EQ(model->searchString().get(), "bri");
}

TEST_F(SidebarViewModelTest, AViewMenuChoiceDuringASearchOpensAPaneThatIsNotAmongTheResults)
{
    makeModel();
    offerAll();
    type("al");
    search.answer({ { "com.a", "alarm", "Alarms" } });
    awaitResults();
    model->clearSearchAndSelect(QString("com.b"));
    EXPECT_EQ(model->searchString().get(), "");
    EXPECT_EQ(center->opened, QStringList { "x-kelvane.pravell:com.b" });
    EXPECT_NE(model->selectedBundleID(), "com.b");
    drain();
    EXPECT_TRUE(analytics.reports.contains({ NavigationMethods::viewMenu, QString("com.b") }));
}

TEST_F(SidebarViewModelTest, ViewMenuEntriesNameEachPaneOnceByItsOwnTitle)
{
    setLayout({ QVariantMap { { "ordered_content", QVariantList { "com.hosting", "com.none", "com.b", "com.a" } } } });
    makeModel();
    EXPECT_TRUE(model->viewMenuItems().isEmpty());
    EXPECT_TRUE(dockMenu.updates.isEmpty()) << "an empty list is not handed on";

    // Discovery offers the two extensions and keeps the General pane's page among its embedded panes. The
    // host also lists a pane that has a row of its own, and one that is not installed.
    addExtension("com.hosting", { { "hosted_bundles", QStringList { kDateTime, "com.b", "com.elsewhere" } } });
    addExtension("com.none", { { "hosted_bundles", QStringList() } });
    addExtension(kDateTime);
    discover();
    const auto hosting = center->ppBundleMap().value("com.hosting");
    ASSERT_TRUE(hosting && center->embeddedBundles().contains(kDateTime));
    SettingsBundleTestAccess::setIconLabel(*center->embeddedBundles().value(kDateTime), "Date & Time");
    offer({ pane("com.b", "Bravo"), pane("com.a", "alpha") });
    // The dock menu takes the entries once start-up is complete.
    center->setSidebarReady(true);

    QStringList titles;
    QMultiHash<QString, QString> byId;
    for (const auto& item : model->viewMenuItems()) {
        titles.append(item.title());
        byId.insert(item.id, item.title());
    }
    const QStringList ids = byId.keys();
    EXPECT_EQ(QSet<QString>(ids.cbegin(), ids.cend()),
        (QSet<QString> { "com.hosting", kDateTime, "com.none", "com.b", "com.a" }))
        << "every row with a pane and the page its host embeds, nothing for what the center does not embed";
    EXPECT_EQ(ids.size(), 5) << "each pane once";
    EXPECT_EQ(byId.value("com.hosting"), hosting->iconLabel().get());
    EXPECT_EQ(byId.value(kDateTime), "Date & Time") << "a page the center embeds is titled by its pane";
    EXPECT_EQ(byId.value("com.b"), "Bravo") << "a hosted pane with a row of its own keeps its own name";
    EXPECT_EQ(byId.value("com.a"), "alpha");
    for (qsizetype i = 1; i < titles.size(); ++i)
        EXPECT_LE(compareLabels(titles[i - 1], titles[i]), 0) << titles.join(", ").toStdString();
    ASSERT_FALSE(dockMenu.updates.isEmpty());
    EXPECT_EQ(dockMenu.updates.last(), model->viewMenuItems());
}

TEST_F(SidebarViewModelTest, AStreamOfPaneChangesReachesTheDockMenuInAFewRebuildsWithoutAnyoneAsking)
{
    setLayout({ QVariantMap { { "ordered_content", QVariantList { "com.a", "com.b", "com.c" } } } });
    makeModel();
    center->setSidebarReady(true);
    // Panes arriving one after the other, as extensions answer their availability after start-up.
    offer({ pane("com.a", "alpha") });
    offer({ pane("com.b", "bravo") });
    offer({ pane("com.c", "charlie") });
    EXPECT_LE(dockMenu.updates.size(), 1);
    advance(std::chrono::seconds(1));
    ASSERT_FALSE(dockMenu.updates.isEmpty()) << "the View menu follows the changes by itself";
    QStringList ids;
    for (const auto& item : dockMenu.updates.last())
        ids.append(item.id);
    EXPECT_EQ(ids, QStringList({ "com.a", "com.b", "com.c" }));
    const qsizetype rebuilds = dockMenu.updates.size();
    advance(std::chrono::seconds(1));
    EXPECT_EQ(dockMenu.updates.size(), rebuilds) << "nothing left to rebuild";
}

TEST_F(SidebarViewModelTest, TheScrollBarSettingIsReadAtStartAndWhenItChanges)
{
    writeGlobalPreference("KelvaneShowScrollBars", "Always");
    lodrin::prefs::Domain::clearCache();
    makeModel();
    EXPECT_TRUE(model->alwaysShowScrollBars());
    for (const QVariant& value : { QVariant("always"), QVariant(1), QVariant(), QVariant("Always") }) {
        writeGlobalPreference("KelvaneShowScrollBars", value);
        lodrin::notify::DistributedCenter::shared().post("KelvaneShowScrollBarsSettingChanged");
        const bool expected = value == QVariant("Always");
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->alwaysShowScrollBars() == expected; }, 5000))
            << value.toString().toStdString();
    }
}
