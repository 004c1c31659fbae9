/*
 * Checks how the list of visited panes is read from the preferences, extended, kept at its limit
 * and ranked into suggestions. The list runs from the newest visit to the oldest and keeps
 * repeats, since their number decides the ranking. Most cases store a version and a list in a
 * fixture of their own and only then make the model, because the model starts from what is stored.
 * Visits are added directly, except in the last test, where they arrive through analytics.
 */
#include "tessary/search/suggestions/SearchSuggestionsModel.h"

#include "AnalyticsHarness.h"

#include "lodrin/core/notify/Notify.h"
#include "lodrin/core/prefs/Preferences.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <QVariantMap>

using tessary::SearchSuggestionsModel;

namespace {

const QString domainName = "com.kelvane.pravell";

// Each call of make gives a model that starts from the stored values, so a second call stands for
// the next start of the program. The models call back into the fixture for the selected pane, so
// the fixture has to outlive them.
struct ModelFixture {
    std::unique_ptr<SearchSuggestionsModel> make()
    {
        SearchSuggestionsModel::Options options;
        options.selectedBundleID = [this] { return selected; };
        options.analytics = harness.analytics.get();
        options.domain = domainName;
        return std::make_unique<SearchSuggestionsModel>(options);
    }
    lodrin::prefs::Domain domain() const { return lodrin::prefs::Domain(domainName); }
    // Writes both values unchecked, so a case can store a wrong type. An empty QVariant stands for
    // a value that is not there.
    void store(const QVariant& version, const QVariant& panes) const
    {
        auto d = domain();
        d.setValue(SearchSuggestionsModel::recentPanesVersionKey, version);
        d.setValue(SearchSuggestionsModel::recentPanesKey, panes);
    }

    testsupport::TempRoot temp;
    testsupport::AnalyticsHarness harness;
    std::optional<QString> selected;
};

// Walks round the cycle until count entries are reached: a cycle of a, b, c with count 5 gives a,
// b, c, a, b. The cycle must not be empty, since its size is the divisor.
QStringList repeated(std::initializer_list<QString> cycle, int count)
{
    QStringList result;
    const QStringList panes(cycle);
    for (int i = 0; i < count; ++i)
        result.append(panes[i % panes.size()]);
    return result;
}

} // namespace

TEST(SearchSuggestionsModel, ReadsOnlyAStoredListOfVersionOne)
{
    const QStringList stored { "a.pane", "b.pane" };
    // The version has to be a number equal to 1, so 1.0 passes and the string "1" does not. A list
    // with one wrong element is refused whole: "a.pane" beside the number 3 is not rescued. An
    // empty list is valid and stays empty instead of giving way to the defaults.
    const struct {
        const char* name;
        QVariant version;
        QVariant panes;
        QStringList expected;
    } cases[] = {
        { "nothing stored", {}, {}, SearchSuggestionsModel::defaultRecentPanes() },
        { "version 1", 1, stored, stored },
        { "version 1 as a whole real", 1.0, stored, stored },
        { "version 2", 2, stored, SearchSuggestionsModel::defaultRecentPanes() },
        { "a version that is no number", "1", stored, SearchSuggestionsModel::defaultRecentPanes() },
        { "an empty list", 1, QStringList {}, {} },
        { "a dictionary", 1, QVariantMap { { "a", "b" } }, SearchSuggestionsModel::defaultRecentPanes() },
        { "a list holding a number", 1, QVariantList { "a.pane", 3 }, SearchSuggestionsModel::defaultRecentPanes() },
        { "no list", 1, {}, SearchSuggestionsModel::defaultRecentPanes() },
        { "a list longer than fifty: its newest fifty", 1, repeated({ "a.pane", "b.pane", "c.pane" }, 5000),
            repeated({ "a.pane", "b.pane", "c.pane" }, 50) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture f;
        f.store(c.version, c.panes);
        auto model = f.make();
        EXPECT_EQ(model->recentPanes().get(), c.expected);
        // Loading writes nothing.
        EXPECT_EQ(f.domain().value(SearchSuggestionsModel::recentPanesVersionKey), c.version);
    }
}

TEST(SearchSuggestionsModel, RecordsPaneVisitsNewestFirstAndStoresThem)
{
    ModelFixture f;
    auto model = f.make();
    // None of these is recorded. In the third it is not the "&" form as such that rules it out,
    // since "com.kelvane.A&wifi&Wi-Fi" is accepted below.
    for (const QString& ignored : { QString(), QString("com.kelvane.pravell.GeneralSettings"),
             QString("com.kelvane.Family-Settings.extension&members&Members"), QString("https://example.com/x") }) {
        model->addVisitedPane(ignored);
    }
    EXPECT_EQ(model->recentPanes().get(), SearchSuggestionsModel::defaultRecentPanes());
    // Ignored visits do not store the list either, so the key is still unset.
    EXPECT_FALSE(f.domain().value(SearchSuggestionsModel::recentPanesKey).isValid());

    // Only the pane's ID is kept: the part from the first "&" or "?" on goes, and so does the
    // scheme before the colon. That leaves com.kelvane.A and com.kelvane.B.
    model->addVisitedPane("com.kelvane.A&wifi&Wi-Fi");
    model->addVisitedPane("x-kelvane.pravell:com.kelvane.B?anchor");
    // Repeated visits are not merged; C takes three places.
    for (int i = 0; i < 3; ++i)
        model->addVisitedPane("com.kelvane.C");
    QStringList expected { "com.kelvane.C", "com.kelvane.C", "com.kelvane.C", "com.kelvane.B", "com.kelvane.A" };
    expected += SearchSuggestionsModel::defaultRecentPanes();
    EXPECT_EQ(model->recentPanes().get(), expected);

    // The next start reads the stored list back.
    EXPECT_EQ(f.domain().value(SearchSuggestionsModel::recentPanesVersionKey).toInt(), 1);
    EXPECT_EQ(f.make()->recentPanes().get(), expected);
}

TEST(SearchSuggestionsModel, KeepsFiftyVisitsAndSparesRarePanesWhileFewDominate)
{
    QStringList alternating; // B, A, B, ..., B (49 entries), then C
    // Even positions get B, odd ones A, which makes 25 B and 24 A. With C at the end the list is
    // full at 50.
    for (int i = 0; i < 49; ++i)
        alternating.append(i % 2 == 0 ? "B" : "A");
    alternating.append("C");
    // The new A would make 51 entries. The B at index 48 goes, the oldest visit of the most
    // frequent pane, and C keeps its place at the end although it is the oldest entry of all.
    QStringList alternatingAfter { "A" };
    alternatingAfter += alternating.mid(0, 48);
    alternatingAfter.append("C");

    const QStringList varied = repeated({ "P1", "P2", "P3", "P4", "P5", "P6" }, 50);
    // The cycle ends with a B at index 48, and an A follows as the oldest entry. That gives 17 B,
    // 17 A and 16 C, so the oldest visit belongs to a frequent pane and there is no rare one to
    // spare.
    const QStringList threePanes = repeated({ "B", "C", "A" }, 49) + QStringList { "A" };

    const struct {
        const char* name;
        QStringList stored;
        QString visit;
        QStringList expected;
    } cases[] = {
        { "five or more panes: the oldest visit goes", varied, "P1", QStringList { "P1" } + varied.mid(0, 49) },
        { "two panes dominate: one visit of the most frequent goes, the rare pane stays", alternating, "A",
            alternatingAfter },
        { "few panes, but the oldest pane is among them: the oldest visit goes", threePanes, "A",
            QStringList { "A" } + threePanes.mid(0, 49) },
        { "a longer stored list is cut to fifty", repeated({ "P1", "P2", "P3", "P4", "P5", "P6" }, 60), "P9",
            QStringList { "P9" } + repeated({ "P1", "P2", "P3", "P4", "P5", "P6" }, 49) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture f;
        f.store(1, c.stored);
        auto model = f.make();
        model->addVisitedPane(c.visit);
        // Every case begins with at least fifty stored visits, so one more has to push one out.
        EXPECT_EQ(model->recentPanes().get().size(), SearchSuggestionsModel::maximumRecentPanes);
        EXPECT_EQ(model->recentPanes().get(), c.expected);
    }
}

TEST(SearchSuggestionsModel, SuggestsTheMostFrequentThenTheMostRecentPanes)
{
    // In the second case C has three visits, B and A two each, and B comes before A because its
    // newest visit is at index 0. The selected pane and the blocklisted one are left out even
    // though they have the most visits. With seven panes visited once each, the newest five
    // remain.
    const struct {
        const char* name;
        QStringList stored;
        std::optional<QString> selected;
        QStringList expected;
    } cases[] = {
        { "the defaults in their order", SearchSuggestionsModel::defaultRecentPanes(), std::nullopt,
            SearchSuggestionsModel::defaultRecentPanes() },
        { "by count, ties by the newest visit", { "B", "A", "C", "A", "B", "C", "C" }, std::nullopt,
            { "C", "B", "A" } },
        { "the selected pane is left out", { "A", "B", "A", "C", "A" }, QString("A"), { "B", "C" } },
        { "at most five", { "A", "B", "C", "D", "E", "F", "G" }, std::nullopt, { "A", "B", "C", "D", "E" } },
        { "blocklisted panes are never suggested",
            { "com.kelvane.pravell.KelvaneIDSettings", "com.kelvane.pravell.KelvaneIDSettings", "A" }, std::nullopt,
            { "A" } },
        { "nothing to suggest", {}, std::nullopt, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture f;
        f.store(1, c.stored);
        f.selected = c.selected;
        EXPECT_EQ(f.make()->suggestedPanes(), c.expected);
    }
}

TEST(SearchSuggestionsModel, RecordsThePanesAnalyticsPublishes)
{
    ModelFixture f;
    // An empty stored list keeps the defaults out, so the result holds nothing but the published
    // panes.
    f.store(1, QStringList {});
    auto model = f.make();
    lodrin::dispatch::drainMainQueue(); // the model subscribes in a later turn

    auto& analytics = *f.harness.analytics;
    // A gets two content clicks but enters the list once, without its anchor. The click for B
    // arrives as a notification instead of a direct call.
    analytics.recordNavigation(tessary::NavigationMethods::sidebar, "com.kelvane.A&wifi&Wi-Fi");
    analytics.recordContentClick();
    analytics.recordContentClick();
    analytics.recordNavigation(tessary::NavigationMethods::sidebar, "com.kelvane.B");
    lodrin::notify::Center::defaultCenter().post("LDRemoteViewControllerServiceViewReceivedLeftMouseDownNotification");
    // The list is compared only after the harness has settled, since publishing may finish later
    // than the calls above.
    f.harness.settle();
    EXPECT_EQ(model->recentPanes().get(), (QStringList { "com.kelvane.B", "com.kelvane.A" }));
}
