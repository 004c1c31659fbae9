/*
 * Checks what the analytics actor sends for navigation, searches, content clicks, window resizes
 * and script events. Most timing rules are written as scripts: lists of Step functions that
 * runScripts plays on a fresh harness, after which a render function turns the recorded events
 * into short lines to compare. Tests that need payload fields, log entries or a publisher drive
 * the harness directly. The last test builds the actor without the harness, so that its output
 * goes to the local stores.
 */
#include "AnalyticsHarness.h"

#include "lodrin/core/log/Log.h"
#include "lodrin/core/notify/Notify.h"
#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/diagnostics/DiagnosticsSettings.h"
#include "lodrin/diagnostics/EventStore.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QRegularExpression>
#include <QUuid>

#include <functional>
#include <vector>

using tessary::Analytics;
using tessary::NavigationMethods;
using testsupport::AnalyticsHarness;

namespace {

using Step = std::function<void(AnalyticsHarness&)>;

// These identifiers carry the maker's prefix "com.kelvane.", so navigation events name them in
// full; "org.example.Pane" in the tests below lacks it and is sent as a token unless third-party
// names are allowed.
const QString A = "com.kelvane.A-Settings.extension";
const QString B = "com.kelvane.B-Settings.extension";
const QString C = "com.kelvane.C-Settings.extension";
// The actor treats this pane as the initial one: reported first it sends nothing, reported after
// another pane it is sent like the rest.
const QString appearance = "com.kelvane.Appearance-Settings.extension";

// The step captures copies because it runs after this function has returned. It neither settles
// nor moves the clock, so two nav steps in a row happen at the same clock time.
Step nav(NavigationMethods method, const QString& id)
{
    return [=](AnalyticsHarness& h) { h.analytics->recordNavigation(method, id); };
}
Step navNone()
{
    return [](AnalyticsHarness& h) { h.analytics->recordNavigation(NavigationMethods::sidebar, std::nullopt); };
}
Step wait(double seconds)
{
    return [=](AnalyticsHarness& h) { h.advance(seconds); };
}
Step text(const QString& t)
{
    return [=](AnalyticsHarness& h) { h.analytics->searchTextDidChange(t); };
}
Step query(const QString& t)
{
    return [=](AnalyticsHarness& h) { h.analytics->updateSearchQuery(t); };
}
Step endQuery()
{
    return [](AnalyticsHarness& h) { h.analytics->endSearchQuery(); };
}
// The pane and anchor are joined by a colon in the record: click(A, "Wi-Fi", 0, "wifi") is
// rendered as A + ":wifi/Wi-Fi/0".
Step click(const QString& pane, const QString& label, qint64 index, const QString& anchor)
{
    return [=](AnalyticsHarness& h) { h.analytics->searchResultSelected(pane, label, index, anchor); };
}
// Uses the overload that takes a URL, whose text is recorded whole as the key instead of a pane
// and anchor joined by a colon.
Step clickURL(const QString& url, const QString& label, qint64 index)
{
    return [=](AnalyticsHarness& h) { h.analytics->searchResultSelected(QUrl(url), label, index); };
}
Step flush()
{
    // Settles at once, so that what the flush sends comes before the effects of later steps.
    return [](AnalyticsHarness& h) {
        h.analytics->flushAll({});
        h.settle();
    };
}
Step legacyWidth(bool on)
{
    // Changes the harness field that the actor's option reads, so it has to come before the report
    // it should affect.
    return [=](AnalyticsHarness& h) { h.legacyWidth = on; };
}
Step allowThirdParty()
{
    return [](AnalyticsHarness& h) { h.thirdPartyAllowed = true; };
}

// Navigation and abandonment events, one line each.
QStringList rendered(const AnalyticsHarness& h)
{
    QStringList lines;
    // Events of other names are skipped. Struggle events in particular also come from these
    // scripts, for example at a flush after a navigation, and have their own tests.
    for (const auto& [name, payload] : h.sender.events()) {
        if (name == tessary::AnalyticsEvents::navigation) {
            QString line = "navigation " + payload.value("navigationMethod").toString() + " "
                + payload.value("bundleID").toString();
            // The width is a suffix only where the payload has it, so an expected line without a
            // suffix also checks that the key is absent, as for the maker's own panes.
            if (payload.contains("usesLegacyWidth"))
                line += payload.value("usesLegacyWidth").toBool() ? " legacy" : " not-legacy";
            lines.append(line);
        } else if (name == tessary::AnalyticsEvents::searchAbandonment) {
            lines.append("abandoned " + payload.value("state").toString());
        }
    }
    return lines;
}
Step expectSoFar(const QStringList& expected)
{
    // Place this after a wait step: that settles the harness, so an empty list means that nothing
    // was sent by then and not that work is still queued.
    return [=](AnalyticsHarness& h) { EXPECT_EQ(rendered(h), expected) << "before the end of the script"; };
}

// Search-term records as "term: key/title/index, ...".
QStringList renderedRecords(const AnalyticsHarness& h)
{
    QStringList lines;
    for (const auto& record : h.stream.records()) {
        QStringList clicked;
        // The clicks keep the order of the array, so the expected line also checks the order in
        // which results were opened.
        for (const auto& value : record.value("searchResultsClickedOn").toArray()) {
            const auto result = value.toObject();
            clicked.append(result.value("bundleIDWithAnchor").toString() + "/"
                + result.value("searchResultTitle").toString() + "/"
                + QString::number(result.value("index").toInteger()));
        }
        lines.append(record.value("searchTerm").toString() + ": " + clicked.join(", "));
    }
    return lines;
}

// One script: the name shown on failure, the steps in order, and the lines expected at the end.
struct ScriptCase {
    const char* name;
    std::vector<Step> steps;
    QStringList expected;
};

// Runs each script on a fresh actor and compares what it sent, as `render` shows it.
template <size_t N> void runScripts(const ScriptCase (&cases)[N], QStringList (*render)(const AnalyticsHarness&))
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness per case keeps the last reported pane, open sessions and timers of one
        // script out of the next.
        AnalyticsHarness h;
        for (const auto& step : c.steps)
            step(h);
        // A script may end in a step that does not settle, such as endQuery, whose record would
        // otherwise be missing from the comparison.
        h.settle();
        EXPECT_EQ(render(h), c.expected);
    }
}

} // namespace

TEST(Analytics, EventIdentifiersNamePanes)
{
    // For each reported string, the name used in events and the pane it stands for. Both end at
    // the first "?" or "&". They differ in two ways: "com.kelvane.Host*1234" loses its "*1234" in
    // the event but not in the pane, while the "*usage" of the Battery pane stays in both; and a
    // settings URL keeps its scheme in the event, while the pane is the bare identifier with
    // percent escapes decoded. A web address is no pane and gives an empty string.
    const struct {
        QString reported;
        QString event;
        QString pane;
    } cases[] = {
        { A, A, A },
        { A + "&wifi&Wi-Fi", A, A },
        { "com.kelvane.Host*1234", "com.kelvane.Host", "com.kelvane.Host*1234" },
        { "com.kelvane.Battery-Settings.extension*usage?x", "com.kelvane.Battery-Settings.extension*usage",
            "com.kelvane.Battery-Settings.extension*usage" },
        { "com.kelvane.Dactrin-Settings.extension*a&b", "com.kelvane.Dactrin-Settings.extension*a",
            "com.kelvane.Dactrin-Settings.extension*a" },
        { A + "?anchor*x", A, A },
        { "x-kelvane.pravell:" + B + "?wifi", "x-kelvane.pravell:" + B, B },
        { "X-KELVANE.PRAVELL:///" + B + "&a", "X-KELVANE.PRAVELL:///" + B, B },
        { "x-kelvane.pravell:com.kelvane.Sp%20ace", "x-kelvane.pravell:com.kelvane.Sp%20ace", "com.kelvane.Sp ace" },
        { "https://example.com/x", "https://example.com/x", "" },
        { "", "", "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Analytics::analyticsBundleID(c.reported), c.event) << c.reported.toStdString();
        EXPECT_EQ(Analytics::paneIdentifier(c.reported), c.pane) << c.reported.toStdString();
    }
}

TEST(Analytics, RawValuesRoundTrip)
{
    // Counts through the enumerators by number, which takes them to be contiguous from 0 with
    // history as the last; one added after history would not be checked.
    for (int i = 0; i <= int(NavigationMethods::history); ++i) {
        const auto method = NavigationMethods(i);
        EXPECT_EQ(tessary::navigationMethodFromRawValue(tessary::rawValue(method)), method);
    }
    EXPECT_EQ(tessary::rawValue(NavigationMethods::sidebar), "Side Bar");
    // Raw values are matched by exact case: "side bar" is refused here, and "timeout" below, as
    // the state is spelled "timeOut".
    EXPECT_EQ(tessary::navigationMethodFromRawValue("side bar"), std::nullopt);
    EXPECT_EQ(tessary::searchAbandonmentStateFromRawValue("appQuit"), tessary::SearchAbandonmentState::appQuit);
    EXPECT_EQ(tessary::searchAbandonmentStateFromRawValue("timeout"), std::nullopt);
}

TEST(Analytics, ReportsNavigationAndSearchSessions)
{
    using M = NavigationMethods;
    // Two timers are at work. A navigation report waits 2.5 s and a newer one replaces it: with A
    // at 0 s, B at 1 s and C at 2 s, nothing is sent at 4.4 s and C goes out at 4.5 s. A search
    // session is abandoned 120 s after its last change: "w" at 0 s and "wi" at 100 s leave it open
    // at 200 s and end it at 220 s.
    const ScriptCase cases[] = {
        { "the initial pane reported first sends nothing", { nav(M::sidebar, appearance), wait(3) }, {} },
        { "of three reports within 2.5 s only the last is sent, 2.5 s after it",
            { nav(M::sidebar, A), wait(1), nav(M::sidebar, B), wait(1), nav(M::history, C), wait(2.4), expectSoFar({}),
                wait(0.1) },
            { "navigation History " + C } },
        { "the same pane twice is sent once", { nav(M::sidebar, A), wait(3), nav(M::dock, A), wait(3) },
            { "navigation Side Bar " + A } },
        { "the initial pane after another is sent",
            { nav(M::sidebar, A), wait(3), nav(M::viewMenu, appearance), wait(3) },
            { "navigation Side Bar " + A, "navigation View Menu " + appearance } },
        { "no identifier sends nothing", { navNone(), wait(3) }, {} },
        { "a row identifier is sent as its pane", { nav(M::sidebar, A + "&wifi&Wi-Fi"), wait(3) },
            { "navigation Side Bar " + A } },
        { "another maker's pane is a token, with the legacy width",
            { legacyWidth(true), nav(M::openViaURL, "org.example.Pane"), wait(3) },
            { "navigation Open via URL third-party legacy" } },
        { "another maker's pane by name when the user allows it",
            { allowThirdParty(), nav(M::dock, "org.example.Pane?x"), wait(3) },
            { "navigation Dock org.example.Pane not-legacy" } },
        { "a maker prefix without its dot is another maker's", { nav(M::redirect, "com.kelvaneX.Pane"), wait(3) },
            { "navigation Redirect third-party not-legacy" } },
        { "the flush sends the pending report", { nav(M::sidebar, A), flush() }, { "navigation Side Bar " + A } },

        { "a search left alone times out after 120 s",
            { text("wi"), wait(119.9), expectSoFar({}), wait(0.1), wait(500) }, { "abandoned timeOut" } },
        { "each change restarts the 120 s", { text("w"), wait(100), text("wi"), wait(100), expectSoFar({}), wait(20) },
            { "abandoned timeOut" } },
        { "a cleared search", { text("wi"), wait(10), text(""), wait(200) }, { "abandoned searchCleared" } },
        { "the first empty text opens no session", { text(""), wait(200) }, {} },
        { "opening a result ends the session", { text("wi"), nav(M::typingInSearchField, B), wait(3), wait(200) },
            { "navigation Typing in Search Field " + B } },
        { "a superseded result report still ends the session",
            { text("wi"), nav(M::typingInSearchField, B), wait(1), nav(M::sidebar, C), wait(200) },
            { "navigation Side Bar " + C } },
        { "a result of the pane reported last does not end the session",
            { nav(M::sidebar, B), wait(3), text("wi"), nav(M::typingInSearchField, B), wait(120) },
            { "navigation Side Bar " + B, "abandoned timeOut" } },
        { "quitting during a session", { text("wi"), flush(), wait(200) }, { "abandoned appQuit" } },
        { "quitting with a result report pending", { text("wi"), nav(M::typingInSearchField, B), flush(), wait(200) },
            { "navigation Typing in Search Field " + B } },
    };
    // The long waits after a session's end check that its 120 s timer is gone: a script that
    // clears the text or quits would otherwise gain a second "abandoned timeOut" line. Where a
    // result was opened, the absence of such a line is the proof that the session ended, even if
    // the navigation report itself was replaced before it was sent.
    runScripts(cases, rendered);
}

TEST(Analytics, StruggleSessionsCountClicksPerPane)
{
    AnalyticsHarness h;
    // The session starts with this report; the next two come 10 s and 15 s later and extend it,
    // since each gap is shorter than the 480 s that end it.
    h.analytics->recordNavigation(NavigationMethods::sidebar, A);
    h.advance(10);
    h.analytics->recordNavigation(NavigationMethods::sidebar, "org.example.Pane");
    h.advance(5);
    h.analytics->recordNavigation(NavigationMethods::typingInSearchField, B + "&wifi&Wi-Fi");
    // The clicks count for the pane reported last, B, so A and the third-party pane keep a count
    // of 0.
    for (int i = 0; i < 3; ++i)
        h.analytics->recordContentClick();
    // One second short of the limit, to show that the session does not end early.
    h.advance(479);
    EXPECT_TRUE(h.sender.payloads(tessary::AnalyticsEvents::struggle).isEmpty());
    h.advance(1);

    const auto events = h.sender.payloads(tessary::AnalyticsEvents::struggle);
    // The ending sends one event per visited pane. This must stop the test on a wrong count, as
    // the loop and the checks below index the list.
    ASSERT_EQ(events.size(), 3);
    QStringList panes;
    QList<qint64> clicks;
    for (const auto& event : events) {
        panes.append(event.value("bundleID").toString());
        clicks.append(event.value("contentClickCount").toLongLong());
        // Events of one session share its identifier, its last pane and both durations. The
        // session lasted 10 + 5 + 480 = 495 s, of which 480 s were spent at B.
        EXPECT_EQ(event.value("sessionUUID"), events[0].value("sessionUUID"));
        EXPECT_EQ(event.value("terminalBundleID").toString(), B);
        EXPECT_DOUBLE_EQ(event.value("durationAtTerminalBundle").toDouble(), 480);
        EXPECT_DOUBLE_EQ(event.value("sessionDuration").toDouble(), 495);
    }
    EXPECT_EQ(panes, (QStringList { A, Analytics::thirdPartyToken, B }));
    EXPECT_EQ(clicks, (QList<qint64> { 0, 0, 3 }));
    // A text that is no UUID parses to the null UUID, so this checks the format as well as the
    // presence.
    EXPECT_FALSE(QUuid::fromString(events[0].value("sessionUUID").toString()).isNull());

    // A repeated report still counts as a visit: it restarts the 480 s.
    h.analytics->recordNavigation(NavigationMethods::sidebar, C);
    h.advance(400);
    h.analytics->recordNavigation(NavigationMethods::sidebar, C);
    // 800 s after the session began but 400 s after the repeated report, so no event has been
    // added to the first three.
    h.advance(400);
    EXPECT_EQ(h.sender.payloads(tessary::AnalyticsEvents::struggle).size(), 3);
    h.advance(80);
    // Skips the three events of the first session. The second one ran 400 + 480 = 880 s, and its
    // single event shows that two reports of C make one visited pane.
    const auto second = h.sender.payloads(tessary::AnalyticsEvents::struggle).mid(3);
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(second[0].value("bundleID").toString(), C);
    EXPECT_DOUBLE_EQ(second[0].value("sessionDuration").toDouble(), 880);
    EXPECT_NE(second[0].value("sessionUUID"), events[0].value("sessionUUID"));
}

TEST(Analytics, QuitEndsTheStruggleSessionBeforeItsCompletion)
{
    AnalyticsHarness h;
    h.analytics->recordNavigation(NavigationMethods::sidebar, A);
    h.advance(30);
    // Starts at -1 to tell a completion that never ran from one that ran before the event was
    // sent, which would store 0.
    qsizetype sentAtCompletion = -1;
    h.analytics->flushAll([&] { sentAtCompletion = h.sender.payloads(tessary::AnalyticsEvents::struggle).size(); });
    h.settle();
    EXPECT_EQ(sentAtCompletion, 1);
    // Longer than the 480 s limit: a timer that survived the flush would send the session a second
    // time here.
    h.advance(500);
    EXPECT_EQ(h.sender.payloads(tessary::AnalyticsEvents::struggle).size(), 1);
}

TEST(Analytics, PublishesThePaneOfEachFirstContentClick)
{
    AnalyticsHarness h;
    // The subscriber may be called on another thread than the test's, so the list is locked on
    // both sides.
    std::mutex mutex;
    QStringList published;
    auto subscription = h.analytics->visitedPanePublisher().sink([&](const QString& pane) {
        std::lock_guard lock(mutex);
        published.append(pane);
    });
    // Posts the notification of a mouse press in a pane's remote view instead of calling
    // recordContentClick, so the actor's own observer is tested too.
    const auto clickInContent = [] {
        lodrin::notify::Center::defaultCenter().post(
            "LDRemoteViewControllerServiceViewReceivedLeftMouseDownNotification");
    };

    clickInContent(); // no pane reached yet
    h.analytics->recordNavigation(NavigationMethods::sidebar, A);
    clickInContent();
    // A second click in the same pane publishes nothing more.
    clickInContent();
    h.analytics->recordNavigation(NavigationMethods::typingInSearchField, B + "&wifi&Wi-Fi");
    clickInContent();
    h.analytics->recordNavigation(NavigationMethods::openViaURL, "x-kelvane.pravell:" + C + "?anchor");
    clickInContent();
    // This URL names no pane, so the click after it is not credited to C, the pane before it, or
    // to anything else.
    h.analytics->recordNavigation(NavigationMethods::openViaURL, "x-other://thing");
    clickInContent();
    // A was published before, yet a new visit to it counts again: the first click is tracked per
    // visit and not once for the life of the actor.
    h.analytics->recordNavigation(NavigationMethods::history, A);
    clickInContent();
    h.settle();
    // Taken after settle, because a subscriber called during settle needs the same mutex and would
    // block.
    std::lock_guard lock(mutex);
    EXPECT_EQ(published, (QStringList { A, B, C, A }));
}

TEST(Analytics, RecordsSearchTermsOnlyWithAClickedResult)
{
    // A query stays open while text is appended: "ab" to "abc" keeps the earlier click, and the
    // record carries the longer text. "abc" to "ab" is no append, so the first record is written
    // at that point and the next click belongs to "ab". A click made before a query opens is not
    // carried into it, and a second endQuery writes nothing.
    const ScriptCase cases[] = {
        { "a growing query without a click writes nothing", { query("a"), query("ab"), query("abc"), endQuery() }, {} },
        { "a click goes out with the grown query",
            { query("a"), query("ab"), click(A, "Wi-Fi", 0, "wifi"), query("abc"), endQuery() },
            { "abc: " + A + ":wifi/Wi-Fi/0" } },
        { "an edit other than an append ends the query",
            { query("abc"), click(A, "Wi-Fi", 2, "wifi"), query("ab"), click(B, "Sound", 0, "out"), endQuery() },
            { "abc: " + A + ":wifi/Wi-Fi/2", "ab: " + B + ":out/Sound/0" } },
        { "clicks in click order",
            { query("wi"), click(A, "Wi-Fi", 1, "wifi"), click(B, "Wired", 0, "eth"), endQuery(), endQuery() },
            { "wi: " + A + ":wifi/Wi-Fi/1, " + B + ":eth/Wired/0" } },
        { "a click without an open query is dropped",
            { click(A, "Wi-Fi", 0, "wifi"), query("wi"), endQuery(), query("x"), endQuery() }, {} },
        { "a settings URL stands for the pane and anchor",
            { query("wi"), clickURL("x-kelvane.pravell:" + A + "?wifi", "Wi-Fi", 0), endQuery() },
            { "wi: x-kelvane.pravell:" + A + "?wifi/Wi-Fi/0" } },
        { "the flush ends the open query", { query("wi"), click(A, "Wi-Fi", 0, "wifi"), flush() },
            { "wi: " + A + ":wifi/Wi-Fi/0" } },
    };
    runScripts(cases, renderedRecords);
}

TEST(Analytics, SearchTextsStayPrivateInTheLog)
{
    // Made before the actor, so that entries written during its construction are captured as well.
    lodrin::log::LogCapture capture;
    AnalyticsHarness h;
    h.analytics->updateSearchQuery("secret wish");
    h.analytics->searchResultSelected(A, "Wi-Fi", 0, "wifi");
    // Does not continue "secret wish", so it ends that query with its one click. The second query
    // then ends without a click, which covers both log messages a query can end with here.
    h.analytics->updateSearchQuery("other secret");
    h.analytics->endSearchQuery();
    h.settle();

    // Without this the loop would also pass if the report was never logged.
    bool reported = false;
    for (const auto& entry : capture.entries()) {
        EXPECT_EQ(entry.message.find("secret"), std::string::npos) << entry.message;
        reported = reported || entry.message.find("LUMBRA reporting clickedOnResults: '") != std::string::npos;
    }
    EXPECT_TRUE(reported);
    // The entry for the query without results shows a placeholder where the search text was.
    EXPECT_TRUE(capture.contains("LUMBRA '<private>' no results selected"));
}

TEST(Analytics, ReportsResizeAttemptsAndScriptEvents)
{
    lodrin::log::LogCapture capture;
    AnalyticsHarness h;
    // Types 0, 1 and 2 have names and are sent as events. The values 3 and -1 have none: they
    // appear in the log but add no event, so five calls give three lines.
    h.analytics->postWindowResizeEvent(true, 0);
    h.analytics->postWindowResizeEvent(false, 1);
    h.analytics->postWindowResizeEvent(true, 2);
    h.analytics->postWindowResizeEvent(true, 3);
    h.analytics->postWindowResizeEvent(false, -1);
    // Apostrophes are removed from the ends and kept inside: "'od'oc'" becomes "od'oc", and four
    // apostrophes become an empty text. Text without them, such as "core", is unchanged.
    h.analytics->postScriptEvent(QString("'aevt'"), QString("'od'oc'"), std::nullopt);
    h.analytics->postScriptEvent(QString("''''"), QString("core"), QString("'null'"));
    h.settle();

    QStringList resizes;
    for (const auto& payload : h.sender.payloads(tessary::AnalyticsEvents::windowResize)) {
        resizes.append(QString(payload.value("horizontal").toBool() ? "h " : "v ") + payload.value("type").toString());
    }
    EXPECT_EQ(resizes,
        (QStringList { "h ResizeAttemptedAtCorner", "v ResizeHoveredOnEdge", "h ResizeClickedAndDraggedOnEdge" }));
    EXPECT_TRUE(capture.contains("horizontal: true type: 3"));
    EXPECT_TRUE(capture.contains("horizontal: false type: -1"));

    QStringList scripts;
    for (const auto& payload : h.sender.payloads(tessary::AnalyticsEvents::kelvaneScript)) {
        // An absent direct object reads as an empty string, hence the trailing "|" of the first
        // expected line.
        scripts.append(payload.value("kelvaneEventClass").toString() + "|" + payload.value("kelvaneEventID").toString()
            + "|" + payload.value("kelvaneEventDirectObject").toString());
    }
    EXPECT_EQ(scripts, (QStringList { "aevt|od'oc|", "|core|null" }));
}

TEST(Analytics, InstallsItselfAndWritesToTheLocalStores)
{
    // The root and the clock come before the actor, so that its files land in the temporary folder
    // and its timers belong to this clock.
    testsupport::TempRoot temp;
    lodrin::dispatch::ManualClock clock;
    Analytics::Options options;
    // No sender or search-term stream is given, which makes the actor write to the two local
    // stores read below.
    options.usesLegacyWidth = [] { return false; };
    auto analytics = std::make_unique<Analytics>(options);
    // The constructor registers the actor as the shared analytics service, so the calls through
    // analyticsServices() below reach this object.
    ASSERT_EQ(&tessary::analyticsServices(), analytics.get());
    // The same rounds as AnalyticsHarness::settle; the harness itself cannot be used because it
    // passes its own sinks.
    const auto settle = [&] {
        for (int round = 0; round < 4; ++round) {
            analytics->sync();
            lodrin::dispatch::drainMainQueue();
        }
    };

    // Through the pane model's interface, as the pane center and the sidebar report.
    tessary::analyticsServices().recordNavigation(NavigationMethods::dock, A);
    tessary::analyticsServices().updateSearchQuery("wi");
    tessary::analyticsServices().searchResultSelected(A, "Wi-Fi", 0, "wifi");
    tessary::analyticsServices().endSearchQuery();
    settle();
    // Past the 2.5 s that a navigation report waits before it is sent.
    clock.advance(std::chrono::seconds(3));
    settle();

    lodrin::diagnostics::EventStore events("analytics-events.jsonl");
    lodrin::diagnostics::EventStore terms("Tessary.SearchTerms.jsonl");
    // Stops the test before the element access below if nothing was written.
    ASSERT_EQ(events.records().size(), 1);
    EXPECT_EQ(events.records()[0].value("event").toString(), tessary::AnalyticsEvents::navigation);
    EXPECT_EQ(events.records()[0].value("payload").toObject().value("bundleID").toString(), A);
    ASSERT_EQ(terms.records().size(), 1);
    EXPECT_EQ(terms.records()[0].value("record").toObject().value("searchTerm").toString(), "wi");

    // Switched off by the user: nothing more is written.
    lodrin::prefs::Domain(lodrin::diagnostics::preferencesDomain()).setValue("RecordingEnabled", false);
    analytics->recordNavigation(NavigationMethods::dock, B);
    analytics->updateSearchQuery("so");
    analytics->searchResultSelected(B, "Sound", 0, "out");
    // With recording on, this flush would send the pending report for B and end the open query
    // with its click, so the unchanged counts below cover both stores.
    analytics->flushAll({});
    settle();
    EXPECT_EQ(events.records().size(), 1);
    EXPECT_EQ(terms.records().size(), 1);

    analytics.reset();
    EXPECT_NE(&tessary::analyticsServices(), nullptr);
    // After the actor is gone the shared service is a different implementation, so later callers
    // do not reach the destroyed object.
    EXPECT_FALSE(dynamic_cast<Analytics*>(&tessary::analyticsServices()));
}
