/*
 * Pins down the delivery rules of the reactive types: what reaches a subscriber and when, how
 * operators keep state, and what happens when either side goes away. Values pass from a subject or
 * a Published through operators to the callback given to sink, and the subscription it returns has
 * to be held for as long as values are wanted. A ManualClock drives debounce, while drainMainQueue
 * or qWaitFor runs what receiveOnMain has queued.
 */
#include "lodrin/core/reactive/Reactive.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
namespace dispatch = lodrin::dispatch;
using namespace lodrin::reactive;

namespace {

using Ints = std::vector<int>;

// Collects what a subscription delivers.
template <class T> struct Recorder {
    std::vector<T> values;
    // The callback keeps a pointer to this recorder, so the recorder must stay in place and
    // outlive the subscription. The tests declare it first for that reason.
    std::function<void(const T&)> receiver()
    {
        return [this](const T& v) { values.push_back(v); };
    }
};

} // namespace

TEST(Published, DeliversTheCurrentValueThenEveryValueSetAndAnnouncesChangesFirst)
{
    struct Model : ObservableObject {
        // Passing the owner links the two: setting count also fires the model's own
        // objectWillChange.
        Published<int> count { *this, 1 };
    } model;

    std::vector<std::string> events;
    // Reads the model inside the announcement to show that the old value is still there: setting 2
    // logs "will 1", and the value callback after it already gets 2.
    auto willChange
        = model.count.objectWillChange().sink([&] { events.push_back("will " + std::to_string(model.count.get())); });
    auto ownerWillChange = model.objectWillChange().sink([&] { events.push_back("owner"); });
    auto values = model.count.sink(
        [&](int v) { events.push_back("value " + std::to_string(v) + " get " + std::to_string(model.count.get())); });

    model.count = 2;
    model.count.set(2); // an equal value still publishes
    EXPECT_EQ(model.count.get(), 2);
    EXPECT_EQ(events,
        (std::vector<std::string> {
            "value 1 get 1", "will 1", "owner", "value 2 get 2", "will 2", "owner", "value 2 get 2" }));
}

TEST(Operators, TransformTheValueSequence)
{
    struct Case {
        const char* name;
        // Takes and returns the same publisher type, so one loop can run every chain, even one
        // that passes through strings.
        std::function<Publisher<int>(Publisher<int>)> chain;
        Ints expected;
    };
    // Published starts at 1; then these values are set.
    const Ints sent { 1, 1, 2, 2, 2, 3, 1, 1, 4 };
    // The order of operators matters. removeDuplicates turns the ten values into 1, 2, 3, 1, 4 and
    // dropFirst then leaves 2, 3, 1, 4. The other way round only the initial 1 is dropped, so the
    // 1 set next is still delivered.
    const std::vector<Case> cases {
        { "none", [](auto p) { return p; }, { 1, 1, 1, 2, 2, 2, 3, 1, 1, 4 } },
        { "removeDuplicates", [](auto p) { return p.removeDuplicates(); }, { 1, 2, 3, 1, 4 } },
        { "dropFirst", [](auto p) { return p.dropFirst(); }, { 1, 1, 2, 2, 2, 3, 1, 1, 4 } },
        { "dropFirst(3)", [](auto p) { return p.dropFirst(3); }, { 2, 2, 2, 3, 1, 1, 4 } },
        // Duplicates are judged against the last value delivered, before dropping.
        { "removeDuplicates.dropFirst", [](auto p) { return p.removeDuplicates().dropFirst(); }, { 2, 3, 1, 4 } },
        { "dropFirst.removeDuplicates", [](auto p) { return p.dropFirst().removeDuplicates(); }, { 1, 2, 3, 1, 4 } },
        { "map", [](auto p) { return p.map([](int v) { return v * 10; }); },
            { 10, 10, 10, 20, 20, 20, 30, 10, 10, 40 } },
        { "filter", [](auto p) { return p.filter([](int v) { return v % 2 == 0; }); }, { 2, 2, 2, 4 } },
        { "map to string and back",
            [](auto p) {
                // Each number becomes a string of that length, so removeDuplicates has to compare
                // strings here, and the size turns it back into the number.
                return p.map([](int v) { return std::string(static_cast<std::size_t>(v), 'x'); })
                    .removeDuplicates()
                    .map([](const std::string& s) { return static_cast<int>(s.size()); });
            },
            { 1, 2, 3, 1, 4 } },
    };
    for (const auto& c : cases) {
        Published<int> value(1);
        Recorder<int> recorder;
        auto subscription = c.chain(value.publisher()).sink(recorder.receiver());
        for (int v : sent)
            value = v;
        EXPECT_EQ(recorder.values, c.expected) << c.name;
    }
}

TEST(Operators, EachSubscriptionHasItsOwnOperatorState)
{
    PassthroughSubject<int> subject;
    // One chain is built and subscribed to twice. The last value seen and the number still to drop
    // belong to each subscription, not to the chain.
    auto deduplicated = subject.publisher().removeDuplicates().dropFirst();
    Recorder<int> first;
    Recorder<int> second;
    auto a = deduplicated.sink(first.receiver());
    subject.send(1);
    subject.send(2);
    // Starts afresh: for b the next 2 is its first value and is dropped, while for a it is a
    // duplicate.
    auto b = deduplicated.sink(second.receiver());
    subject.send(2);
    subject.send(3);
    EXPECT_EQ(first.values, (Ints { 2, 3 }));
    EXPECT_EQ(second.values, (Ints { 3 }));
}

TEST(Debounce, DeliversTheLastValueOnceTheSourceWasQuiet)
{
    dispatch::ManualClock clock;
    PassthroughSubject<int> subject;
    Recorder<int> recorder;
    auto subscription = subject.publisher().debounce(300ms).sink(recorder.receiver());

    // A burst: one value, the last, 300 ms after it.
    subject.send(1);
    // The values are sent at 0, 100 and 399 ms, and each restarts the wait. Delivery is due at 699
    // ms: at 698 nothing has arrived, one millisecond later only the 3.
    clock.advance(100ms);
    subject.send(2);
    clock.advance(299ms);
    subject.send(3);
    clock.advance(299ms);
    EXPECT_TRUE(recorder.values.empty());
    clock.advance(1ms);
    EXPECT_EQ(recorder.values, (Ints { 3 }));

    // Value, pause, value: two.
    subject.send(4);
    clock.advance(300ms);
    subject.send(5);
    clock.advance(300ms);
    EXPECT_EQ(recorder.values, (Ints { 3, 4, 5 }));

    // Cancelling drops a value still waiting.
    subject.send(6);
    subscription.cancel();
    clock.advance(1s);
    EXPECT_EQ(recorder.values, (Ints { 3, 4, 5 }));
}

TEST(Debounce, ChainedAfterPublishedWithRemoveDuplicatesAndDropFirst)
{
    dispatch::ManualClock clock;
    Published<bool> enabled(false);
    Recorder<bool> recorder;
    // Duplicates are removed before the debounce, so setting an equal value neither restarts the
    // wait nor causes a second delivery.
    auto subscription = enabled.publisher().removeDuplicates().dropFirst().debounce(300ms).sink(recorder.receiver());
    clock.advance(1s);
    EXPECT_TRUE(recorder.values.empty()) << "the current value was dropped";
    // All three changes pass removeDuplicates, but they fall within one wait, so only the last
    // true comes out.
    enabled = true;
    enabled = false;
    enabled = true;
    clock.advance(300ms);
    enabled = true; // a duplicate: no new wait, nothing delivered
    clock.advance(1s);
    EXPECT_EQ(recorder.values, (std::vector<bool> { true }));
}

TEST(ReceiveOnMain, DeliversEveryValueInALaterTurnInOrder)
{
    Published<int> value(1);
    Recorder<int> recorder;
    auto subscription = value.publisher().receiveOnMain().sink(recorder.receiver());
    value = 2;
    value = 3;
    EXPECT_TRUE(recorder.values.empty()) << "even the current value waits for a later turn";
    ASSERT_TRUE(dispatch::drainMainQueue());
    EXPECT_EQ(recorder.values, (Ints { 1, 2, 3 }));

    // Nothing arrives after cancellation, even what was already on its way.
    value = 4;
    // The 4 is already queued for the main thread, so cancelling has to be checked at delivery and
    // not only when sending.
    subscription.cancel();
    ASSERT_TRUE(dispatch::drainMainQueue());
    EXPECT_EQ(recorder.values, (Ints { 1, 2, 3 }));
}

TEST(ReceiveOnMain, BringsValuesSentOnAnotherThreadToTheMainThread)
{
    PassthroughSubject<int> subject;
    Ints values;
    bool offMain = false;
    // The callback runs on the main thread alone, so values and offMain need no lock although the
    // sends come from a worker.
    auto subscription = subject.publisher().receiveOnMain().sink([&](int v) {
        offMain = offMain || !dispatch::isMainThread();
        values.push_back(v);
    });
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            subject.send(i);
    });
    worker.join();
    // Joining the worker means all 100 values were sent, not that they arrived. qWaitFor runs the
    // event loop that delivers them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return values.size() == 100; }, 5000));
    EXPECT_FALSE(offMain);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(values[static_cast<std::size_t>(i)], i);
}

TEST(Subscriptions, MayBeCancelledFromInsideTheirOwnCallback)
{
    PassthroughSubject<int> subject;
    Ints self;
    Ints other;
    Ints victim;
    // Declared before the callbacks that refer to them, since each callback needs the subscription
    // by reference before or while it is assigned.
    Cancellable selfCancelling;
    Cancellable victimSubscription;
    selfCancelling = subject.publisher().map([](int v) { return v; }).sink([&](int v) {
        self.push_back(v);
        selfCancelling = Cancellable(); // destroys the subscription whose callback runs
    });
    auto killer = subject.sink([&](int v) {
        other.push_back(v);
        // The killer subscribed earlier and is called first, so the cancellation has to take
        // effect within the send under way: the victim does not even get the 1.
        victimSubscription.cancel(); // a later subscriber of the same send
    });
    victimSubscription = subject.sink([&](int v) { victim.push_back(v); });

    subject.send(1);
    subject.send(2);
    EXPECT_EQ(self, (Ints { 1 }));
    EXPECT_EQ(other, (Ints { 1, 2 }));
    EXPECT_TRUE(victim.empty());
}

TEST(Subscriptions, SurviveEitherSideBeingDestroyedFirst)
{
    // The source goes first, also from inside a callback.
    auto subject = std::make_unique<CurrentValueSubject<int>>(0);
    Ints values;
    auto deduplicated = subject->publisher().removeDuplicates().sink([&](int v) {
        values.push_back(v);
        // Destroys the subject while its own send(2) is still running, and that send has to return
        // normally.
        if (v == 2) subject.reset();
    });
    // Taken while the subject is alive and used after its end, to show that a publisher does not
    // keep its source going.
    auto publisher = subject->publisher();
    subject->send(1);
    subject->send(2);
    EXPECT_EQ(subject, nullptr);
    EXPECT_EQ(values, (Ints { 0, 1, 2 }));
    deduplicated.cancel();
    auto late = publisher.sink([&](int v) { values.push_back(v); }); // the source is gone: nothing
    EXPECT_EQ(values, (Ints { 0, 1, 2 }));

    // The subscriptions go first.
    PassthroughSubject<int> passthrough;
    Ints received;
    {
        CancellableSet bag;
        passthrough.sink([&](int v) { received.push_back(v); }).store(bag);
        // Negated so that the two subscriptions can be told apart. The bag goes away before the
        // queue is drained, so the -1 already on its way must not arrive.
        passthrough.publisher().receiveOnMain().sink([&](int v) { received.push_back(-v); }).store(bag);
        EXPECT_EQ(bag.size(), 2u);
        passthrough.send(1);
    }
    passthrough.send(2);
    ASSERT_TRUE(dispatch::drainMainQueue());
    EXPECT_EQ(received, (Ints { 1 }));
}
