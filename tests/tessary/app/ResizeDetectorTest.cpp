// The horizontal resize detector fed synthetic mouse events on a real window, with time on a manual
// clock.
#include "tessary/app/navigation/HorizontalResizeDetector.h"

#include "lodrin/core/dispatch/Dispatch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <vector>

using tessary::HorizontalResizeDetector;
using tessary::RollingTimeSum;

namespace {

constexpr int width = 600;
constexpr int height = 400;
const QPointF leftEdge(1, 200);
const QPointF rightEdge(width - 1, 200);
const QPointF middle(300, 200);
const QPointF bottomRight(width - 1, height - 1);
const QPointF topLeft(5, 5);

// The detector reports through a callback, and the kinds are collected in order. The cases below
// expect 0 for a drag from a corner, 1 for resting on a side edge and 2 for a drag from a side
// edge.
class ResizeDetection : public ::testing::Test {
protected:
    ResizeDetection()
    {
        window.setFixedSize(width, height);
        window.show();
        window.activateWindow();
        // The detector ignores the edges of an inactive window, so the tests depend on this wait.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        detector = std::make_unique<HorizontalResizeDetector>(&window, [this](int kind) { kinds.push_back(kind); });
    }

    void send(
        QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::NoButton, Qt::MouseButtons buttons = Qt::NoButton)
    {
        // The event goes to the QWindow rather than to the widget, and sendEvent returns after it
        // has been handled, so kinds can be checked right away.
        QMouseEvent event(type, at, at, button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(window.windowHandle(), &event);
    }
    void moveTo(QPointF at) { send(QEvent::MouseMove, at); }
    void rest(QPointF at, double seconds)
    {
        moveTo(at);
        advance(seconds);
        moveTo(middle);
    }
    void advance(double seconds)
    {
        clock.advance(std::chrono::duration_cast<lodrin::dispatch::Duration>(std::chrono::duration<double>(seconds)));
    }
    // A left-button drag from `from` through horizontal steps of the given sizes.
    void drag(QPointF from, const QList<double>& steps, const std::function<void()>& meanwhile = {})
    {
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        QPointF at = from;
        for (const double step : steps) {
            at.rx() += step;
            // A move has no button of its own, but the held one must be in the button state for
            // this to be a drag.
            send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        }
        // Runs while the button is still down, so a height change made here falls within the drag.
        if (meanwhile) meanwhile();
        send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    }

    // Nothing is handed this clock: while it exists, the code under test takes its time from it.
    // It is declared before the detector so that it is destroyed after it.
    lodrin::dispatch::ManualClock clock;
    QWidget window;
    std::vector<int> kinds;
    std::unique_ptr<HorizontalResizeDetector> detector;
};

} // namespace

TEST(RollingTimeSum, CountsTheStaysOfTheLastTwoSeconds)
{
    lodrin::dispatch::ManualClock clock;
    RollingTimeSum sum(2.0);
    auto stay = [&](int ms) {
        sum.begin();
        clock.advance(std::chrono::milliseconds(ms));
        sum.end();
    };
    stay(300);
    clock.advance(std::chrono::milliseconds(2500));
    stay(300);
    // The clock stands 3.1 s after the start, so the window opens at 1.1 s, and the first stay
    // ended at 0.3 s.
    EXPECT_NEAR(sum.totalTime(), 0.3, 1e-9) << "the first stay ended more than 2 s ago";
    EXPECT_EQ(sum.times().size(), 1u);

    sum.reset();
    stay(3000);
    EXPECT_NEAR(sum.totalTime(), 2.0, 1e-9) << "a long stay counts from the start of the window";
    sum.begin();
    clock.advance(std::chrono::milliseconds(400));
    // Now 3.4 s after the reset, the window opens at 1.4 s: the closed stay gives 3.0 - 1.4 = 1.6
    // s and the open one 0.4 s.
    EXPECT_NEAR(sum.totalTime(), 2.0, 1e-9) << "the open stay counts up to now";
}

TEST_F(ResizeDetection, RestingOnTheSideEdges)
{
    struct Case {
        const char* name;
        std::function<void()> act;
        std::vector<int> kinds;
    };
    // The limit is 0.5 s and must be exceeded: 0.3 + 0.3 = 0.6 s reports, 0.5 s does not. The
    // comma operator runs the steps from left to right.
    const Case cases[] = {
        { "0.3 s twice within 2 s", [this] { rest(leftEdge, 0.3), advance(0.5), rest(rightEdge, 0.3); }, { 1 } },
        { "0.3 s twice, more than 2 s apart", [this] { rest(leftEdge, 0.3), advance(2.5), rest(leftEdge, 0.3); }, {} },
        { "one stay of 3 s", [this] { rest(rightEdge, 3.0); }, { 1 } },
        { "exactly 0.5 s", [this] { rest(leftEdge, 0.5); }, {} },
        { "a little more than 0.5 s", [this] { rest(leftEdge, 0.51); }, { 1 } },
        { "in the window, not on an edge", [this] { rest(middle, 3.0); }, {} },
        { "leaving the window ends the stay",
            [this] {
                moveTo(leftEdge);
                advance(0.6);
                QEvent leave(QEvent::Leave);
                QCoreApplication::sendEvent(window.windowHandle(), &leave);
            },
            { 1 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        detector = std::make_unique<HorizontalResizeDetector>(&window, [this](int kind) { kinds.push_back(kind); });
        kinds.clear();
        c.act();
        EXPECT_EQ(kinds, c.kinds);
    }
    // After a report the sum starts afresh: another short stay reports nothing.
    kinds.clear();
    // Were the 0.6 s of the last case still counted, this would make 0.9 s and report again.
    rest(leftEdge, 0.3);
    EXPECT_TRUE(kinds.empty());

    // The edges count only while the window is the active one.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    rest(leftEdge, 1.0);
    EXPECT_TRUE(kinds.empty());
}

TEST_F(ResizeDetection, AResizeDuringAStayEndsItAndLaysTheEdgesOutAgain)
{
    moveTo(rightEdge);
    advance(0.6);
    // No mouse event follows, so the resize itself has to end the stay of 0.6 s and report it.
    window.setFixedSize(width, height + 100);
    EXPECT_EQ(kinds, std::vector<int>({ 1 }));
    EXPECT_FALSE(detector->isInEdgeResizingArea());
    EXPECT_EQ(detector->rightEdgeArea().height(), height + 100 - 27);
}

TEST_F(ResizeDetection, DraggingFromACornerOrAnEdge)
{
    struct Case {
        const char* name;
        QPointF from;
        QList<double> steps;
        int heightChange;
        std::vector<int> kinds;
    };
    // Steps count by their size whatever their direction, so 30 and -30 make 60. A changed height
    // raises what a corner drag needs: with 250 more, 60 is too little and 160 enough. From a side
    // edge 50 is too little and 51 enough.
    const Case cases[] = {
        { "60 points from the bottom right corner", bottomRight, { -20, -20, -20 }, 0, { 0 } },
        { "the same after the height changed by 250", bottomRight, { -20, -20, -20 }, 250, {} },
        { "160 points after the height changed by 250", bottomRight, { -80, -80 }, 250, { 0 } },
        { "back and forth from the top left corner adds up", topLeft, { 30, -30 }, 0, { 0 } },
        { "51 points from the left edge", leftEdge, { 51 }, 0, { 2 } },
        { "50 points from the right edge", rightEdge, { -50 }, 0, {} },
        { "far from the middle of the window", middle, { 200, 200 }, 0, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left the window 250 taller, and bottomRight lies in the corner
        // only at the original height. Clearing kinds afterwards drops anything this resize might
        // report.
        window.setFixedSize(width, height);
        kinds.clear();
        drag(c.from, c.steps, [&] { window.setFixedSize(width, height + c.heightChange); });
        EXPECT_EQ(kinds, c.kinds);
    }
}

TEST_F(ResizeDetection, AReplacedDetectorIsNeverCalledAgain)
{
    std::vector<int> newKinds;
    detector = std::make_unique<HorizontalResizeDetector>(&window, [&](int kind) { newKinds.push_back(kind); });
    drag(bottomRight, { -60 });
    rest(leftEdge, 0.6);
    EXPECT_TRUE(kinds.empty());
    EXPECT_EQ(newKinds, std::vector<int>({ 0, 1 }));
}
