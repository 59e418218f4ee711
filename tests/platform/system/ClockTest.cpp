// The manual clock: how it moves, what its followers see on the way, and the counter in
// microseconds far from the start.
#include "platform/system/Clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace {

// A follower with work due every period ticks; it records the tick of each run.
struct TPeriodic
{
    TManualClock &Clock;
    std::int64_t Period;
    std::int64_t Next;
    std::vector<std::int64_t> Runs;
    std::function<void()> During;

    TManualClock::TFollower Follower()
    {
        return {[this] { return Next; },
                [this] {
                    if (Clock.TickCount() < Next)
                        return;
                    Runs.push_back(Clock.TickCount());
                    Next += Period;
                    if (During)
                        During();
                }};
    }
};

TEST(ManualClock, MovesOnlyWhenToldAndSleepingMovesIt)
{
    TManualClock clock(std::int64_t{1} << 32, 45000.5);
    EXPECT_EQ(clock.TickCount(), std::int64_t{1} << 32);
    clock.Advance(-5);
    EXPECT_EQ(clock.TickCount(), std::int64_t{1} << 32) << "never backwards";
    clock.Sleep(1500);
    clock.Advance(500);
    EXPECT_EQ(clock.TickCount(), (std::int64_t{1} << 32) + 2000);
    EXPECT_DOUBLE_EQ(clock.LocalNow(), 45000.5 + 2000 / MSecsPerDay);
    EXPECT_EQ(clock.PerformanceCounter() / (clock.PerformanceFrequency() / 1000),
              clock.TickCount());
}

TEST(ManualClock, CounterInMicrosecondsDoesNotOverflowFarFromTheStart)
{
    // 9e15 ms: the counter is 9e18, so counter * 1e6 would overflow 64 bits.
    const TManualClock clock(9'000'000'000'000'000);
    EXPECT_EQ(clock.CounterMicroseconds(), 9'000'000'000'000'000'000);
}

TEST(ManualClock, FollowersRunAtEachDueTickInOrder)
{
    TManualClock clock(100);
    TPeriodic fast{clock, 300, 100, {}, {}};
    TPeriodic slow{clock, 500, 400, {}, {}};
    const int fastId = clock.Follow(fast.Follower());
    clock.Follow(slow.Follower());
    // The fast one sleeps 300 ms inside its run at 700: that only moves the time on; the slow
    // one's work due at 900 runs after it, not inside it.
    std::int64_t afterSleep = 0;
    bool inFast = false;
    int nested = 0;
    fast.During = [&] {
        if (clock.TickCount() == 700) {
            inFast = true;
            clock.Sleep(300);
            inFast = false;
            afterSleep = clock.TickCount();
        }
    };
    slow.During = [&] { nested += inFast; };
    clock.Sleep(1000);
    EXPECT_EQ(clock.TickCount(), 1100);
    EXPECT_EQ(afterSleep, 1000);
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(fast.Runs, (std::vector<std::int64_t>{100, 400, 700, 1000}));
    EXPECT_EQ(slow.Runs, (std::vector<std::int64_t>{400, 1000}));

    clock.Unfollow(fastId);
    clock.Advance(300);
    EXPECT_EQ(fast.Runs.size(), 4u);
    EXPECT_EQ(slow.Runs, (std::vector<std::int64_t>{400, 1000, 1400}));
}

TEST(ManualClock, AFollowerMayLeaveFromInsideItsRun)
{
    TManualClock clock;
    TPeriodic once{clock, 100, 100, {}, {}};
    int id = 0;
    once.During = [&] { clock.Unfollow(std::exchange(id, 0)); };
    id = clock.Follow(once.Follower());
    clock.Advance(500);
    EXPECT_EQ(once.Runs, std::vector<std::int64_t>{100});
    EXPECT_EQ(clock.TickCount(), 500);
}

} // namespace
