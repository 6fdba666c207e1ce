// backplane.cpp - the stand-in host's backplane: eight slots and their
// devices, the clock, and slot I/O (_orv_get_slot_offset, _orv_inp,
// _orv_outp).
#include "first_call.h"
#include "host_state.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>

#if defined(__linux__) && defined(__x86_64__)
#include <x86intrin.h>
#define ORV_HOST_TSC_CLOCK 1
#endif

namespace orvhost {

Device::~Device() = default;

// ---- the steady clock ----------------------------------------------------------
// A real-time bench reads it on every port access. Where the system keeps
// its own time by the processor's time-stamp counter (Linux on x86-64 with
// clocksource "tsc"), the host reads that counter itself: about half the
// cost of a system clock read. Its rate is measured against the system's
// steady clock over the first 2 ms after the host loaded, and taken 0.1%
// high (more than the system's own clock may be slewed), so that the host
// clock may run that much fast but never slow: no sleep measures shorter in
// host time than it was. Until those 2 ms have passed the host reads the
// system's clock; nothing waits for the measurement, so a program's start
// costs nothing for it.
namespace {

int64_t system_steady_ns()
{
    using Steady = std::chrono::steady_clock;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch())
        .count();
}

#if defined(ORV_HOST_TSC_CLOCK)
__extension__ typedef unsigned __int128 Wide;

constexpr int64_t kCalibrationSpan = 2000000;   // ns

struct TscReading {
    uint64_t tsc;
    int64_t ns;
};

// Without a fence: a read may be taken a little early, before the lock of
// the access it is for; bus_cycle() keeps each slot's times in order.
uint64_t read_tsc() { return __rdtsc(); }

// The counter and the system clock at one instant: the tightest of a few
// tries, so that a preemption between the reads does not skew the rate.
TscReading read_both()
{
    TscReading best{};
    uint64_t best_spread = UINT64_MAX;
    for (int i = 0; i < 8; ++i) {
        const uint64_t before = read_tsc();
        const int64_t ns = system_steady_ns();
        const uint64_t spread = read_tsc() - before;
        if (spread < best_spread) {
            best_spread = spread;
            best = {before + spread / 2, ns};
        }
    }
    return best;
}

const TscReading g_at_load = read_both();

struct TscClock {
    bool usable = false;
    TscReading base{};
    uint64_t ns_per_tick_q32 = 0;       // ns per counter tick, 32.32 fixed point
};

bool system_keeps_time_by_tsc()
{
    std::ifstream f("/sys/devices/system/clocksource/clocksource0/current_clocksource");
    std::string source;
    return static_cast<bool>(f >> source) && source == "tsc";
}

// Once the span since load has passed: the counter's rate over it.
TscClock calibrate()
{
    constexpr double kMargin = 1.001;
    TscClock c;
    if (!system_keeps_time_by_tsc())
        return c;
    const TscReading now = read_both();
    if (now.tsc <= g_at_load.tsc || now.ns - g_at_load.ns < kCalibrationSpan)
        return c;
    const double per_tick = static_cast<double>(now.ns - g_at_load.ns) /
                            static_cast<double>(now.tsc - g_at_load.tsc) * kMargin;
    c.ns_per_tick_q32 = static_cast<uint64_t>(per_tick * 4294967296.0);
    c.base = now;
    c.usable = c.ns_per_tick_q32 > 0;
    return c;
}

// The calibrated counter, once a read has found the span passed (and where
// the counter is the system's clock); null before.
std::atomic<const TscClock *> g_counter{nullptr};

void calibrate_once(int64_t system_ns)
{
    if (system_ns - g_at_load.ns < kCalibrationSpan)
        return;
    static const TscClock calibrated = calibrate();
    if (calibrated.usable)
        g_counter.store(&calibrated, std::memory_order_release);
}

int64_t tsc_ns(const TscClock &c)
{
    const Wide ticks = read_tsc() - c.base.tsc;
    return c.base.ns + static_cast<int64_t>((ticks * c.ns_per_tick_q32) >> 32);
}
#endif

}  // namespace

int64_t steady_ns()
{
#if defined(ORV_HOST_TSC_CLOCK)
    if (const TscClock *c = g_counter.load(std::memory_order_acquire))
        return tsc_ns(*c);
    const int64_t ns = system_steady_ns();
    calibrate_once(ns);   // this read stays the system's: it came first
    return ns;
#else
    return system_steady_ns();
#endif
}

namespace {

#if defined(_WIN32)
// Never destroyed on Windows: a DLL's destructors run under the loader lock,
// after the process's end has already stopped the dispatch thread, perhaps
// inside one of the host's locks; joining or destroying them would hang.
Host &g_host = *new Host;
#else
Host g_host;
#endif

int slot_of(uint32_t offset)
{
    if (offset < kSlotWindow || offset >= kSlotWindow * (kSlots + 1))
        return -1;
    return static_cast<int>(offset / kSlotWindow) - 1;
}

// Real time: the clock is read at most once per port access, and only when
// the device asks for the time (a FIFO data read of a module that holds
// data does not). The reading is kept for the rest of the access and is
// never behind the slot's last one, so a device never sees a time before
// one it has already seen. An access that did not ask has the slot's last
// time: for the device, it came right after the access before it.
struct AccessClock {
    uint64_t *slot_last = nullptr;      // the slot's last time, while in an access
    bool read = false;                  // the clock was read for this access
    uint64_t ns = 0;
};
// On ELF the library's own static TLS block: no lookup call per access.
#if defined(__ELF__)
#define ORV_HOST_FAST_TLS __attribute__((tls_model("initial-exec")))
#else
#define ORV_HOST_FAST_TLS
#endif
thread_local AccessClock t_access ORV_HOST_FAST_TLS;

class AccessTime {
public:
    AccessTime(AccessClock &c, uint64_t &slot_last) : c_(c)
    {
        c_.slot_last = &slot_last;
        c_.read = false;
    }
    ~AccessTime() { c_.slot_last = nullptr; }
    AccessTime(const AccessTime &) = delete;
    AccessTime &operator=(const AccessTime &) = delete;

    // The access's time, from the clock on the first call; caller holds the slot's lock.
    static uint64_t of_access(Host &h, AccessClock &c)
    {
        if (!c.read) {
            c.ns = std::max(clock_now(h), *c.slot_last);
            *c.slot_last = c.ns;
            c.read = true;
        }
        return c.ns;
    }
    // The access's time, known before it; caller holds the slot's lock.
    static void set(AccessClock &c, uint64_t t)
    {
        c.ns = std::max(t, *c.slot_last);
        *c.slot_last = c.ns;
        c.read = true;
    }
    uint64_t time_so_far() const { return c_.read ? c_.ns : *c_.slot_last; }

private:
    AccessClock &c_;
};

// One port access of a slot's device in real time, under the slot's lock.
// Its time is `at` when Known (at the controller's pace), else the clock is
// read inside the lock when the device asks (always while tracing, for the
// trace's times).
enum class AccessTimeIs { OnDemand, Known };
template <AccessTimeIs Time, typename Access>
uint64_t real_time_cycle(Host &h, int slot, Access access, uint64_t at = 0)
{
    if (slot < 0)
        return Time == AccessTimeIs::Known ? at : clock_now(h);
    SlotState &st = h.slot[slot];
    std::lock_guard<SlotLock> io(st.io);
    if (!st.dev)
        return Time == AccessTimeIs::Known ? at : clock_now(h);
    AccessTime during(t_access, st.last_access_ns);
    if (Time == AccessTimeIs::Known)
        AccessTime::set(t_access, at);
    else if (h.tracing.load(std::memory_order_relaxed))
        AccessTime::of_access(h, t_access);
    access(*st.dev);
    return during.time_so_far();
}

// ---- the controller's pace --------------------------------------------------------
// Windows of the host's steady clock: the host's own work (the turn, the
// device's call, the trace) lies inside them, and the thread leaves as its
// window ends.

// The next window of a bus that is free at `bus_free`: it begins now, or
// when the window before it ends. Returns its beginning (steady clock, ns).
int64_t take_bus_turn(std::atomic<int64_t> &bus_free, int64_t now, int64_t cost)
{
    int64_t free = bus_free.load(std::memory_order_relaxed);
    int64_t begin;
    do {
        begin = std::max(now, free);
    } while (!bus_free.compare_exchange_weak(free, begin + cost, std::memory_order_relaxed));
    return begin;
}

void spin_until(int64_t deadline_ns)
{
    while (steady_ns() < deadline_ns) {
    }
}

// The time around a window that its thread spends in the host outside it
// (a clock read before the window, leaving the spin after it), measured on
// bare windows of a bus of its own: the fastest of a few rounds, at most an
// eighth of the window. A thread leaves its window that much early, so that
// back-to-back accesses cost their window and no more; the bus's windows
// stay whole, so no access begins before the one before it has ended.
int64_t measure_pace_lead(int64_t cost)
{
    constexpr int kRounds = 3;
    const int64_t windows = std::clamp<int64_t>(2000000 / std::max<int64_t>(cost, 1), 4, 64);
    int64_t best = INT64_MAX;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int64_t> bus_free{0};
        const int64_t t0 = steady_ns();
        for (int64_t i = 0; i < windows; ++i)
            spin_until(take_bus_turn(bus_free, steady_ns(), cost) + cost);
        best = std::min(best, (steady_ns() - t0) / windows - cost);
    }
    return std::clamp<int64_t>(best, 0, cost / 8);
}

// A port access at the controller's pace: it waits for its window on the
// bus (behind the accesses of other threads), reaches the device at the
// window's beginning, which is the access's time, and holds the thread
// until the window ends.
template <typename Access>
uint64_t paced_cycle(Host &h, int slot, Access access)
{
    const int64_t cost = static_cast<int64_t>(h.ns_per_access.load(std::memory_order_relaxed));
    const int64_t now = steady_ns();
    const int64_t begin = take_bus_turn(h.bus_free_ns, now, cost);
    if (begin > now)
        spin_until(begin);
    const int64_t epoch = h.epoch_ns.load(std::memory_order_relaxed);
    const uint64_t t = real_time_cycle<AccessTimeIs::Known>(h, slot, access,
                                                            static_cast<uint64_t>(std::max(begin - epoch, int64_t{0})));
    spin_until(begin + cost - h.pace_lead_ns.load(std::memory_order_relaxed));
    return t;
}

// One port access of a slot's device. In the deterministic clock the bus
// cycle moves the clock on by one access before the slot's lock is taken.
template <typename Access>
uint64_t bus_cycle(Host &h, int slot, Access access)
{
    switch (h.mode.load(std::memory_order_relaxed)) {
    case ClockMode::RealTime:
        return real_time_cycle<AccessTimeIs::OnDemand>(h, slot, access);
    case ClockMode::Paced:
        return paced_cycle(h, slot, access);
    case ClockMode::Deterministic:
        break;
    }
    const uint64_t t = h.sim_ns.fetch_add(h.ns_per_access.load(std::memory_order_relaxed), std::memory_order_relaxed);
    if (slot < 0)
        return t;
    SlotState &st = h.slot[slot];
    std::lock_guard<SlotLock> io(st.io);
    if (st.dev)
        access(*st.dev);
    return t;
}

// The face of the backplane its devices see.
class SlotBackplane final : public Backplane {
public:
    uint64_t now_ns() override
    {
        AccessClock &c = t_access;
        return c.slot_last ? AccessTime::of_access(host(), c) : clock_now(host());
    }
    uint64_t last_tick_ns() override { return host().tick_ns.load(); }
    void raise_interrupt(int slot) override
    {
        if (!valid_slot(slot))
            return;
        Host &h = host();
        h.slot[slot].pending.store(true);
        if (h.delivery.load(std::memory_order_relaxed) == Delivery::Thread)
            h.notify();
    }
    void reschedule() override
    {
        Host &h = host();
        h.rescheduled.store(true);
        h.notify();
    }
    void lock_slot(int slot) override
    {
        if (valid_slot(slot))
            host().slot[slot].io.lock();
    }
    void unlock_slot(int slot) override
    {
        if (valid_slot(slot))
            host().slot[slot].io.unlock();
    }
};

SlotBackplane g_backplane;

// Takes the device out of its slot; caller holds st.io.
void unplug(SlotState &st)
{
    if (st.dev)
        st.dev->plugged(nullptr, -1);
    st.dev.reset();
}

}  // namespace

Host &host() { return g_host; }

Backplane &backplane() { return g_backplane; }

uint64_t clock_now(Host &h)
{
    if (real_time(h))
        return static_cast<uint64_t>(steady_ns() - h.epoch_ns.load(std::memory_order_relaxed));
    return h.sim_ns.load(std::memory_order_relaxed);
}

void service_devices(Host &h)
{
    for (SlotState &st : h.slot) {
        std::lock_guard<SlotLock> lock(st.io);
        if (st.dev)
            st.dev->service();
    }
}

// ---- the first-call hook (first_call.h) ------------------------------------------

std::atomic<detail::BenchOwner> detail::g_bench_owner{detail::BenchOwner::Nobody};

namespace {
std::atomic<detail::FirstCallHook> g_first_call_hook{nullptr};
}

void detail::set_first_call_hook(FirstCallHook hook) { g_first_call_hook.store(hook); }

void detail::run_first_call_hook(Caller caller)
{
    if (FirstCallHook hook = g_first_call_hook.load())
        hook(caller);
    else if (caller == Caller::Control)
        g_bench_owner.store(BenchOwner::Program);
}

// ---- control API --------------------------------------------------------------

void reset()
{
    detail::first_call(detail::Caller::Control);
    detail::reset_backplane();
}

void detail::reset_backplane()
{
    Host &h = host();
    // No thread is left over from the old backplane (a program that ends
    // after a reset ends with no thread of the host still running), and a
    // stub still running on it or elsewhere finishes first.
    std::unique_lock<std::mutex> quiet(h.delivering, std::defer_lock);
    if (!in_stub()) {
        stop_dispatcher(h);
        quiet.lock();
    }
    {
        std::lock_guard<std::mutex> lock(h.state);
        for (SlotState &st : h.slot) {
            std::lock_guard<SlotLock> io(st.io);
            unplug(st);
            st.last_access_ns = 0;
        }
        reset_dispatch(h);
        h.mode.store(ClockMode::Deterministic);
        h.ns_per_access.store(250);
        h.sim_ns.store(0);
    }
    h.tracing.store(false);
    trace_clear();
}

void insert(int slot, std::shared_ptr<Device> dev)
{
    detail::first_call(detail::Caller::Control);
    if (!valid_slot(slot))
        return;
    SlotState &st = host().slot[slot];
    std::lock_guard<SlotLock> io(st.io);
    unplug(st);
    st.dev = std::move(dev);
    if (st.dev)
        st.dev->plugged(&g_backplane, slot);
}

void remove(int slot) { insert(slot, nullptr); }

std::shared_ptr<Device> device(int slot)
{
    if (!valid_slot(slot))
        return nullptr;
    SlotState &st = host().slot[slot];
    std::lock_guard<SlotLock> io(st.io);
    return st.dev;
}

void set_clock(ClockMode mode, uint64_t ns_per_access)
{
    detail::first_call(detail::Caller::Control);
    Host &h = host();
    const int64_t lead = mode == ClockMode::Paced ? measure_pace_lead(static_cast<int64_t>(ns_per_access)) : 0;
    {
        std::lock_guard<std::mutex> lock(h.state);
        if (mode != ClockMode::Deterministic)
            h.epoch_ns.store(steady_ns() - static_cast<int64_t>(h.sim_ns.load()));
        h.mode.store(mode);
        h.ns_per_access.store(ns_per_access);
        h.pace_lead_ns.store(lead);
        for (SlotState &st : h.slot) {
            std::lock_guard<SlotLock> io(st.io);
            st.last_access_ns = 0;      // the clock may have moved back
        }
    }
    h.notify();
}

ClockMode clock_mode() { return host().mode.load(); }

uint64_t ns_per_access() { return host().ns_per_access.load(); }

uint64_t now_ns() { return clock_now(host()); }

void advance(uint64_t ns)
{
    detail::first_call(detail::Caller::Control);
    Host &h = host();
    if (h.mode.load() == ClockMode::Deterministic)
        h.sim_ns.fetch_add(ns);
    service_devices(h);
    fire_due_ticks(h);
    h.notify();
}

}  // namespace orvhost

// ---- ORVSDK: slot I/O -------------------------------------------------------------

using namespace orvhost;

extern "C" {

ORVSDK_API uint32_t ORVSDK_CALL _orv_get_slot_offset(int32_t slot)
{
    detail::first_call(detail::Caller::Host);
    Host &h = host();
    uint32_t base = valid_slot(slot) ? slot_base(slot) : 0;
    record(h, Call::GetSlotOffset, slot, static_cast<uint32_t>(slot), 0,
           static_cast<int32_t>(base), clock_now(h));
    return base;
}

ORVSDK_API int32_t ORVSDK_CALL _orv_inp(uint32_t offset)
{
    detail::first_call(detail::Caller::Host);
    Host &h = host();
    int slot = slot_of(offset);
    int32_t value = 0xFF;   // an empty bus floats high
    uint64_t t = bus_cycle(h, slot, [&](Device &dev) { value = dev.read(offset - slot_base(slot)); });
    record(h, Call::Inp, slot, offset, 0, value, t);
    return value;
}

ORVSDK_API void ORVSDK_CALL _orv_outp(uint32_t offset, int32_t value)
{
    detail::first_call(detail::Caller::Host);
    Host &h = host();
    int slot = slot_of(offset);
    uint64_t t = bus_cycle(h, slot, [&](Device &dev) {
        dev.write(offset - slot_base(slot), static_cast<uint8_t>(value));
    });
    record(h, Call::Outp, slot, offset, value, 0, t);
}

}  // extern "C"
