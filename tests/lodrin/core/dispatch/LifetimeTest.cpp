// Calls tied to their owner's lifetime.
#include "lodrin/core/dispatch/Lifetime.h"
#include "lodrin/core/dispatch/Dispatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace dispatch = lodrin::dispatch;

TEST(Lifetime, CallsRunOnlyWhileTheOwnerLives)
{
    // Declared outside the inner block, so a closure that wrongly ran after the owner's end would
    // still write to a live variable.
    int runs = 0;
    std::function<void(int)> kept;
    dispatch::Lifetime::Token token;
    EXPECT_FALSE(token.isAlive()) << "the token of no lifetime";
    {
        dispatch::Lifetime lifetime;
        token = lifetime.token();
        EXPECT_TRUE(token.isAlive());
        kept = lifetime.guarded([&](int n) { runs += n; });
        kept(1);
        lifetime.mainAsync([&] { runs += 10; });
        const auto queue = lifetime.mainQueue();
        std::thread([queue, &runs] { queue([&runs] { runs += 100; }); }).join();
        dispatch::drainMainQueue();
        // 1 from the guarded call, 10 from mainAsync and 100 from the thread's closure: distinct
        // powers of ten tell which calls ran.
        EXPECT_EQ(runs, 111);

        // Posted while the owner lives, due after it is gone.
        lifetime.mainAsync([&] { runs += 1000; });
        // The join puts this closure on the queue before the lifetime ends.
        std::thread([queue, &runs] { queue([&runs] { runs += 10000; }); }).join();
    }
    kept(5);
    dispatch::drainMainQueue();
    // One stray call would show: 116, 1111 or 10111.
    EXPECT_EQ(runs, 111);
    EXPECT_FALSE(token.isAlive());
}

TEST(Lifetime, EndStopsTheCallsBeforeTheOwnerGoes)
{
    dispatch::Lifetime lifetime;
    int runs = 0;
    auto call = lifetime.guarded([&] { ++runs; });
    lifetime.mainAsync([&] { ++runs; });
    const auto token = lifetime.token();
    // The posted closure is already waiting here, so the drain below must skip it.
    lifetime.end();
    EXPECT_FALSE(lifetime.isAlive());
    EXPECT_FALSE(token.isAlive());
    call();
    dispatch::drainMainQueue();
    EXPECT_EQ(runs, 0);
}
