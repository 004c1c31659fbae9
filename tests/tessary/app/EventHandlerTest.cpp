// The event handler: the decision table (every event with the sheet closed and open, and the call it
// asks of the pane center), and the handler making those calls.
#include "RecordingCenter.h"

#include "tessary/app/events/EventHandler.h"

#include "lodrin/core/dispatch/Dispatch.h"

#include "TempDir.h"

#include <gtest/gtest.h>

using namespace lodrin::events;
using tessary::CenterCall;
using tessary::decideEvent;
using tessary::eventHandled;
using tessary::eventNotHandled;
using Source = tessary::PPCenter::openURLSource;

namespace {

const Descriptor kMarker(code::trustedMarker, QByteArray("\x00\x01marker", 8));
const Descriptor kDock(code::dock, QByteArray());
const Descriptor kBadText(code::pane, QByteArray("bad\xff"));

CenterCall open(const QString& url, Source source = Source::url, const std::optional<Descriptor>& marker = std::nullopt)
{
    return { CenterCall::Kind::openURL, url, marker ? marker->wrapped() : std::nullopt, source };
}

// A trusted open event; with a list, arguments whose event descriptor is the marker's (or an empty one).
CenterCall trusted(const QString& pane, const std::optional<Descriptor>& keDesc = std::nullopt)
{
    CenterCall call { CenterCall::Kind::trustedKE };
    call.pane = pane;
    call.withArguments = keDesc.has_value();
    if (keDesc) call.keDesc = keDesc->wrapped();
    return call;
}

// A pane chosen in the dock: no arguments, the dock as its source.
CenterCall fromDock(const QString& pane)
{
    CenterCall call = trusted(pane);
    call.source = Source::dock;
    return call;
}

const CenterCall kInitialPane { CenterCall::Kind::makeInitialBundle };
const CenterCall kNothing {};

} // namespace

TEST(EventHandler, DecisionTable)
{
    const QStringList files { "file:///a/One.prefPane", "file:///b/Two.prefPane", "file:///c/Three.prefPane" };
    struct Case {
        const char* what;
        KEEvent event;
        int result;
        CenterCall call;
    };
    const QList<Case> cases {
        { "a link", KEEvent::getURL("x-kelvane.pravell:p?a b"), eventHandled, open("x-kelvane.pravell:p?a b") },
        { "a link from the dock", KEEvent::getURL("x-kelvane.pravell:p", kDock), eventHandled,
            open("x-kelvane.pravell:p", Source::dock) },
        { "a link without a scheme", KEEvent::getURL("com.kelvane.p"), eventHandled, open("com.kelvane.p") },
        { "a link of the test harness", KEEvent::getURL("qlntest://run"), eventNotHandled, kNothing },
        { "a link that is not text", { code::getURL, code::getURL, kBadText, std::nullopt }, eventNotHandled,
            kNothing },
        { "a link with nothing", { code::getURL, code::getURL, std::nullopt, std::nullopt }, eventNotHandled,
            kNothing },
        { "documents: the first", KEEvent::openDocuments(files), eventHandled, open(files.first()) },
        { "documents with the marker", KEEvent::openDocuments(files, kMarker), eventHandled,
            open(files.first(), Source::url, kMarker) },
        { "documents never from the dock", KEEvent::openDocuments(files, kDock), eventHandled, open(files.first()) },
        { "documents that are no files", KEEvent::openDocuments({ "x-kelvane.pravell:p" }), eventNotHandled, kNothing },
        { "no documents", KEEvent::openDocuments({}), eventNotHandled, kNothing },
        // A pane named by identifier is a trusted open event, the identifier as it came.
        { "open naming a pane", KEEvent::openApplication(KEEvent::paneData("p.id")), eventHandled, trusted("p.id") },
        { "reopen naming a pane", KEEvent::reopenApplication(KEEvent::paneData("host*u 1?x")), eventHandled,
            trusted("host*u 1?x") },
        { "a pane that is not text", KEEvent::openApplication(kBadText), eventNotHandled, kInitialPane },
        { "an empty pane", KEEvent::openApplication(KEEvent::paneData("")), eventNotHandled, kInitialPane },
        { "open naming nothing", KEEvent::openApplication(), eventNotHandled, kInitialPane },
        { "reopen naming nothing", KEEvent::reopenApplication(), eventNotHandled, kNothing },
        { "pane, marker", KEEvent::openApplication(Descriptor::list({ KEEvent::paneData("p.id"), kMarker })),
            eventHandled, trusted("p.id", kMarker) },
        { "marker, pane", KEEvent::reopenApplication(Descriptor::list({ kMarker, KEEvent::paneData("p.id") })),
            eventHandled, trusted("p.id", kMarker) },
        { "a pane from the dock", KEEvent::reopenApplication(KEEvent::dockPaneData("p.id")), eventHandled,
            fromDock("p.id") },
        { "the dock, a pane", KEEvent::openApplication(Descriptor::list({ kDock, KEEvent::paneData("p.id") })),
            eventHandled, fromDock("p.id") },
        // Two panes: the second counts; without a marker the pane receives an empty descriptor.
        { "two panes", KEEvent::openApplication(Descriptor::list({ KEEvent::paneData("a"), KEEvent::paneData("b") })),
            eventHandled, trusted("b", Descriptor()) },
        { "a list of one", KEEvent::openApplication(Descriptor::list({ KEEvent::paneData("a") })), eventNotHandled,
            kInitialPane },
        { "a list of three", KEEvent::reopenApplication(Descriptor::list({ KEEvent::paneData("a"), kMarker, kMarker })),
            eventNotHandled, kNothing },
        { "two markers", KEEvent::openApplication(Descriptor::list({ kMarker, kMarker })), eventNotHandled,
            kInitialPane },
        { "a list with a pane that is not text", KEEvent::openApplication(Descriptor::list({ kBadText, kMarker })),
            eventNotHandled, kInitialPane },
        { "other property data", KEEvent::openApplication(Descriptor::text("p.id")), eventNotHandled, kInitialPane },
        { "another event", { code::coreEvents, fourCharCode("quit"), std::nullopt, std::nullopt }, eventNotHandled,
            kNothing },
    };
    for (const Case& c : cases) {
        const auto decision = decideEvent(c.event, false);
        EXPECT_EQ(decision.result, c.result) << c.what;
        EXPECT_EQ(decision.call, c.call) << c.what;
    }
    // With a sheet open every event goes on to the toolkit untouched.
    for (const Case& c : cases) {
        const auto decision = decideEvent(c.event, true);
        EXPECT_EQ(decision.result, eventNotHandled) << c.what;
        EXPECT_EQ(decision.call, kNothing) << c.what;
    }
}

TEST(EventHandler, HandlingReportsEveryEventAndCallsTheCenterLater)
{
    testsupport::TempRoot root;
    RecordingCenter center;
    bool sheet = false;
    QList<tessary::EventHandler::ScriptEvent> reports;
    tessary::EventHandler handler(
        center, { [&] { return sheet; }, [&](const tessary::EventHandler::ScriptEvent& e) { reports.append(e); } });

    // Before the sidebar is ready, open requests reach the center at once, where they wait for it: a
    // turn of the main loop could let the sidebar's first readiness pass before them (a launch's own
    // request then looked for panes offered at a later step of start-up).
    EXPECT_EQ(handler.handle(KEEvent::getURL("x-kelvane.pravell:early")), eventHandled);
    EXPECT_EQ(handler.handle(KEEvent::openApplication(KEEvent::paneData("early.pane"))), eventHandled);
    ASSERT_EQ(center.opened.size(), 1);
    EXPECT_EQ(center.opened.first().url, "x-kelvane.pravell:early");
    ASSERT_EQ(center.trusted.size(), 1);
    EXPECT_EQ(center.trusted.first().pane, "early.pane");
    center.setSidebarReady(false);
    center.opened.clear();
    center.trusted.clear();
    reports.clear();

    // Then an open request runs in a later turn.
    EXPECT_EQ(handler.handle(KEEvent::getURL("x-kelvane.pravell:p", kDock)), eventHandled);
    EXPECT_EQ(handler.handle(KEEvent::openApplication(KEEvent::paneData("p.pane"))), eventHandled);
    EXPECT_TRUE(center.opened.isEmpty());
    EXPECT_TRUE(center.trusted.isEmpty());
    lodrin::dispatch::drainMainQueue();
    ASSERT_EQ(center.opened.size(), 1);
    EXPECT_EQ(center.opened.first().url, "x-kelvane.pravell:p");
    EXPECT_EQ(center.opened.first().source, Source::dock);
    ASSERT_EQ(center.trusted.size(), 1);
    EXPECT_EQ(center.trusted.first().pane, "p.pane");

    // The initial pane at once, on the main thread.
    EXPECT_EQ(handler.handle(KEEvent::openApplication()), eventNotHandled);
    EXPECT_EQ(center.initialBundleCalls, 1);

    // A sheet holds everything back, and the event is still reported.
    sheet = true;
    EXPECT_EQ(handler.handle(KEEvent::openApplication()), eventNotHandled);
    EXPECT_EQ(handler.handle(KEEvent::getURL("x-kelvane.pravell:q")), eventNotHandled);
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(center.initialBundleCalls, 1);
    EXPECT_EQ(center.opened.size(), 1);

    ASSERT_EQ(reports.size(), 5);
    EXPECT_EQ(reports[0].eventClass, "'GURL'");
    EXPECT_EQ(reports[0].eventID, "'GURL'");
    EXPECT_EQ(reports[0].directObject, "'utf8'");
    EXPECT_EQ(reports[2].eventID, "'oapp'");
    EXPECT_EQ(reports[2].directObject, std::nullopt);
}

TEST(EventHandler, TheSenderOfAPaneRequestOrALinkLearnsHowItEnded)
{
    testsupport::TempRoot root;
    RecordingCenter center;
    bool sheet = false;
    tessary::EventHandler handler(center, { [&] { return sheet; }, [](const tessary::EventHandler::ScriptEvent&) {} });
    QList<std::optional<QString>> answers;
    const auto reply = [&](const std::optional<QString>& refusal) { answers.append(refusal); };

    // The center is handed the pane, the marker as the arguments' descriptor, and the reply.
    EXPECT_EQ(handler.handle(KEEvent::reopenApplication(KEEvent::paneData("p.id", "mark")), reply), eventHandled);
    lodrin::dispatch::drainMainQueue();
    ASSERT_EQ(center.trusted.size(), 1);
    EXPECT_EQ(center.trusted[0].pane, "p.id");
    ASSERT_TRUE(center.trusted[0].arguments);
    EXPECT_EQ(center.trusted[0].arguments->keDesc, Descriptor(code::trustedMarker, "mark").wrapped());
    EXPECT_TRUE(answers.isEmpty()) << "the center answers";
    center.trusted[0].reply(QStringLiteral("why"));
    EXPECT_EQ(answers, QList<std::optional<QString>>({ QStringLiteral("why") }));

    // Without a sender that waits, the center still has a reply to refuse with (it logs refusals).
    EXPECT_EQ(handler.handle(KEEvent::openApplication(KEEvent::paneData("p.id"))), eventHandled);
    lodrin::dispatch::drainMainQueue();
    ASSERT_EQ(center.trusted.size(), 2);
    EXPECT_FALSE(center.trusted[1].arguments);
    EXPECT_TRUE(center.trusted[1].reply);
    EXPECT_EQ(center.trusted[1].source, Source::url);

    // So does a link, with or without a sender that waits.
    EXPECT_EQ(handler.handle(KEEvent::getURL("x-kelvane.pravell:p.id"), reply), eventHandled);
    EXPECT_EQ(handler.handle(KEEvent::getURL("x-kelvane.pravell:p.id")), eventHandled);
    lodrin::dispatch::drainMainQueue();
    ASSERT_EQ(center.opened.size(), 2);
    center.opened[0].reply(QStringLiteral("why not"));
    EXPECT_EQ(answers, QList<std::optional<QString>>({ QStringLiteral("why"), QStringLiteral("why not") }));
    EXPECT_TRUE(center.opened[1].reply);

    // A pane chosen in the dock reaches the center with the dock as its source.
    EXPECT_EQ(handler.handle(KEEvent::reopenApplication(KEEvent::dockPaneData("p.id")), reply), eventHandled);
    lodrin::dispatch::drainMainQueue();
    ASSERT_EQ(center.trusted.size(), 3);
    EXPECT_EQ(center.trusted[2].source, Source::dock);
    EXPECT_FALSE(center.trusted[2].arguments);

    // A sheet holds the request back: refused at once, the center is not asked.
    sheet = true;
    answers.clear();
    EXPECT_EQ(handler.handle(KEEvent::reopenApplication(KEEvent::paneData("p.id")), reply), eventNotHandled);
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(center.trusted.size(), 3);
    ASSERT_EQ(answers.size(), 1);
    EXPECT_TRUE(answers[0].has_value());
}
