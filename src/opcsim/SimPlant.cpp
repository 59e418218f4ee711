/*
 * Implements the plant: the constructor turns the parsed definition into flat per-signal generator
 * arrays and an open-addressed item-id table, and then frees the definition's signal list. Values
 * are pure functions of plant time, except random walks and written setpoints, and each signal's
 * sample is cached per time. Servers and groups register under ids from one shared counter. Post
 * and Reschedule call Arm, which starts a single-shot Qt timer, or in manual-clock mode a clock
 * follower asks when work is due. RunDue then runs posted work first and due group cycles second,
 * and re-arms at the end.
 */
#include "opcsim/SimPlant.h"

#include "opcsim/SimConvert.h"
#include "opcsim/SimGroup.h"
#include "opcsim/SimServer.h"

#include <QCoreApplication>
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>
#include <thread>

namespace {

double Fraction(double x)
{
    return x - std::floor(x);
}

// A uniform number in [-1, 1) that depends only on the seed and the step.
double Noise(std::uint64_t seed, std::int64_t step)
{
    std::uint64_t z = seed + static_cast<std::uint64_t>(step) * 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // z >> 11 keeps 53 bits, so the quotient lies in [0, 2) and the result in [-1, 1); a shifted
    // value of exactly 2^52 gives 0.
    return static_cast<double>(z >> 11) / 4503599627370496.0 - 1.0; // 2^52
}

// Callbacks run client code, which must not unwind through the event loop; a COM server would
// see a failed call, and so does this one.
template <class F> void Guarded(F &&call)
{
    try {
        // Every exception is dropped, so one failing piece of work or group cycle does not stop
        // the rest of RunDue.
        call();
    } catch (...) {
    }
}

// A walk that falls far behind restarts from where it stands instead of replaying years.
constexpr std::int64_t MaxWalkCatchUp = 10'000'000;

} // namespace

TSimPlant::TSimPlant(TSimulationOptions options, TSimPlantDefinition definition)
    : m_Options(std::move(options)), m_Definition(std::move(definition))
{
    const std::size_t count = m_Definition.Signals.size();
    for (std::size_t i = 0; i < m_Definition.Branches.size(); ++i)
        m_BranchIndex.insert(m_Definition.Branches[i].Path, static_cast<int>(i));
    m_Generators.reserve(count);
    m_Signals.reserve(count);
    std::shared_ptr<const TSimSignalTexts> texts;
    // Only the previous signal's texts are compared, so signals share one texts object only when
    // they are adjacent and equal.
    for (const TSimSignalDefinition &s : m_Definition.Signals) {
        m_Generators.push_back(
            TGenerator{s.Kind, s.QualityMode, s.Type, static_cast<std::uint32_t>(s.Values.size()),
                       s.Low, s.High, s.Period, s.Phase, s.Step, s.Value, s.QualityPeriod, s.Seed});
        if (!texts || texts->Values != s.Values || texts->Unit != s.Unit ||
            texts->Description != s.Description)
            texts = std::make_shared<const TSimSignalTexts>(s);
        m_Signals.push_back(s);
        m_Signals.back().Texts = texts;
    }
    // A power of two of at least count * 1.25 + 1 and at least 16; with 100 signals, 126 rounds up
    // to 128 and the mask is 127.
    m_SignalSlots.assign(std::bit_ceil(std::max<std::size_t>(count + count / 4 + 1, 16)), 0);
    const std::size_t mask = m_SignalSlots.size() - 1;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t slot = qHash(m_Definition.Signals[i].ItemID) & mask;
        // Linear probing; the table is always larger than the signal count, so a free slot exists.
        while (m_SignalSlots[slot] != 0)
            slot = (slot + 1) & mask;
        m_SignalSlots[slot] = static_cast<std::uint32_t>(i + 1);
    }
    // The item ids are used above and dropped here; after this, ids are rebuilt from branch path
    // and name.
    m_Definition.Signals = std::vector<TSimSignalDefinition>();
    // -1 never equals a plant time, which starts at 0, so the first Sample of each signal
    // generates a value.
    m_SampleTime.assign(count, -1);
    m_SampleValue.assign(count, 0.0);
    m_SampleQuality.assign(count, OPC_QUALITY_BAD);
    std::uint32_t walks = 0;
    // Walk shares storage with ValueCount, so only random walks get an index, numbered in signal
    // order.
    for (TGenerator &generator : m_Generators)
        if (generator.Kind == skRandomWalk)
            generator.Walk = walks++;
    m_WalkStep.assign(walks, -1);
    m_WalkValue.assign(walks, 0.0);
    m_Written.assign(count, 0);
    m_StartFileTime = static_cast<qint64>(FileTimeToUInt64(CurrentFileTime()));
    // Supplying a clock implies manual mode.
    m_Options.ManualClock = m_Options.ManualClock || m_Options.Clock;
    if (m_Options.ManualClock) {
        if (!m_Options.Clock)
            m_Options.Clock = std::make_shared<TManualClock>();
        m_Clock = m_Options.Clock.get();
        // In clock ticks; nothing is due while the plant runs its own work (RunDue returns at
        // once then), and posted work is due at once.
        m_FollowerId = m_Options.Clock->Follow(TManualClock::TFollower{
            [this] {
                // Returns the next clock tick at which the plant must run: never while it runs,
                // the current time when work is pending, else the earliest group due time shifted
                // from plant time to ticks.
                if (m_Running)
                    return std::numeric_limits<qint64>::max();
                const qint64 next = m_Pending.empty() ? NextDue() : Now();
                return next == std::numeric_limits<qint64>::max() ? next : next + m_StartTick;
            },
            [this] { RunDue(); }});
    }
    // Read after the clock is chosen, so Now() is 0 right after construction.
    m_StartTick = m_Clock->TickCount();
}

TSimPlant::~TSimPlant()
{
    // Unfollowing first keeps the clock from calling into a destroyed plant.
    if (m_Options.Clock && m_FollowerId)
        m_Options.Clock->Unfollow(m_FollowerId);
    // m_Timer is a QPointer, so this is null, and deleting it does nothing, when the application
    // already destroyed the timer.
    delete m_Timer.data();
}

int TSimPlant::FindSignal(const QString &itemID) const
{
    const std::size_t mask = m_SignalSlots.size() - 1;
    // The table stores no ids, so each candidate is checked with HasItemID; an empty slot ends the
    // probe.
    for (std::size_t slot = qHash(itemID) & mask; m_SignalSlots[slot] != 0;
         slot = (slot + 1) & mask) {
        const std::uint32_t signal = m_SignalSlots[slot] - 1;
        if (HasItemID(signal, itemID))
            return static_cast<int>(signal);
    }
    return -1;
}

int TSimPlant::FindBranch(const QString &path) const
{
    return m_BranchIndex.value(path, -1);
}

bool TSimPlant::IsWellFormedItemID(const QString &itemID)
{
    // Rejects empty ids, surrounding whitespace, a leading or trailing separator and empty names
    // such as "a..b"; control characters are rejected below.
    if (itemID.isEmpty() || itemID.trimmed() != itemID || itemID.startsWith(SimSeparator) ||
        itemID.endsWith(SimSeparator) || itemID.contains(QStringLiteral("..")))
        return false;
    return std::none_of(itemID.begin(), itemID.end(), [](QChar c) { return c.unicode() < 0x20; });
}

QString TSimPlant::ItemIDOf(std::uint32_t signal) const
{
    const TSimSignal &s = m_Signals[signal];
    const QString &path = m_Definition.Branches[static_cast<std::size_t>(s.Branch)].Path;
    return path.isEmpty() ? s.Name : path + SimSeparator + s.Name;
}

bool TSimPlant::HasItemID(std::uint32_t signal, QStringView itemID) const
{
    const TSimSignal &s = m_Signals[signal];
    const QString &path = m_Definition.Branches[static_cast<std::size_t>(s.Branch)].Path;
    if (path.isEmpty())
        return itemID == s.Name;
    // Compares without building the id: path "Area1" and name "T1" need length 5 + 1 + 2 = 8, the
    // prefix, a separator at 5 and the suffix.
    return itemID.size() == path.size() + 1 + s.Name.size() && itemID.startsWith(path) &&
           itemID[path.size()] == SimSeparator && itemID.endsWith(s.Name);
}

double TSimPlant::AnalogSpan(std::uint32_t signal) const
{
    const TGenerator &g = m_Generators[signal];
    // Non-analog signals give 0, so the percent deadband does not apply to them.
    return m_Signals[signal].Analog ? g.High - g.Low : 0.0;
}

qint64 TSimPlant::Now() const
{
    return m_Clock->TickCount() - m_StartTick + m_Offset;
}

FILETIME TSimPlant::FileTimeAt(qint64 ms) const
{
    // FILETIME counts 100-ns units, so 1500 ms adds 15,000,000.
    return UInt64ToFileTime(static_cast<std::uint64_t>(m_StartFileTime + ms * 10000));
}

void TSimPlant::SetNow(qint64 ms)
{
    // Time only moves forward; an earlier target is ignored.
    if (ms > Now())
        m_Offset += ms - Now();
}

double TSimPlant::Sample(std::uint32_t signal, qint64 now, WORD &quality)
{
    // The second group sampling at the same time gets the cached value and quality; Write resets
    // the time to -1 to force a new sample.
    if (m_SampleTime[signal] != now) {
        m_SampleValue[signal] =
            m_Written[signal] ? m_WrittenValue.at(signal) : Generate(signal, now);
        m_SampleQuality[signal] = QualityAt(m_Generators[signal], now);
        m_SampleTime[signal] = now;
    }
    quality = m_SampleQuality[signal];
    return m_SampleValue[signal];
}

double TSimPlant::Generate(std::uint32_t signal, qint64 now)
{
    const TGenerator &s = m_Generators[signal];
    const double t = static_cast<double>(now) / 1000.0;
    // The position in the cycle, in [0, 1): t = 12.5 s with a 10 s period and phase 0 gives 0.25,
    // which is High for a sine and a quarter of the range for a ramp.
    const double cycle = Fraction(t / s.Period + s.Phase);
    double value = 0.0;
    switch (s.Kind) {
    case skConst: value = s.Value; break;
    case skSine:
        value = (s.Low + s.High) / 2.0 +
                (s.High - s.Low) / 2.0 * std::sin(2.0 * std::numbers::pi * cycle);
        break;
    case skRamp: value = s.Low + (s.High - s.Low) * cycle; break;
    case skSquare: value = cycle < 0.5 ? s.High : s.Low; break;
    case skBool: value = cycle < 0.5 ? 1.0 : 0.0; break;
    case skCounter: {
        // Steps count whole periods; the span includes one extra Step so High is reached: Low 0,
        // High 3, Step 1, Value 0 gives 0, 1, 2, 3, 0.
        const double steps = std::floor(t / s.Period);
        const double span = s.High - s.Low + s.Step;
        value = s.Low + std::fmod(s.Value - s.Low + steps * s.Step, span);
        break;
    }
    case skRandomWalk: value = RandomWalk(signal, now); break;
    case skString: {
        const auto count = static_cast<double>(s.ValueCount);
        // Returns the text index directly, each text lasting one period: 3 texts, a 2 s period and
        // t = 5 s give floor(0.833 * 3) = 2.
        return std::floor(Fraction(t / (s.Period * count) + s.Phase) * count);
    }
    }
    return Canonicalize(value, s.Type);
}

// A walk of fixed steps whose increments depend only on the seed and the step number, so the
// value at a time is the same however often it was sampled.
double TSimPlant::RandomWalk(std::uint32_t signal, qint64 now)
{
    const TGenerator &s = m_Generators[signal];
    // Period is in seconds and now in milliseconds, so the step is the number of whole periods
    // elapsed.
    const auto step = static_cast<qint64>(std::floor(now / (s.Period * 1000.0)));
    qint64 &at = m_WalkStep[s.Walk];
    double &value = m_WalkValue[s.Walk];
    if (at < 0) {
        at = 0;
        value = s.Value;
    }
    // Far behind, the walk jumps to the step and keeps its value, so it then no longer depends on
    // the seed alone.
    if (step - at > MaxWalkCatchUp)
        at = step;
    // The walk only moves forward: sampling an earlier time returns the current value.
    while (at < step) {
        ++at;
        value += Noise(s.Seed, at) * s.Step;
        // Overshoot is reflected off the bound (High 100, value 103 gives 97); the clamp covers
        // steps larger than the range.
        if (value > s.High)
            value = 2.0 * s.High - value;
        if (value < s.Low)
            value = 2.0 * s.Low - value;
        value = std::clamp(value, s.Low, s.High);
    }
    return value;
}

WORD TSimPlant::QualityAt(const TGenerator &signal, qint64 now)
{
    constexpr WORD Uncertain = OPC_QUALITY_LAST_USABLE;
    switch (signal.QualityMode) {
    case sqGood: return OPC_QUALITY_GOOD;
    case sqUncertain: return Uncertain;
    case sqBad: return OPC_QUALITY_SENSOR_FAILURE;
    case sqCycle: {
        // Good for most of the cycle, then an uncertain and a bad phase.
        const double phase = Fraction(static_cast<double>(now) / 1000.0 / signal.QualityPeriod);
        if (phase < 0.6)
            return OPC_QUALITY_GOOD;
        return phase < 0.8 ? Uncertain : OPC_QUALITY_COMM_FAILURE;
    }
    }
    return OPC_QUALITY_GOOD;
}

HRESULT TSimPlant::Deliverable(std::uint32_t signal, double sample, VARTYPE requested,
                               const QLocale &locale, TVariant &out) const
{
    const VARTYPE type = m_Generators[signal].Type;
    if (type != VT_BSTR)
        return NumberToVariant(sample, type, requested, locale, out);
    const TSimSignal &s = m_Signals[signal];
    // Text signals are delivered only as text or in their canonical type.
    if (requested != VT_EMPTY && requested != VT_BSTR) {
        out = TVariant();
        return OPC_E_BADTYPE;
    }
    // Negative samples are tokens from Write; the text lives in m_WrittenText.
    if (sample < 0.0) {
        const auto it = m_WrittenText.find(signal);
        out = TVariant::FromString(it == m_WrittenText.end() ? QString() : it->second);
    } else {
        const auto index = static_cast<qsizetype>(sample);
        const QStringList &values = s.Texts->Values;
        out = TVariant::FromString(index < values.size() ? values[index] : QString());
    }
    return S_OK;
}

HRESULT TSimPlant::Write(std::uint32_t signal, const TVariant &value, const QLocale &locale)
{
    const TSimSignal &s = m_Signals[signal];
    double sample = 0.0;
    if (s.Type == VT_BSTR) {
        QString text;
        if (const HRESULT hr = VariantToText(value, locale, text); FAILED(hr))
            return hr;
        // Known texts keep their index, so writing the current text again changes nothing.
        if (const qsizetype index = s.Texts->Values.indexOf(text); index >= 0) {
            sample = static_cast<double>(index);
        } else if (m_Written[signal] && m_WrittenValue.at(signal) < 0.0 &&
                   m_WrittenText[signal] == text) {
            sample = m_WrittenValue.at(signal);
        } else {
            m_WrittenText[signal] = text;
            // Each new unknown text gets a fresh negative token (-1, -2, …), so the sample changes
            // even though it indexes no text.
            sample = static_cast<double>(-++m_TextVersion);
        }
    } else if (const HRESULT hr = VariantToNumber(value, s.Type, locale, sample); FAILED(hr)) {
        return hr;
    }
    m_Written[signal] = 1;
    m_WrittenValue[signal] = sample;
    // Drops the cached sample so a read at the same time sees the written value.
    m_SampleTime[signal] = -1;
    return S_OK;
}

quint64 TSimPlant::AddServer(TOPCSimServer *server)
{
    // Servers and groups share one counter, so no id is reused while the plant lives.
    m_Servers.emplace(++m_LastId, server);
    return m_LastId;
}

void TSimPlant::RemoveServer(quint64 id)
{
    m_Servers.erase(id);
}

TOPCSimServer *TSimPlant::FindServer(quint64 id) const
{
    const auto it = m_Servers.find(id);
    return it == m_Servers.end() ? nullptr : it->second;
}

quint64 TSimPlant::AddGroup(TOPCSimGroup *group)
{
    m_Groups.emplace(++m_LastId, group);
    return m_LastId;
}

void TSimPlant::RemoveGroup(quint64 id)
{
    m_Groups.erase(id);
}

TOPCSimGroup *TSimPlant::FindGroup(quint64 id) const
{
    const auto it = m_Groups.find(id);
    return it == m_Groups.end() ? nullptr : it->second;
}

HRESULT TSimPlant::EnterCall(bool disconnected) const
{
    const TSimulationKnobs &knobs = m_Options.Knobs;
    // Order of the knobs: delay, then thrown bad_alloc, then the failure code, and only then the
    // disconnected check.
    if (knobs.CallDelayMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(knobs.CallDelayMs));
    if (knobs.OutOfMemory)
        throw std::bad_alloc();
    if (FAILED(knobs.CallError))
        return knobs.CallError;
    return disconnected ? RPC_E_DISCONNECTED : S_OK;
}

bool TSimPlant::CallbacksAllowed() const
{
    return !m_Options.Knobs.StopCallbacks && SUCCEEDED(m_Options.Knobs.CallError);
}

void TSimPlant::Post(std::function<void()> work)
{
    m_Pending.push_back(std::move(work));
    // Arm starts the timer with no delay; inside RunDue it returns, and RunDue re-arms when done.
    Arm();
}

void TSimPlant::Reschedule()
{
    Arm();
}

qint64 TSimPlant::NextDue() const
{
    // Stays at the maximum when no group is scheduled, which callers treat as nothing due.
    qint64 next = std::numeric_limits<qint64>::max();
    for (const auto &[id, group] : m_Groups)
        if (group->Scheduled())
            next = std::min(next, group->NextDue());
    return next;
}

void TSimPlant::Arm()
{
    if (m_Running)
        return; // RunDue arms once it is done
    if (!m_Timer) {
        // Without an application object no timer is made, and only AdvanceTime runs the plant.
        if (!QCoreApplication::instance())
            return; // no event loop: only AdvanceTime drives the plant
        // Owned by the application as well, so whichever goes first takes the timer along.
        m_Timer = new QTimer(QCoreApplication::instance());
        m_Timer->setSingleShot(true);
        m_Timer->setTimerType(Qt::PreciseTimer);
        // Connected in the timer's own context, so the connection ends with the timer.
        QObject::connect(m_Timer, &QTimer::timeout, m_Timer, [this] { RunDue(); });
    }
    qint64 delay = -1;
    if (!m_Pending.empty())
        delay = 0;
    else if (const qint64 next = NextDue(); next != std::numeric_limits<qint64>::max())
        delay = m_Options.ManualClock ? -1 : std::max<qint64>(0, next - Now());
    if (delay < 0)
        m_Timer->stop();
    else
        m_Timer->start(static_cast<int>(std::min<qint64>(delay, 24 * 3600 * 1000)));
}

void TSimPlant::RunDue()
{
    if (m_Running)
        return;
    // A client may drop the last reference to the plant from inside a callback.
    const std::shared_ptr<TSimPlant> keep = shared_from_this();
    m_Running = true;
    std::vector<std::function<void()>> work;
    // Swapped out so work posted while it runs stays pending for the next run, which Arm schedules
    // at once.
    work.swap(m_Pending);
    for (auto &item : work)
        Guarded(item);

    const qint64 now = Now();
    std::vector<std::pair<qint64, quint64>> due;
    // Ids are collected first and sorted by due time, then id, because cycles may add or remove
    // groups.
    for (const auto &[id, group] : m_Groups)
        if (group->Scheduled() && group->NextDue() <= now)
            due.emplace_back(group->NextDue(), id);
    std::sort(due.begin(), due.end());
    for (const auto &[when, id] : due) {
        Guarded([&, id = id] {
            TOPCSimGroup *group = FindGroup(id);
            // Checked again because an earlier cycle or callback may have removed, deactivated or
            // rescheduled the group.
            if (group && group->Scheduled() && group->NextDue() <= now)
                group->RunCycle(now);
        });
    }
    m_Running = false;
    Arm();
}

void TSimPlant::AdvanceTime(qint64 ms)
{
    // On a manual clock, advancing the clock makes the follower run due work.
    if (m_FollowerId) {
        m_Options.Clock->Advance(ms);
        return;
    }
    // Negative ms counts as 0.
    const qint64 target = Now() + std::max<qint64>(ms, 0);
    // Steps through each due time so every cycle runs at its own time; it stops when called from
    // inside RunDue.
    while (!m_Running) {
        const qint64 next = NextDue();
        if (next > target)
            break;
        SetNow(next);
        RunDue();
    }
    // Finally moves to the target and runs once more for posted work.
    SetNow(target);
    RunDue();
}

void TSimPlant::RequestShutdown(const QString &reason)
{
    // Every registered server is told to begin its shutdown.
    for (const auto &[id, server] : m_Servers)
        server->BeginShutdown(reason);
}
