// The performance-test hook: harness URLs run registered tests under a time limit on the dispatch
// clock, a test case reports one interval whatever ends it, and the scroll test.
#include "lodrin/ui/PerformanceTests.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"

#include <QListWidget>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace lodrin::ui;
using lodrin::log::SignpostKind;
using State = PerformanceTest::State;
using namespace std::chrono_literals;

namespace {

// The signposts of one test's interval, as "begin: <message>" and "end: <message>".
std::vector<std::string> intervalOf(const lodrin::log::LogCapture& capture, const std::string& name)
{
    // Signposts keep the order of the capture and are picked by name alone, so two tests of one
    // name would share a list. A kind other than Begin is written as an end.
    std::vector<std::string> seen;
    for (const auto& signpost : capture.signposts())
        if (signpost.name == name)
            seen.push_back((signpost.kind == SignpostKind::Begin ? "begin: " : "end: ") + signpost.message);
    return seen;
}

} // namespace

TEST(PerformanceTests, HarnessURLsRunTheRegisteredTestWithinItsTimeLimit)
{
    lodrin::dispatch::ManualClock clock;
    QObject owner;
    std::shared_ptr<PerformanceTest> received;
    // The handler only stores the test and never finishes it, which leaves the time limit to end
    // it.
    PerformanceTests::registerTest("Scroll", &owner, [&](const auto& test) { received = test; });

    const struct {
        const char* url;
        bool taken;
        std::optional<std::chrono::milliseconds> limit; // none: the test does not run
        const char* reason;
    } cases[] = {
        { "qlntest:Scroll", true, 60s, "Timed out after 60 s" },
        { "qlntest:Scroll?timeLimit=2.5", true, 2500ms, "Timed out after 2.5 s" },
        { "qlntest:Scroll?timeLimit=-1", true, 60s, "Timed out after 60 s" },
        { "qlntest:Scroll?timeLimit=soon", true, 60s, "Timed out after 60 s" },
        { "qlntest:", true, std::nullopt, "" },
        { "qlntest:a/b", true, std::nullopt, "" },
        { "qlntest:%22%0A", true, std::nullopt, "" },
        { "x-kelvane.pravell:Scroll", false, std::nullopt, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Drops the test of the row before; otherwise a URL that runs nothing would still find one
        // here.
        received.reset();
        EXPECT_EQ(PerformanceTests::openURL(QUrl(QString::fromLatin1(c.url))), c.taken);
        ASSERT_EQ(received != nullptr, c.limit.has_value());
        if (!received) continue;
        EXPECT_EQ(received->name(), "Scroll");
        // The handler keeps the case waiting; the limit counts from the run, started or not.
        clock.advance(*c.limit - 1ms);
        EXPECT_FALSE(received->hasEnded());
        // For timeLimit=2.5 the case is still open at 2499 ms and has failed at 2500 ms; a
        // negative or unreadable limit falls back to 60 s.
        clock.advance(1ms);
        EXPECT_EQ(received->state().get(), State::failed);
        EXPECT_EQ(received->failureReason(), QString::fromLatin1(c.reason));
    }
}

TEST(PerformanceTests, HarnessURLsAreTakenOffACommandLine)
{
    QStringList arguments { "--pane", "a.pane", "qlntest:Pane", "x-kelvane.pravell:qlntest:x", "QLNTEST:Scroll",
        "qlntest", "./qlntest:file" };
    // Matches leave the list and the rest keeps its order. QUrl lowers the scheme, so
    // QLNTEST:Scroll equals qlntest:Scroll; a bare "qlntest" has no colon, and the x-kelvane
    // argument has another scheme before its first colon.
    EXPECT_EQ(PerformanceTests::takeURLs(arguments), (QList<QUrl> { QUrl("qlntest:Pane"), QUrl("qlntest:Scroll") }));
    EXPECT_EQ(
        arguments, (QStringList { "--pane", "a.pane", "x-kelvane.pravell:qlntest:x", "qlntest", "./qlntest:file" }));
}

TEST(PerformanceTests, ATestWithoutAHandlerFailsAtOnce)
{
    lodrin::log::LogCapture capture;
    auto owner = std::make_unique<QObject>();
    PerformanceTests::registerTest("Gone", owner.get(), [](const auto&) {});
    EXPECT_TRUE(PerformanceTests::isRegistered("Gone"));
    // The registration lasts as long as its owner: destroying the owner is all it takes to remove
    // it.
    owner.reset();
    EXPECT_FALSE(PerformanceTests::isRegistered("Gone"));

    // Even with no handler, run() returns a test, already failed and with both ends of its
    // interval logged.
    const auto test = PerformanceTests::run("Gone");
    EXPECT_EQ(test->state().get(), State::failed);
    EXPECT_EQ(test->failureReason(), "No test named \"Gone\"");
    EXPECT_EQ(intervalOf(capture, "Gone"),
        (std::vector<std::string> { "begin: started", "end: failed: No test named \"Gone\"" }));
}

TEST(PerformanceTests, ATestCaseEndsOnceAndStopsItsTimeLimit)
{
    lodrin::dispatch::ManualClock clock;
    lodrin::log::LogCapture capture;

    auto finished = std::make_shared<PerformanceTest>("Finished", 10s);
    finished->start();
    finished->start();
    finished->finish();
    // The first ending holds: neither the second start above nor this failure adds a signpost or
    // changes the state.
    finished->fail(QString("late"));
    EXPECT_EQ(finished->state().get(), State::finished);
    EXPECT_EQ(finished->failureReason(), std::nullopt);

    // Failed before it started: its interval still has both ends.
    auto failed = std::make_shared<PerformanceTest>("Failed", 10s);
    failed->fail(QString("why"));
    failed->finish();
    EXPECT_EQ(failed->state().get(), State::failed);

    // Goes past both 10 s limits, then runs what is queued, so a time limit still running would
    // get its chance to show in the lists below.
    clock.advance(20s);
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(intervalOf(capture, "Finished"), (std::vector<std::string> { "begin: started", "end: finished" }));
    EXPECT_EQ(intervalOf(capture, "Failed"), (std::vector<std::string> { "begin: started", "end: failed: why" }));
    EXPECT_TRUE(capture.contains("Performance test Failed failed: why"));
}

TEST(PerformanceTests, TheScrollTestGoesToTheEndAndBackBeforeItFinishes)
{
    auto list = std::make_unique<QListWidget>();
    for (int i = 0; i < 300; ++i)
        list->addItem(QString("Row %1").arg(i));
    list->resize(200, 200);
    list->show();
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_GT(bar->maximum(), bar->pageStep());
    int deepest = 0;
    // The bar is back at 0 when the test ends, so the deepest value has to be noted on the way.
    QObject::connect(bar, &QScrollBar::valueChanged, [&](int value) { deepest = std::max(deepest, value); });

    auto test = std::make_shared<PerformanceTest>("ScrollSidebar", 60s);
    test->runScrollTest(list.get());
    EXPECT_EQ(test->state().get(), State::running);
    // The scrolling goes on from the event loop, which this wait runs. Its 10 s are well under the
    // 60 s limit, so a timeout cannot be what ends the test.
    ASSERT_TRUE(QTest::qWaitFor([&] { return test->hasEnded(); }, 10000));
    EXPECT_EQ(test->state().get(), State::finished);
    EXPECT_EQ(deepest, bar->maximum());
    EXPECT_EQ(bar->value(), 0);

    // The view goes before the test is done.
    auto second = std::make_shared<PerformanceTest>("ScrollSidebar", 60s);
    second->runScrollTest(list.get());
    // The view is destroyed before the wait below lets further events run, so the scroll test is
    // still under way and has to notice the loss itself.
    list.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->hasEnded(); }, 10000));
    EXPECT_EQ(second->failureReason(), "The scrolled view went away");
}
