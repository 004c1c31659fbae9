// The desktop's search on a private bus: GNOME Shell's and KRunner's interfaces over a test index,
// a two-letter prefix finding the panes, results described by their panes, and a picked result
// opening the pane (at its anchor) through the pane center.
#include "RecordingCenter.h"

#include "tessary/app/events/DesktopSearch.h"
#include "tessary/search/SXIndexer.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/search/IndexDatabase.h"

#include "BusCalls.h"
#include "PrivateBus.h"
#include "TempDir.h"
#include "Waiter.h"

#include <QDBusArgument>

#include <gtest/gtest.h>

using lodrin::extensions::SettingsSearchItem;
using tessary::DesktopSearch;
using tessary::SXIndexer;
using testsupport::callAndWait;
using Source = tessary::PPCenter::openURLSource;

namespace {

const QString kService = QStringLiteral("com.kelvane.pravell");
// A search identifier is the pane's identifier, a star, and then "title" or an anchor. The pane's
// own identifier may hold a star too, as in kPersonality, where the pane is
// com.kelvane.Family*uuid-1.
const QString kWifi = QStringLiteral("com.kelvane.Wifi*title");
const QString kWifiAnchor = QStringLiteral("com.kelvane.Wifi*Advanced Options");
const QString kPersonality = QStringLiteral("com.kelvane.Family*uuid-1*title");

// A pane that the center may offer.
class Pane : public tessary::SettingsBundle {
public:
    explicit Pane(const QString& identifier)
        : SettingsBundle(identifier, std::nullopt, false)
    {
    }
    bool canLoad() const override { return true; }
    void instantiate(const tessary::OpenBundleArgumentsRef&, std::function<void()> completion) override
    {
        // The completion may be empty, and calling an empty std::function throws.
        if (completion) completion();
    }
};

// SetUp fills an index and exports the search objects on one bus connection; the tests call them
// from a second one, as a desktop shell would. The search is not attached to the index and the
// center there: each test calls attach() itself, as queries wait until then. What a picked result
// opens is read back from the recording center.
class DesktopSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sidebar offers Wi-Fi and the personality pane; Displays has not come (yet).
        center.addPanes(
            { std::make_shared<Pane>("com.kelvane.Wifi"), std::make_shared<Pane>("com.kelvane.Family*uuid-1") });
        // The titles are static state of SXIndexer, shared by all tests in the process, so they
        // are reset before and after each test.
        SXIndexer::resetLocalizedPaneTitles();
        SXIndexer::Options options;
        options.database = lodrin::search::IndexDatabase::open(root.home() + "/index.sqlite");
        index = std::make_unique<SXIndexer>(options);
        // The anchor entry is written after its pane's title entry, which it takes its description from.
        QList<SXIndexer::SearchableItem> items;
        // The ASSERT inside leaves only this lambda, not SetUp.
        const auto add = [&](const QString& title, const QString& anchor, const QString& identifier, bool embedded) {
            const auto item = SXIndexer::searchableItem(
                SettingsSearchItem(title, "en", anchor, { "radio" }), identifier, std::nullopt, embedded);
            ASSERT_TRUE(item);
            items.append(*item);
        };
        add("Wi-Fi", "com.kelvane.Wifi", kWifi, false);
        add("Wireless Options", "Advanced Options", kWifiAnchor, false);
        add("Winnie", "uuid-1", kPersonality, true);
        // In the index, but its pane is not in the center, so searches leave it out until a test
        // adds the pane.
        add("Displays", "com.kelvane.Display", "com.kelvane.Display*title", false);
        index->addSearchableItems(items);
        // The write reports its end through a callback. Waiting for it makes sure that the tests
        // query a filled index.
        testsupport::Waiter<bool> written;
        index->applyChanges({}, [&](const auto&) { written.set(true); });
        ASSERT_TRUE(written.wait());

        server = bus.connect("application");
        client = bus.connect("shell");
        // A skip in SetUp keeps the test body from running, but TearDown still runs.
        if (!server.isConnected() || !client.isConnected()) GTEST_SKIP() << "dbus-daemon could not be started";
        // The objects are registered before the service name, so whoever sees the name can already
        // call them. SingleNode serves the given path alone, without the paths below it.
        for (const auto& [path, object] : search.objects())
            ASSERT_TRUE(server.registerVirtualObject(path, object, QDBusConnection::SingleNode));
        ASSERT_TRUE(server.registerService(kService));
    }
    void TearDown() override
    {
        // A QDBusConnection is a handle to a shared connection, so the objects are taken off it
        // explicitly while the search that provides them still lives.
        for (const auto& [path, object] : search.objects())
            server.unregisterObject(path);
        SXIndexer::resetLocalizedPaneTitles();
    }

    // Error replies are returned like any other, so callers check type() or errorName().
    QDBusMessage gnome(const QString& member, const QVariantList& arguments)
    {
        auto message = QDBusMessage::createMethodCall(
            kService, DesktopSearch::gnomeProviderPath, "org.gnome.Shell.SearchProvider2", member);
        message.setArguments(arguments);
        return callAndWait(client, message);
    }
    QDBusMessage runner(const QString& member, const QVariantList& arguments = {})
    {
        auto message = QDBusMessage::createMethodCall(kService, DesktopSearch::runnerPath, "org.kde.krunner1", member);
        message.setArguments(arguments);
        return callAndWait(client, message);
    }
    QStringList openedURLs()
    {
        // An opening may still be queued when the reply to the call has arrived, so the main queue
        // is run before the list is read. The list is not cleared here: a test that needs a fresh
        // one clears center.opened itself.
        lodrin::dispatch::drainMainQueue();
        QStringList urls;
        for (const OpenedURL& opened : center.opened) {
            EXPECT_EQ(opened.source, Source::coreOrvisk);
            urls << opened.url;
        }
        return urls;
    }

    // Members are destroyed in reverse order: the connections before the bus, the search before
    // the center and the index it is attached to, and the folder with the database last.
    testsupport::TempRoot root;
    std::unique_ptr<SXIndexer> index;
    RecordingCenter center;
    DesktopSearch search;
    testsupport::PrivateBus bus;
    QDBusConnection server { QString() };
    QDBusConnection client { QString() };
};

} // namespace

TEST_F(DesktopSearchTest, GnomeShellFindsPanesByATwoLetterPrefixAndOpensThePickedOne)
{
    search.attach(*index, center);
    // "wi" begins Wi-Fi, Winnie and Wireless Options. The last was added before Winnie, yet comes
    // after it, since it is a place inside a pane.
    const QDBusMessage found = gnome("GetInitialResultSet", { QStringList { "wi" } });
    ASSERT_EQ(found.type(), QDBusMessage::ReplyMessage) << found.errorMessage().toStdString();
    const QStringList results = found.arguments().value(0).toStringList();
    // Panes first, then places inside panes.
    EXPECT_EQ(results, QStringList({ kWifi, kPersonality, kWifiAnchor }));

    // The unknown identifier is left out without an error, and the other two come back in the
    // order asked for.
    const QDBusMessage metas = gnome("GetResultMetas", { QStringList { kWifiAnchor, "unknown*x", kWifi } });
    QList<QVariantMap> described;
    metas.arguments().value(0).value<QDBusArgument>() >> described;
    ASSERT_EQ(described.size(), 2);
    EXPECT_EQ(described[0].value("id"), kWifiAnchor);
    EXPECT_EQ(described[0].value("name"), "Wireless Options");
    // A place is described by the title of its pane; a pane itself has no description, as checked
    // below.
    EXPECT_EQ(described[0].value("description"), "Wi-Fi");
    EXPECT_EQ(described[0].value("gicon"), DesktopSearch::iconName);
    EXPECT_EQ(described[1].value("name"), "Wi-Fi");
    EXPECT_FALSE(described[1].contains("description"));

    // More words narrow the results: all of the words begin one another's words.
    const QDBusMessage narrower = gnome("GetSubsearchResultSet", { results, QStringList { "wi", "fi" } });
    // Only "Wi-Fi" has a word for each term. Winnie and Wireless Options match "wi" but have
    // nothing that begins with "fi".
    EXPECT_EQ(narrower.arguments().value(0).toStringList(), QStringList { kWifi });

    // The timestamp has to be unsigned: Qt sends a plain 0 as a signed integer, which is another
    // D-Bus type.
    EXPECT_EQ(gnome("ActivateResult", { kWifiAnchor, QStringList { "wi" }, 0u }).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(gnome("ActivateResult", { kPersonality, QStringList { "wi" }, 0u }).type(), QDBusMessage::ReplyMessage);
    // The ending "*title" is dropped, while an anchor follows a question mark. Both parts are
    // percent-encoded: the space becomes %20, and the star inside the personality pane's
    // identifier %2A.
    EXPECT_EQ(openedURLs(),
        QStringList({ "x-kelvane.pravell:com.kelvane.Wifi?Advanced%20Options",
            "x-kelvane.pravell:com.kelvane.Family%2Auuid-1" }));

    // Only results handed out can be opened.
    center.opened.clear();
    // Well formed, but no search has returned it. openedURLs() below runs the main queue, so an
    // opening that came late would be seen too.
    const QDBusMessage made = gnome("ActivateResult", { "com.kelvane.Other*title", QStringList(), 0u });
    EXPECT_EQ(made.errorName(), lodrin::events::busError::invalidArgs);
    EXPECT_TRUE(openedURLs().isEmpty());

    EXPECT_EQ(gnome("LaunchSearch", { QStringList { "wi" }, 0u }).type(), QDBusMessage::ReplyMessage);
    // The list was not cleared, so this also shows that the two activations above asked for no
    // window this way.
    EXPECT_EQ(center.windowRequests, QList<bool> { true });
}

TEST_F(DesktopSearchTest, KRunnerMatchesAndRunsTheDefaultAction)
{
    search.attach(*index, center);
    const QDBusMessage matched = runner("Match", { "wi" });
    ASSERT_EQ(matched.type(), QDBusMessage::ReplyMessage) << matched.errorMessage().toStdString();
    // It must be const: on a non-const QDBusArgument, beginStructure() is the overload for
    // writing, not for reading.
    const QDBusArgument list = matched.arguments().value(0).value<QDBusArgument>();
    QStringList ids;
    QList<double> relevances;
    list.beginArray();
    while (!list.atEnd()) {
        QString id, text, icon;
        int type = 0;
        double relevance = 0;
        QVariantMap properties;
        list.beginStructure();
        // The fields have to be read in exactly the order and with the types in which they are
        // sent.
        list >> id >> text >> icon >> type >> relevance >> properties;
        list.endStructure();
        ids << id;
        relevances << relevance;
        EXPECT_EQ(type, 30);
        EXPECT_EQ(icon, DesktopSearch::iconName);
        if (id == kWifiAnchor) {
            EXPECT_EQ(text, "Wireless Options");
            EXPECT_EQ(properties.value("subtext"), "Wi-Fi");
        }
    }
    list.endArray();
    EXPECT_EQ(ids, QStringList({ kWifi, kPersonality, kWifiAnchor }));
    // Read from the back, the relevances must not fall, so from the front they must not rise;
    // equal neighbours pass.
    EXPECT_TRUE(std::is_sorted(relevances.rbegin(), relevances.rend()));

    // The match itself is good, so it is the action that is refused. The single URL expected below
    // shows that this call opened nothing.
    EXPECT_EQ(runner("Run", { kWifi, "other-action" }).errorName(), lodrin::events::busError::invalidArgs);
    EXPECT_EQ(runner("Run", { kWifi, "" }).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(openedURLs(), QStringList { "x-kelvane.pravell:com.kelvane.Wifi" });
    EXPECT_EQ(runner("Actions").signature(), "a(sss)");

    // After the session ends its results are forgotten.
    EXPECT_EQ(runner("Teardown").type(), QDBusMessage::ReplyMessage);
    // The same call succeeded before Teardown.
    EXPECT_EQ(runner("Run", { kWifi, "" }).errorName(), lodrin::events::busError::invalidArgs);
}

TEST_F(DesktopSearchTest, QueriesWaitUntilTheIndexIsThere)
{
    // attach() has not been called yet. The call is asynchronous because a blocking one would wait
    // for a reply that comes only after attach().
    auto message = QDBusMessage::createMethodCall(kService, DesktopSearch::runnerPath, "org.kde.krunner1", "Match");
    message << QStringLiteral("dis");
    QDBusPendingCall pending = client.asyncCall(message);
    // A later call on the same connection that the bus library answers itself: the query has arrived
    // and waits.
    const QDBusMessage introspection = callAndWait(client,
        QDBusMessage::createMethodCall(
            kService, DesktopSearch::runnerPath, "org.freedesktop.DBus.Introspectable", "Introspect"));
    EXPECT_TRUE(introspection.arguments().value(0).toString().contains("org.kde.krunner1"));
    // The query is held back, neither refused nor answered with an empty list.
    EXPECT_FALSE(pending.isFinished());
    search.attach(*index, center);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pending.isFinished(); }, 10000));
    // Only the type is checked: "dis" matches Displays, whose pane is not offered here.
    EXPECT_EQ(pending.reply().type(), QDBusMessage::ReplyMessage);
}

// Entries of a pane that the sidebar does not offer would open nothing: they are left out, as in the
// sidebar's own search - a pane that has not said yet whether it is available (one that only some
// computers have, asked late in a start), and one that stopped being available.
TEST_F(DesktopSearchTest, ResultsOfPanesTheSidebarDoesNotOfferAreLeftOut)
{
    search.attach(*index, center);
    const auto found = [&](const QString& text) {
        return gnome("GetInitialResultSet", { QStringList { text } }).arguments().value(0).toStringList();
    };
    EXPECT_TRUE(found("di").isEmpty());
    const auto display = std::make_shared<Pane>("com.kelvane.Display");
    center.addPanes({ display });
    // Nothing was written to the index in between, so the filter works at query time on what the
    // center offers now.
    EXPECT_EQ(found("di"), QStringList { "com.kelvane.Display*title" });

    // The pane stays in the center but is no longer available, which hides its entry again and
    // leaves those of the other panes alone.
    center.setPane(display, false);
    EXPECT_TRUE(found("di").isEmpty());
    EXPECT_EQ(found("wi"), QStringList({ kWifi, kPersonality, kWifiAnchor }));
}
