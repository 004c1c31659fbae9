/*
 * Tests the in-process notification center, where posting calls the matching observers before it
 * returns. An observer is chosen by name, by sender or by neither, and stays registered as long as
 * the Observation handed back for it lives. The tests follow that handle through cancelling,
 * moving and destruction, then destroy it from inside a callback and while other threads are
 * posting.
 */
#include "lodrin/core/notify/Notify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace lodrin::notify;

TEST(Center, DeliversSynchronouslyByNameAndSender)
{
    Center center;
    // The two integers serve only as distinct sender addresses; their values are not read.
    int a = 0;
    int b = 0;
    std::vector<QString> log;
    auto byName = center.addObserver("changed", nullptr,
        [&](const Notification& n) { log.push_back("name:" + n.name + ":" + n.userInfo.value("k").toString()); });
    auto bySender = center.addObserver("changed", &a, [&](const Notification& n) {
        EXPECT_EQ(n.sender, &a);
        log.push_back("sender");
    });
    // An empty name with a null sender matches every notification.
    auto all = center.addObserver(QString(), nullptr, [&](const Notification& n) { log.push_back("all:" + n.name); });

    center.post("changed", &a, { { "k", "v" } });
    // Checked right after the post with no waiting, which proves synchronous delivery, and in the
    // order of registration.
    EXPECT_EQ(log, (std::vector<QString> { "name:changed:v", "sender", "all:changed" }));
    log.clear();
    center.post("changed", &b);
    center.post("other", nullptr);
    // A post from &b skips the observer bound to &a, and the missing "k" leaves nothing after the
    // second colon.
    EXPECT_EQ(log, (std::vector<QString> { "name:changed:", "all:changed", "all:other" }));

    log.clear();
    byName.cancel();
    EXPECT_FALSE(byName.isActive());
    // The registration follows the handle: the next post still reaches the sender's observer, and
    // it ends when the last holder goes out of scope.
    Observation moved = std::move(bySender);
    center.post("changed", &a);
    EXPECT_EQ(log, (std::vector<QString> { "sender", "all:changed" }));
    {
        Observation gone = std::move(moved);
    }
    log.clear();
    center.post("changed", &a);
    EXPECT_EQ(log, (std::vector<QString> { "all:changed" }));
}

TEST(Center, ObservationsMayBeDestroyedInsideCallbacks)
{
    Center center;
    int firstCalls = 0;
    int secondCalls = 0;
    // Held in optionals so that a callback can destroy an Observation, its own included, at a
    // moment it chooses.
    std::optional<Observation> first;
    std::optional<Observation> second;
    // The first observer removes itself and the one after it during the same delivery.
    first = center.addObserver("n", nullptr, [&](const Notification&) {
        ++firstCalls;
        // The callback still uses its captures after this line, so the center has to keep the
        // function alive until it returns.
        first.reset();
        second.reset();
    });
    second = center.addObserver("n", nullptr, [&](const Notification&) { ++secondCalls; });
    int reentrant = 0;
    auto third = center.addObserver("n", nullptr, [&](const Notification&) {
        // Only the first call posts again, which keeps the recursion finite. The count reaches 3:
        // one call from the first post, one from the nested post and one from the second post.
        if (++reentrant == 1) {
            center.post("n"); // posting from inside a callback reaches the live observers
        }
    });
    center.post("n");
    center.post("n");
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
    EXPECT_EQ(reentrant, 3);
}

TEST(Center, NoCallbackRunsAfterItsObservationIsDestroyed)
{
    Center center;
    std::atomic<bool> stop { false };
    std::atomic<int> violations { 0 };
    std::atomic<int> calls { 0 };
    std::vector<std::thread> posters;
    for (int i = 0; i < 3; ++i) {
        posters.emplace_back([&] {
            while (!stop) {
                center.post("tick");
            }
        });
    }
    for (int round = 0; round < 3000; ++round) {
        // The callback shares ownership of the flag, so even a late call would read valid memory
        // and be counted instead of crashing.
        auto alive = std::make_shared<std::atomic<bool>>(true);
        {
            auto observation = center.addObserver("tick", nullptr, [&, alive](const Notification&) {
                ++calls;
                if (!*alive) {
                    ++violations;
                }
            });
            // The count runs over all rounds, so surplus calls from earlier rounds let a later one
            // go on to destruction at once, at varying points of a delivery.
            while (calls.load() < round + 1) {
                std::this_thread::yield();
            }
        }
        *alive = false;
    }
    // The posters loop until this is set, so it must come before the joins, and the joins before
    // the center they use goes away.
    stop = true;
    for (auto& t : posters) {
        t.join();
    }
    EXPECT_EQ(violations.load(), 0);
}

TEST(Center, DefaultCenterIsShared)
{
    int calls = 0;
    // The handle must be kept in a variable: dropping it would end the registration before the
    // post.
    auto o = Center::defaultCenter().addObserver("test.default", nullptr, [&](const Notification&) { ++calls; });
    Center::defaultCenter().post("test.default");
    EXPECT_EQ(&Center::defaultCenter(), &Center::defaultCenter());
    EXPECT_EQ(calls, 1);
}
