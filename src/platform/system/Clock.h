// The one source of time: a millisecond tick count, a high-resolution counter, the local
// date-time and waiting. Objects take a clock so that tests can hand in a manual one.
#pragma once

#include "platform/system/DateTime.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

class TClock
{
public:
    virtual ~TClock() = default;

    // Milliseconds since an arbitrary start; 64-bit, so differences never wrap.
    virtual std::int64_t TickCount() const = 0;
    // A high-resolution counter and its ticks per second.
    virtual std::int64_t PerformanceCounter() const = 0;
    virtual std::int64_t PerformanceFrequency() const = 0;
    // The current local date-time.
    virtual TDateTime LocalNow() const = 0;
    // Waits ms without processing events.
    virtual void Sleep(std::int64_t ms) = 0;

    // The counter in microseconds, exact for counters far from their start.
    std::int64_t CounterMicroseconds() const;
};

// The real clock: the steady clock for ticks and counter, the system's local time.
TClock &SystemClock();

// A clock that stands still until Advance moves it; Sleep advances it by the time slept, so code
// that waits does not wait. Followers (a simulated plant) run what falls due on the way, each
// batch at the moment it falls due, so that the plant and the code reading this clock see one
// time. Belongs to one thread, like the event loop its followers run in.
class TManualClock final : public TClock
{
public:
    struct TFollower
    {
        // The earliest tick at which the follower has work (INT64_MAX: none).
        std::function<std::int64_t()> NextDue;
        // Runs the work that is due at the clock's current tick.
        std::function<void()> RunDue;
    };

    explicit TManualClock(std::int64_t startTick = 0, TDateTime startLocal = Now());

    std::int64_t TickCount() const override { return m_Tick.load(); }
    std::int64_t PerformanceCounter() const override { return TickCount() * 1000; }
    std::int64_t PerformanceFrequency() const override { return 1'000'000; }
    TDateTime LocalNow() const override;
    void Sleep(std::int64_t ms) override { Advance(ms); }

    // Moves the clock forward by ms (negative counts as 0), stopping at every tick where a
    // follower has work due. Called from a follower's work, it only moves the time; the outer
    // advance then runs what fell due.
    void Advance(std::int64_t ms);

    int Follow(TFollower follower);
    void Unfollow(int id);

private:
    std::int64_t NextDue() const;
    void RunFollowers();

    std::atomic<std::int64_t> m_Tick;
    const std::int64_t m_StartTick;
    const TDateTime m_StartLocal;
    bool m_Advancing = false;
    int m_LastId = 0;
    std::vector<std::pair<int, TFollower>> m_Followers;
};
