// The application's index entries, its one-write-at-a-time writer and the sidebar's query, on an index
// database in a temporary folder.
#include "support/SearchFixtures.h"

#include "tessary/search/SXIndexer.h"
#include "tessary/search/UpdateGate.h"

#include "TempDir.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/search/IndexDatabase.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace searchtest;
using lodrin::extensions::SettingsSearchItem;
using lodrin::search::FoundItem;
using lodrin::search::LocalizedString;
using tessary::PaneSearchEntry;
using tessary::SXIndexer;
using tessary::SXItem;

namespace {

using namespace std::chrono_literals;

// Turns settings items into index entries, writes them to a database under a temporary root and
// queries them back, checking the results, the captured log and the recorded signposts. Tests of
// the two conversions, settings item to index entry and found item to sidebar item, open no
// database. Tests that write call make() first, submit their changes, then call settle(), because
// writes finish later and an earlier search could miss them. Pane titles and the application
// bundle path are static state of the indexer, so the fixture restores them between tests and the
// order of entries within a test matters.
SettingsSearchItem searchItem(const LocalizedString& titles, const std::optional<QString>& anchor,
    const QList<LocalizedString>& keywords = { { { "en", "" } } })
{
    // The constructor needs one title, so it gets the first language in key order; the loop then
    // sets that one again along with the rest. The map must hold at least one title, as first()
    // and firstKey() have no value to give for an empty one.
    SettingsSearchItem item(titles.first(), titles.firstKey(), anchor, {});
    for (auto it = titles.cbegin(); it != titles.cend(); ++it)
        item.setTitle(it.value(), it.key());
    // The position in the list is the number of the keyword entry, and each entry can hold several
    // languages. An empty list sets no keywords at all, unlike the default, which has one entry
    // with an empty English text.
    for (int i = 0; i < keywords.size(); ++i) {
        for (auto it = keywords[i].cbegin(); it != keywords[i].cend(); ++it)
            item.setKeyword(it.value(), i, it.key());
    }
    return item;
}

// Keeps the order in which the messages were captured, which the tests of write order depend on.
QStringList messages(const lodrin::log::LogCapture& log)
{
    QStringList out;
    for (const auto& entry : log.entries())
        out << QString::fromStdString(entry.message);
    return out;
}

class SXIndexerTest : public ::testing::Test {
protected:
    // A previous test in the same process may have left pane titles behind, and these would give
    // descriptions to entries that are expected to have none.
    SXIndexerTest() { SXIndexer::resetLocalizedPaneTitles(); }
    ~SXIndexerTest() override
    {
        // The indexer goes first, so that the static state is reset with no indexer of this test
        // alive.
        indexer.reset();
        SXIndexer::resetLocalizedPaneTitles();
        // One test points the path at a bundle of its own; later tests need the usual one again.
        SXIndexer::setApplicationBundlePath("/System/Applications/Tessary.app/");
    }

    // Replaces the indexer of an earlier call, so a reference returned before is no longer valid.
    // The path is given by the test that needs a database which cannot be opened.
    SXIndexer& make(const QString& databasePath = QString())
    {
        SXIndexer::Options options;
        options.database = lodrin::search::IndexDatabase::open(
            databasePath.isEmpty() ? root.home() + "/index.sqlite" : databasePath);
        indexer = std::make_unique<SXIndexer>(options);
        return *indexer;
    }

    // Runs a search and waits for its handler.
    std::optional<QList<SXItem>> search(const QString& text)
    {
        // Shared with the handler, because the handler may still run after the wait has timed out
        // and this function has returned.
        auto result = std::make_shared<Waiter<QList<SXItem>>>();
        indexer->search(text, [result](const QList<SXItem>& items) { result->set(items); });
        // No value means that no answer came in ten seconds, which callers tell apart from an
        // answer with an empty list.
        return result->wait(10s);
    }

    // Waits until every write submitted so far has reached the index.
    void settle()
    {
        Waiter<bool> done;
        // An empty change takes its turn behind the writes already submitted, so its completion
        // shows that they are over. It reports completion after failed writes too.
        indexer->applyChanges({}, [&](const auto&) { done.set(true); });
        ASSERT_TRUE(done.wait());
    }

    // Members are destroyed in reverse order: the indexer before the log capture and the folder
    // that holds its database.
    testsupport::TempRoot root;
    lodrin::log::LogCapture log;
    std::unique_ptr<SXIndexer> indexer;
};

} // namespace

TEST_F(SXIndexerTest, TitleEntriesRememberTheirPaneForTheAnchorEntriesAfterThem)
{
    const QString pane = "org.example.display";
    // A pane's title entry: anchored at the pane, domain from the identifier, no description.
    const auto title = SXIndexer::searchableItem(
        searchItem({ { "de", "Monitore" }, { "en", "Displays" } }, pane), pane + "*title", std::nullopt, false);
    ASSERT_TRUE(title);
    // Without a given domain, the star of the identifier becomes a dot:
    // "org.example.display*title" gives "org.example.display.title".
    EXPECT_EQ(title->domainIdentifier, pane + ".title");
    EXPECT_EQ(title->attributes.thumbnailBundleIdentifier, pane);
    EXPECT_FALSE(title->attributes.contentDescription);
    EXPECT_EQ(title->attributes.contentType, SXIndexer::contentType);
    EXPECT_EQ(title->attributes.contentTypeTree.last(), SXIndexer::contentType);
    EXPECT_EQ(title->expirationDate, lodrin::search::distantFuture());
    // Building the title entry has the side effect of storing its titles under the pane's
    // identifier. The anchor entry below gets its description from there, so the title entry has
    // to be built first.
    EXPECT_EQ(SXIndexer::localizedPaneTitles(pane), (LocalizedString { { "de", "Monitore" }, { "en", "Displays" } }));

    // An anchor entry of that pane is described by the pane's titles; only the first keyword entry
    // is written.
    const auto anchor = SXIndexer::searchableItem(
        searchItem({ { "en", "Brightness" } }, "Brightness", { { { "en", "light" } }, { { "en", "ignored" } } }),
        pane + "*Brightness", QString("custom.domain"), false);
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->domainIdentifier, "custom.domain");
    EXPECT_EQ(anchor->attributes.contentDescription, (LocalizedString { { "de", "Monitore" }, { "en", "Displays" } }));
    // Two keyword entries went in, "light" and "ignored", and a single attribute comes out.
    ASSERT_EQ(anchor->attributes.customAttributes.size(), 1);
    EXPECT_EQ(anchor->attributes.customAttributes.first().key.name(), SXIndexer::keywordsAttributeName);
    EXPECT_EQ(anchor->attributes.customAttributes.first().value, (LocalizedString { { "en", "light" } }));

    // A pane whose titles are unknown: no description. Without keywords: no keyword attribute, and
    // the log names the entry privately.
    const auto bare = SXIndexer::searchableItem(
        searchItem({ { "en", "Other" } }, "x", {}), "org.example.other*x", std::nullopt, false);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->attributes.contentDescription);
    EXPECT_TRUE(bare->attributes.customAttributes.isEmpty());
    EXPECT_EQ(bare->domainIdentifier, "org.example.other.x");
    bool logged = false;
    for (const auto& entry : log.entries()) {
        // Searching backwards from position 0 can match at the very start only, so this is a test
        // for a prefix.
        if (entry.message.rfind("Error: keywords are empty ", 0) != 0) continue;
        logged = true;
        EXPECT_EQ(entry.format, "%{public}s%{private}s");
        // Arguments count from zero, so this is the one printed by the private part of the format.
        EXPECT_EQ(std::get<std::string>(entry.args.at(1)), "org.example.other*x nil");
    }
    // Without this the loop would also pass when no such message was logged.
    EXPECT_TRUE(logged);

    // An embedded title entry is a title entry whatever its anchor.
    ASSERT_TRUE(SXIndexer::searchableItem(
        searchItem({ { "en", "Sound" } }, "Main"), "org.example.sound*Main*0", std::nullopt, true));
    // The identifier ends in "*Main*0", not "*title", so it is the last argument, true, that gets
    // the titles stored.
    EXPECT_EQ(SXIndexer::localizedPaneTitles("org.example.sound"), (LocalizedString { { "en", "Sound" } }));
}

TEST_F(SXIndexerTest, PanesInsideTheGeneralPaneAreDescribedThroughIt)
{
    const QString dateTime = "com.kelvane.Date-Time-Settings.extension";
    EXPECT_TRUE(SXIndexer::isGeneralPane(dateTime));
    // The General pane is not inside itself, so its own entries are not described through it.
    EXPECT_FALSE(SXIndexer::isGeneralPane(SXIndexer::generalPaneIdentifier));
    // French is included on purpose: the General titles written below have no French, so it has to
    // be missing from the combined description.
    ASSERT_TRUE(SXIndexer::searchableItem(
        searchItem({ { "de", "Datum & Uhrzeit" }, { "en", "Date & Time" }, { "fr", "Date" } }, dateTime),
        dateTime + "*title", std::nullopt, false));

    // Without the application bundle: no description, nothing remembered, and the next entry tries again.
    SXIndexer::setApplicationBundlePath("/System/Applications/Missing.app/");
    const auto withoutBundle = SXIndexer::searchableItem(
        searchItem({ { "en", "24-hour time" } }, "Clock24"), dateTime + "*Clock24", std::nullopt, false);
    ASSERT_TRUE(withoutBundle);
    EXPECT_FALSE(withoutBundle->attributes.contentDescription);
    EXPECT_TRUE(log.contains("Can't find Tessary app bundle!"));
    // The failed attempt leaves no value rather than an empty map, so it cannot pass for known
    // titles.
    EXPECT_FALSE(SXIndexer::localizedPaneTitles(SXIndexer::generalPaneIdentifier));

    // These files go into the bundle that was just reported missing. The path is not set again, so
    // the next entry succeeds only if the failure was not remembered.
    root.writeFile("/System/Applications/Missing.app/Resources/en.lproj/Localizable.strings",
        "<plist version=\"1.0\"><dict><key>GENERAL</key><string>General</string></dict></plist>");
    root.writeFile("/System/Applications/Missing.app/Resources/de.lproj/Localizable.strings",
        "<plist version=\"1.0\"><dict><key>GENERAL</key><string>Allgemein</string></dict></plist>");
    const auto withBundle = SXIndexer::searchableItem(
        searchItem({ { "en", "24-hour time" } }, "Clock24"), dateTime + "*Clock24", std::nullopt, false);
    ASSERT_TRUE(withBundle);
    // Localizations the General titles lack are left out.
    EXPECT_EQ(withBundle->attributes.contentDescription,
        (LocalizedString { { "de", "Allgemein \u2192 Datum & Uhrzeit" }, { "en", "General \u2192 Date & Time" } }));
}

TEST_F(SXIndexerTest, WritesRunOneAtATimeInTheOrderSubmitted)
{
    make();
    indexer->addSearchableItems(QList<PaneSearchEntry> {
        { searchItem({ { "en", "Quiet Hours" } }, "org.example.quiet"), "org.example.quiet*title", "legacy", false },
        { searchItem({ { "en", "Brevanto" } }, "org.example.brev"), "org.example.brev*title", "legacy", false } });
    indexer->removeSearchableItems(QString("first.domain"));
    indexer->removeSearchableItems(QString("second.domain"));
    settle();
    // Keeps the start and end lines of the writes. A removal logs its domain when it starts and
    // "Done for" it at the end; had two writes overlapped, "second.domain" could come before "Done
    // for first.domain". The first plain "Done" belongs to the added entries, the last to the
    // empty change from settle().
    const QStringList order = messages(log).filter(QRegularExpression("^(\\tDone|first.domain|second.domain)"));
    EXPECT_EQ(order,
        (QStringList { "\tDone", "first.domain", "\tDone for first.domain", "second.domain", "\tDone for second.domain",
            "\tDone" }));
    // Item descriptions carry anchors: private.
    for (const auto& entry : log.entries()) {
        if (entry.message.find("org.example.quiet*title") != std::string::npos) {
            EXPECT_EQ(entry.format, "%{public}s%{private}s");
        }
    }

    const auto found = search("qu");
    ASSERT_TRUE(found);
    // The stored identifier "org.example.quiet*title" comes back split at the star into pane and
    // anchor.
    EXPECT_EQ(*found, (QList<SXItem> { { "org.example.quiet", "title", "Quiet Hours", {}, {} } }));
    indexer->removeSearchableItems(QStringList { "org.example.quiet*title" });
    settle();
    EXPECT_EQ(search("qu"), QList<SXItem>());
    // Both entries share the domain "legacy", so this shows that removal by identifier leaves the
    // rest of the domain alone.
    EXPECT_EQ(search("brev")->size(), 1);
}

TEST_F(SXIndexerTest, AFailedWriteLetsTheNextOneGo)
{
    // A plain file stands where the database path needs a folder, so the database cannot be
    // opened.
    QFile blocker(root.home() + "/blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    make(root.home() + "/blocker/index.sqlite");
    indexer->removeSearchableItems(QString("one"));
    indexer->removeSearchableItems(QString("two"));
    settle();
    const QStringList all = messages(log);
    EXPECT_TRUE(all.contains("\tDone for one"));
    EXPECT_TRUE(all.contains("\tDone for two"));
    // At least two, since the empty change from settle() may report the same error.
    EXPECT_GE(all.filter("search index unavailable").size(), 2);

    // A failed query still reports: the handler gets nothing, the interval ends with the error.
    const auto found = search("any");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->isEmpty());
    bool ended = false;
    for (const auto& signpost : log.signposts()) {
        // The last "Search" interval to end decides the result.
        if (signpost.kind == lodrin::log::SignpostKind::End && signpost.name == "Search")
            ended = signpost.message.rfind("Search query end search index unavailable", 0) == 0;
    }
    EXPECT_TRUE(ended);
}

TEST(UpdateGate, AWriteThatOutlivesTheLimitLetsTheNextGoAndItsLateEndChangesNothing)
{
    // Time moves only when the test advances it, so the limit is tested to the millisecond without
    // real waiting.
    lodrin::dispatch::ManualClock clock;
    lodrin::log::LogCapture log;
    tessary::UpdateGate gate(1000ms);
    const quint64 first = gate.acquire();
    // Zero stands for "not acquired yet", which works because the gate hands out tokens other than
    // zero.
    std::atomic<quint64> second = 0;
    lodrin::dispatch::SerialQueue worker("gate test");
    // Acquiring blocks while the gate is held, so it runs on a worker; this thread has to stay
    // free to move the clock.
    worker.async([&] { second = gate.acquire(); });
    // The clock may move only once the worker sleeps on it. Advanced earlier, the time would pass
    // before the wait began, and the limit would then be reached later than expected.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.sleeperCount() == 1; }, 5000));
    // One millisecond short of the limit of 1000, the second caller must still be waiting.
    clock.advance(999ms);
    EXPECT_EQ(second.load(), 0u);
    clock.advance(1ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.load() != 0; }, 5000));
    EXPECT_TRUE(log.contains("The previous index write did not finish in time"));

    // The first write ends late: the second still holds the gate, so a third waits for it.
    gate.release(first);
    EXPECT_TRUE(log.contains("An index write finished after its time limit"));
    std::atomic<quint64> third = 0;
    worker.async([&] { third = gate.acquire(); });
    // A third caller asleep on the clock shows that the late release, carrying the first token,
    // did not open the gate.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.sleeperCount() == 1; }, 5000));
    EXPECT_EQ(third.load(), 0u);
    gate.release(second);
    // The clock has not moved since, so it is the release with the current token that lets the
    // third in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return third.load() != 0; }, 5000));
    gate.release(third);
}

TEST_F(SXIndexerTest, TheQueryFindsWordStartsOfTitlesAndKeywords)
{
    make();
    const QString pane = "org.example.network";
    // Covers three shapes of identifier: pane and title, pane with anchor and number, and pane
    // with a personality and title. In each the text after the first star, up to the next one,
    // comes back as the anchor.
    indexer->addSearchableItems(
        QList<PaneSearchEntry> { { searchItem({ { "en", "Network" } }, pane), pane + "*title", "d", false },
            { searchItem({ { "de", "Firewall" }, { "en", "Firewall" } }, "Firewall", { { { "en", "block ports" } } }),
                pane + "*Firewall*0", "d", false },
            { searchItem({ { "en", "Family member" } }, pane + "*uuid-1"), pane + "*uuid-1*title", "d", false } });
    settle();
    // Case does not matter, and "PORTS" finds the second word of "block ports". The quote and
    // backslash around "fire" must neither break the query nor prevent the match.
    const struct {
        const char* typed;
        QList<SXItem> found;
    } cases[] = {
        { "net", { { pane, "title", "Network", {}, {} } } },
        { "PORTS", { { pane, "Firewall", "Firewall", {}, {} } } }, // keywords
        { "\"fire\\", { { pane, "Firewall", "Firewall", {}, {} } } },
        { "mem", { { pane, "uuid-1", "Family member", {}, {} } } }, // a personality pane's title entry
        { "work", {} }, // inside a word
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(search(c.typed), c.found);
    }
    // "Looking for: " shows the typed text privately.
    bool logged = false;
    // The log holds the searches of all cases above, so the format is checked for each of them.
    for (const auto& entry : log.entries()) {
        if (entry.message.rfind("Looking for: ", 0) != 0) continue;
        logged = true;
        EXPECT_EQ(entry.format, "%{public}s%{private}s");
    }
    EXPECT_TRUE(logged);
}

TEST(SXItem, TakesThePaneAndTheAnchorFromTheIdentifierOrTheURL)
{
    // Every item gets thumbnail values, so the empty ones expected for identifiers with a star
    // show that they are dropped there; an item identified by its URL keeps them.
    auto found = [](QString id, std::optional<QString> title, std::optional<QUrl> url = {}) {
        FoundItem item;
        item.uniqueIdentifier = id;
        item.title = title;
        item.url = url;
        item.thumbnailBundleIdentifier = "bundle";
        item.thumbnailContentType = "type";
        return item;
    };
    // An identifier with a star needs a title but may have an empty pane or an empty anchor:
    // "pane**x" gives the anchor "", which differs from having none. Without a star the URL takes
    // the place of the pane, and without either there is no item.
    const struct {
        FoundItem item;
        std::optional<SXItem> expected;
    } cases[] = {
        { found("pane*title", "Pane"), SXItem { "pane", "title", "Pane", {}, {} } },
        { found("host*uuid*title", "Member"), SXItem { "host", "uuid", "Member", {}, {} } },
        { found("*anchor", "T"), SXItem { "", "anchor", "T", {}, {} } },
        { found("pane**x", "T"), SXItem { "pane", "", "T", {}, {} } },
        { found("pane*anchor", std::nullopt), std::nullopt },
        { found("plain", "Web", QUrl("https://example.org/a")),
            SXItem { "https://example.org/a", std::nullopt, "Web", "bundle", "type" } },
        { found("plain", "No URL"), std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SXItem::from(c.item), c.expected) << c.item.uniqueIdentifier.toStdString();
    EXPECT_EQ(SXItem({ "p", "a", "T", {}, {} }).description(), "SXItem: p anchor:Optional(\"a\") title:'T'");
    EXPECT_EQ(SXItem({ "p", {}, "T", {}, {} }).description(), "SXItem: p anchor:nil title:'T'");
}

TEST_F(SXIndexerTest, ASupersededOrCancelledQueryNeverAnswersAndEndsItsInterval)
{
    make();
    QList<PaneSearchEntry> entries;
    // The numbers run from 0 to 1999, so the word start "1" matches 1 + 10 + 100 + 1000 = 1111
    // titles, and "1999" matches one.
    for (int i = 0; i < 2000; ++i) {
        const QString pane = QString("org.example.pane%1").arg(i);
        entries << PaneSearchEntry { searchItem({ { "en", QString("Setting %1").arg(i) } }, "a"), pane + "*a", "d",
            false };
    }
    indexer->addSearchableItems(entries);
    settle();

    // Holds the index's reader thread until released, so that the searches below queue behind it.
    auto holdReader = [&] {
        // Shared, because the query's handler and the returned function both use them after this
        // function has returned.
        auto release = std::make_shared<Waiter<bool>>();
        auto holding = std::make_shared<Waiter<bool>>();
        lodrin::search::SearchQuery hold;
        hold.text = "setting";
        hold.matchAttributes = { "title" };
        // With batches of one, the first match is delivered straight away and its handler blocks
        // the reader. Later batches find the release already set and pass through.
        hold.batchSize = 1;
        auto handle = indexer->searchableIndex().startQuery(hold,
            [release, holding](const QList<FoundItem>&) {
                holding->set(true);
                release->wait();
            },
            {});
        // Returns only when the reader is known to be blocked; otherwise a search could be
        // answered before it is superseded.
        EXPECT_TRUE(holding->wait());
        // The release has to come before the cancel: cancelling waits for the batch being
        // delivered, and that batch waits for the release.
        return [release, handle] {
            release->set(true);
            handle.cancel(); // waits for the batch being delivered, then stops the query
        };
    };

    // Two searches in a row: only the second one answers.
    std::atomic<int> firstAnswers = 0;
    {
        auto release = holdReader();
        indexer->search("set", [&](const QList<SXItem>&) { ++firstAnswers; });
        auto second = std::make_shared<Waiter<QList<SXItem>>>();
        indexer->search("setting 1", [second](const QList<SXItem>& items) { second->set(items); });
        // Runs on its own thread because the cancel inside may block, while this thread goes on to
        // wait for the answer. The copied function keeps what it needs alive.
        std::thread([release] { release(); }).detach();
        const auto answer = second->wait(10s);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->size(), 1111); // 1, 10-19, 100-199, 1000-1999
    }
    // Cancelled, and an empty text, which answers at once on this thread.
    {
        auto release = holdReader();
        indexer->search("set", [&](const QList<SXItem>&) { ++firstAnswers; });
        indexer->cancelSearchQuery();
        bool answeredAtOnce = false;
        // Capturing a local by reference works here because the handler runs before search()
        // returns.
        indexer->search("", [&](const QList<SXItem>& items) { answeredAtOnce = items.isEmpty(); });
        EXPECT_TRUE(answeredAtOnce);
        indexer->cancelSearchQuery(); // nothing runs: only its log entry
        std::thread([release] { release(); }).detach();
    }
    const auto after = search("setting 1999");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->size(), 1);
    // Checked after a later search has been answered, which gives the two dropped searches time to
    // answer wrongly.
    EXPECT_EQ(firstAnswers.load(), 0);

    // Every interval begun has ended, the superseded and cancelled ones saying so.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Polled, since an interval may end on another thread after the handler has run.
            int begun = 0, ended = 0;
            for (const auto& s : log.signposts()) {
                if (s.name != "Search") continue;
                begun += s.kind == lodrin::log::SignpostKind::Begin;
                ended += s.kind == lodrin::log::SignpostKind::End;
            }
            // The four are "set", "setting 1", "set" again and "setting 1999". The empty text
            // begins no interval, and the holding queries go straight to the index without one.
            return begun == 4 && ended == 4;
        },
        5000));
    int cancelled = 0;
    for (const auto& s : log.signposts())
        cancelled += s.message == "Search query cancelled.";
    // One for the "set" that "setting 1" superseded, one for the "set" cancelled by hand.
    EXPECT_EQ(cancelled, 2);
}
