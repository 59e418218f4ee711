/*
 * Provides the real clock on std::chrono's steady clock, and the manual clock whose Advance steps
 * from one follower deadline to the next. Followers report their next due tick through NextDue,
 * and RunFollowers runs their due work at each stop.
 */
#include "platform/system/Clock.h"

#include <QThread>
#include <algorithm>
#include <chrono>
#include <limits>

namespace {

class TSystemClock final : public TClock
{
public:
    std::int64_t TickCount() const override
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    std::int64_t PerformanceCounter() const override
    {
        using namespace std::chrono;
        return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    }
    std::int64_t PerformanceFrequency() const override { return 1'000'000'000; }
    TDateTime LocalNow() const override { return Now(); }
    void Sleep(std::int64_t ms) override
    {
        // Zero or negative waits return at once.
        if (ms > 0)
            QThread::msleep(static_cast<unsigned long>(ms));
    }
};

} // namespace

std::int64_t TClock::CounterMicroseconds() const
{
    // Split, so that counter * 1e6 cannot overflow.
    const std::int64_t counter = PerformanceCounter();
    const std::int64_t frequency = PerformanceFrequency();
    // Counter 2,500,000,000 at frequency 1,000,000,000 gives 2 * 1,000,000 + 500,000,000 *
    // 1,000,000 / 1,000,000,000 = 2,500,000.
    return counter / frequency * 1'000'000 + counter % frequency * 1'000'000 / frequency;
}

TClock &SystemClock()
{
    // Built on first use; every call returns the same object.
    static TSystemClock clock;
    return clock;
}

TManualClock::TManualClock(std::int64_t startTick, TDateTime startLocal)
    : m_Tick(startTick), m_StartTick(startTick), m_StartLocal(startLocal)
{
}

TDateTime TManualClock::LocalNow() const
{
    // Elapsed ticks as a fraction of a day: MSecsPerDay ticks add one whole day.
    return m_StartLocal + static_cast<double>(TickCount() - m_StartTick) / MSecsPerDay;
}

void TManualClock::Advance(std::int64_t ms)
{
    const std::int64_t target = TickCount() + std::max<std::int64_t>(ms, 0);
    // A nested Advance only moves the tick; the outer loop picks it up through TickCount.
    if (m_Advancing) {
        m_Tick = target;
        return;
    }
    m_Advancing = true;
    struct TDone
    {
        bool &Flag;
        ~TDone() { Flag = false; }
    } done{m_Advancing};
    // At tick 0, Advance(100) with work due at 30 and 80 and nothing more before 100 runs
    // followers at 30, at 80 and then at 100.
    for (std::int64_t next = NextDue(); next <= target; next = NextDue()) {
        // max keeps time from going back when a nested advance has already passed next.
        m_Tick = std::max(TickCount(), next);
        RunFollowers();
    }
    m_Tick = std::max(TickCount(), target);
    RunFollowers();
}

int TManualClock::Follow(TFollower follower)
{
    m_Followers.emplace_back(++m_LastId, std::move(follower));
    return m_LastId;
}

void TManualClock::Unfollow(int id)
{
    std::erase_if(m_Followers, [id](const auto &entry) { return entry.first == id; });
}

std::int64_t TManualClock::NextDue() const
{
    std::int64_t next = std::numeric_limits<std::int64_t>::max();
    for (const auto &[id, follower] : m_Followers)
        next = std::min(next, follower.NextDue());
    return next;
}

void TManualClock::RunFollowers()
{
    // A follower's work may add or remove followers: look each one up again.
    std::vector<int> ids;
    for (const auto &[id, follower] : m_Followers)
        ids.push_back(id);
    for (const int id : ids) {
        const auto it = std::find_if(m_Followers.begin(), m_Followers.end(),
                                     [id](const auto &entry) { return entry.first == id; });
        if (it != m_Followers.end()) {
            // Copied first, since the work may erase this follower and the function stored with
            // it.
            const std::function<void()> run = it->second.RunDue;
            run();
        }
    }
}
