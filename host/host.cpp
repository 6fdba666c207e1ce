// host.cpp - the stand-in ORVSDK: slot I/O over a simulated backplane, the
// backplane timer, per-slot interrupts, the call trace and the clock.
#include "ORVSDK.h"
#include "auto_bench.h"
#include "orv_host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace orvhost {

// Simulates a backplane of card slots behind the C functions of the ORVSDK. A port access moves
// the clock, maps its offset to a slot, calls the device there under that slot's io mutex and then
// goes into the trace. A device's interrupt request only sets a flag; the dispatch thread or
// deliver_pending() later runs the attached stub. Timer ticks come from the dispatch thread,
// advance() or fire_timer(). All of it shares one Host, and stubs and timer callbacks run with
// neither the state nor an io mutex held, because they call back into these functions.
Device::~Device() = default;

namespace {

using Steady = std::chrono::steady_clock;

// Only differences between two readings mean anything; the steady clock never runs backwards, so
// host time cannot either while the epoch stays put.
int64_t steady_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch()).count();
}

struct SlotState {
    std::mutex io;                      // serialises calls into the device
    // Null while the slot is empty; read and replaced under io. device() hands out shared copies,
    // so a device can outlive its removal from the slot.
    std::shared_ptr<Device> dev;
    orv_HostHandler handler = nullptr;  // under Host::state
    int32_t param = 0;                  // under Host::state
    bool refuse = false;                // under Host::state
    // Switching off does not clear pending: a request raised meanwhile is delivered once the
    // interrupt is on again.
    std::atomic<bool> on{false};
    // A flag, not a counter: several raises before a delivery lead to one run of the stub.
    std::atomic<bool> pending{false};
    // Counts stub runs, not raises; a request dropped by line_still_up() is not counted.
    std::atomic<uint64_t> delivered{0};
};

struct Host {
    SlotState slot[kSlots];
    std::mutex state;                   // handlers, params, refusals, timer

    // clock
    std::atomic<ClockMode> mode{ClockMode::Deterministic};
    std::atomic<uint64_t> ns_per_access{250};
    // Deterministic time. Port accesses and advance() move it forward; a reset puts it back to 0.
    std::atomic<uint64_t> sim_ns{0};
    // Real time: the steady clock's reading (ns) at host time 0; atomic, as
    // every port access reads it while set_clock() may move it.
    std::atomic<int64_t> epoch_ns{steady_ns()};

    // trace
    std::atomic<bool> tracing{false};
    // Taken after a slot's io mutex has been released, so a long trace does not hold up the
    // devices.
    std::mutex trace_mutex;
    std::vector<TraceEntry> entries;

    // interrupts: the dispatch thread sleeps on `wake` (with its own leaf
    // mutex, so devices may raise a request from inside an access), and
    // every stub runs under `delivering`, so stubs never overlap.
    std::atomic<Delivery> delivery{Delivery::Thread};
    std::mutex wake_mutex;
    std::condition_variable wake;
    std::mutex delivering;
    // Started by the first timer or attached handler and kept running across reset_backplane();
    // only the destructor ends it.
    std::thread dispatcher;
    std::atomic<std::thread::id> dispatcher_id{};
    std::atomic<bool> stopping{false};

    // backplane timer (under state)
    bool timer_on = false;
    orv_HostHandler timer_cb = nullptr;
    uint64_t timer_period_ns = 0;
    // Absolute host time on the scale of clock_now(), not a remaining interval.
    uint64_t timer_due_ns = 0;
    std::atomic<uint64_t> tick_ns{0};

    // The flag must be set before the wake-up, or the thread could check it, find it clear and
    // sleep again. The join is needed because destroying a joinable std::thread terminates the
    // process.
    ~Host()
    {
        stopping.store(true);
        notify();
        if (dispatcher.joinable())
            dispatcher.join();
    }

    // The empty lock closes a gap: the dispatch thread tests its condition under wake_mutex, so
    // passing through that mutex means it either sees the caller's change or is already asleep and
    // gets the signal. Without it the signal could fall between test and sleep and be lost until
    // the timeout. Callers change their flag first.
    void notify()
    {
        { std::lock_guard<std::mutex> lock(wake_mutex); }
        wake.notify_all();
    }
};

#if defined(_WIN32)
// Never destroyed on Windows: a DLL's destructors run under the loader lock,
// after the process's end has already stopped the dispatch thread, perhaps
// inside one of the host's locks; joining or destroying them would hang.
Host &g_host = *new Host;
#else
Host g_host;
#endif

inline Host &host() { return g_host; }

// Per thread, since ticks run on whichever thread delivers them: the dispatch thread or a caller
// of advance() or fire_timer().
thread_local bool t_on_timer = false;
// Tells reset_backplane() that this thread already holds `delivering`.
thread_local bool t_in_stub = false;

// The first window belongs to no slot, hence the minus one: offsets from kSlotWindow to 2 *
// kSlotWindow - 1 are slot 0. The upper bound is the first offset past the last slot's window.
// Anything outside gives -1.
int slot_of(uint32_t offset)
{
    if (offset < kSlotWindow || offset >= kSlotWindow * (kSlots + 1))
        return -1;
    return static_cast<int>(offset / kSlotWindow) - 1;
}

uint64_t clock_now(Host &h)
{
    if (h.mode.load(std::memory_order_relaxed) == ClockMode::RealTime)
        return static_cast<uint64_t>(steady_ns() - h.epoch_ns.load(std::memory_order_relaxed));
    return h.sim_ns.load(std::memory_order_relaxed);
}

// One bus cycle: the deterministic clock moves on by one access.
uint64_t bus_cycle(Host &h)
{
    if (h.mode.load(std::memory_order_relaxed) == ClockMode::RealTime)
        return clock_now(h);
    // fetch_add returns the time before the step, so an access is stamped with its start: three
    // accesses from 0 at 250 ns each get 0, 250 and 500 and leave the clock at 750.
    return h.sim_ns.fetch_add(h.ns_per_access.load(std::memory_order_relaxed),
                              std::memory_order_relaxed);
}

// Kept out of line so that callers carry only the test in record() while tracing is off. Entries
// stand in the order threads get here, which with several threads need not be the order of their
// times.
[[gnu::noinline]] void append(Host &h, const TraceEntry &e)
{
    std::lock_guard<std::mutex> lock(h.trace_mutex);
    h.entries.push_back(e);
}

// Cheap when the trace is off: one relaxed load.
inline void record(Host &h, Call call, int32_t slot, uint32_t offset, int32_t value,
                   int32_t result, uint64_t t)
{
    if (h.tracing.load(std::memory_order_relaxed))
        append(h, {call, slot, offset, value, result, t});
}

bool valid_slot(int32_t slot) { return slot >= 0 && slot < kSlots; }

// A raise whose device has lowered its request line again is dropped.
bool line_still_up(SlotState &st)
{
    // Takes io itself, so the caller must not hold it. An empty slot counts as still asking, which
    // lets raise_interrupt() work without a device.
    std::lock_guard<std::mutex> io(st.io);
    return !st.dev || st.dev->interrupt_asserted();
}

// One pass over the slots: runs the stub of every slot whose request is
// pending and whose interrupt is switched on. Called without any host lock
// but `delivering`: the stub calls back into the library, which calls the
// host again.
int run_pending_once(Host &h)
{
    int ran = 0;
    for (int s = 0; s < kSlots; ++s) {
        SlotState &st = h.slot[s];
        if (!st.pending.load() || !st.on.load())
            continue;
        // Copied out under the lock and called after its release: the stub may attach, detach or
        // set a parameter, which takes the same mutex.
        orv_HostHandler handler;
        {
            std::lock_guard<std::mutex> lock(h.state);
            handler = st.handler;
        }
        if (!handler)
            continue;
        // Cleared before the line is checked and the stub runs, so a raise during either sets it
        // again for the next pass. Clearing it afterwards would lose that raise.
        st.pending.store(false);
        if (!line_still_up(st))
            continue;
        st.delivered.fetch_add(1);
        t_in_stub = true;
        handler();
        t_in_stub = false;
        ++ran;
    }
    return ran;
}

bool work_pending(Host &h)
{
    for (SlotState &st : h.slot)
        if (st.pending.load() && st.on.load())
            return true;
    return false;
}

// Stubs that raise again (a backlog of blocks) run again; the bound keeps a
// device that raises on every access from holding the caller for ever.
int run_pending(Host &h)
{
    // 65536 passes. Whatever is still pending then stays flagged for the next call.
    constexpr int kMaxPasses = 1 << 16;
    // Not recursive, so a stub must not call deliver_pending().
    std::lock_guard<std::mutex> lock(h.delivering);
    int ran = 0;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        int n = run_pending_once(h);
        ran += n;
        // A pass that ran nothing ends the loop. If each run raises again until three blocks are
        // read, three passes run one stub each, the fourth runs none, and the result is 3.
        if (n == 0)
            break;
    }
    return ran;
}

// Locks one slot at a time, so accesses to the other slots go on meanwhile.
void service_devices(Host &h)
{
    for (SlotState &st : h.slot) {
        std::lock_guard<std::mutex> lock(st.io);
        if (st.dev)
            st.dev->service();
    }
}

// Takes the next tick off the running timer if it is due at `now`.
bool take_due_tick(Host &h, uint64_t now, uint64_t *tick, orv_HostHandler *cb)
{
    std::lock_guard<std::mutex> lock(h.state);
    // A tick is due as soon as the clock equals its due time, not only after it.
    if (!h.timer_on || now < h.timer_due_ns)
        return false;
    *tick = h.timer_due_ns;
    *cb = h.timer_cb;
    // The next due time counts from the last due time, not from now, so late ticks are made up
    // without drift: due at 1000 with a period of 1000 and now 3500, repeated calls give 1000,
    // 2000 and 3000 and leave 4000 due.
    if (h.timer_period_ns == 0)
        h.timer_on = false;             // a zero period fires once
    else
        h.timer_due_ns += h.timer_period_ns;
    return true;
}

// One tick: every device hears it, then the library's callback runs in
// timer context.
void deliver_tick(Host &h, uint64_t tick, orv_HostHandler cb)
{
    // Stored first, so last_tick_ns() already names this tick inside the devices and the callback.
    h.tick_ns.store(tick);
    // Saved rather than simply cleared at the end: a callback that fires another tick must still
    // count as timer context when the inner one returns.
    bool was = t_on_timer;
    t_on_timer = true;
    for (SlotState &st : h.slot) {
        std::lock_guard<std::mutex> lock(st.io);
        if (st.dev)
            st.dev->timer_tick();
    }
    // Null is allowed, as orv_SetBPTimerOut() stores what it is given; the devices then still hear
    // the tick.
    if (cb)
        cb();
    t_on_timer = was;
}

// Clock and timer are read afresh for each tick, so a callback that kills the timer ends the loop,
// and time used up by its own port accesses counts.
void fire_due_ticks(Host &h)
{
    uint64_t tick;
    orv_HostHandler cb;
    while (take_due_tick(h, clock_now(h), &tick, &cb))
        deliver_tick(h, tick, cb);
}

// No timer gives the largest value, so the caller's min() keeps its own wait. An overdue timer
// gives 0, as the unsigned subtraction would wrap round.
uint64_t next_due_in_ns(Host &h)
{
    std::lock_guard<std::mutex> lock(h.state);
    if (!h.timer_on)
        return UINT64_MAX;
    uint64_t now = clock_now(h);
    return h.timer_due_ns > now ? h.timer_due_ns - now : 0;
}

// The dispatch thread: runs interrupt stubs; in real time it also keeps the
// devices' time-driven state moving (every 50 us) and fires the backplane
// timer when it comes due. In the deterministic clock it fires the timer
// only when delivery is Thread (with Manual delivery only advance() and
// fire_timer() do, so a test stays in step).
void dispatch_loop(Host &h)
{
    while (!h.stopping.load()) {
        bool realtime = h.mode.load() == ClockMode::RealTime;
        bool threaded = h.delivery.load() == Delivery::Thread;
        uint64_t wait_ns = realtime ? 50000 : 2000000;
        if (realtime || threaded)
            wait_ns = std::min(wait_ns, next_due_in_ns(h));
        {
            std::unique_lock<std::mutex> lock(h.wake_mutex);
            // Only a stop or a deliverable interrupt ends the wait early. A notify for a new timer
            // or clock does not meet the condition, so those are picked up at the timeout, at most
            // about 2 ms later.
            h.wake.wait_for(lock, std::chrono::nanoseconds(wait_ns), [&h] {
                return h.stopping.load() ||
                       (h.delivery.load() == Delivery::Thread && work_pending(h));
            });
        }
        if (h.stopping.load())
            break;
        // Read again, since either setting may have changed during the wait.
        realtime = h.mode.load() == ClockMode::RealTime;
        threaded = h.delivery.load() == Delivery::Thread;
        // Devices and ticks come before the stubs, so a request they raise is delivered in this
        // same round.
        if (realtime)
            service_devices(h);
        if (realtime || threaded)
            fire_due_ticks(h);
        if (h.delivery.load() == Delivery::Thread)
            run_pending(h);
    }
}

// The caller's lock makes the test and the start one step, so two threads cannot both start a
// dispatcher.
void ensure_dispatcher(Host &h)
{
    // Caller holds h.state.
    if (!h.dispatcher.joinable()) {
        h.dispatcher = std::thread([&h] { dispatch_loop(h); });
        h.dispatcher_id.store(h.dispatcher.get_id());
    }
}

}  // namespace

// ---- control API --------------------------------------------------------------

void lock_slot(int slot)
{
    // Keeps port accesses, service and ticks away from the device until unlock_slot(). The mutex
    // is not recursive, so the holder must not reach the same slot through _orv_inp() or
    // _orv_outp(). A slot out of range is ignored here and in unlock_slot() alike.
    if (valid_slot(slot))
        host().slot[slot].io.lock();
}

// Must run on the thread that called lock_slot(), as a std::mutex requires.
void unlock_slot(int slot)
{
    if (valid_slot(slot))
        host().slot[slot].io.unlock();
}

void reset()
{
    detail::control_call();
    detail::reset_backplane();
}

void detail::reset_backplane()
{
    Host &h = host();
    // A stub still running on the dispatch thread finishes first.
    std::unique_lock<std::mutex> quiet(h.delivering, std::defer_lock);
    // Called from a stub, this thread already holds the mutex through run_pending(), and locking
    // it again would deadlock.
    if (!t_in_stub)
        quiet.lock();
    {
        std::lock_guard<std::mutex> lock(h.state);
        for (SlotState &st : h.slot) {
            std::lock_guard<std::mutex> io(st.io);
            // Runs under both state and io, so a device's plugged() must not call anything that
            // takes either, such as handler_attached() or device().
            if (st.dev)
                st.dev->plugged(-1);
            st.dev.reset();
            st.handler = nullptr;
            st.param = 0;
            st.on.store(false);
            st.refuse = false;
            st.pending.store(false);
            st.delivered.store(0);
        }
        // The old due time may stay, as it is not read while the timer is off and
        // orv_SetBPTimerOut() sets a new one.
        h.timer_on = false;
        h.timer_cb = nullptr;
        h.timer_period_ns = 0;
        h.tick_ns.store(0);
        h.delivery.store(Delivery::Thread);
        h.mode.store(ClockMode::Deterministic);
        h.ns_per_access.store(250);
        h.sim_ns.store(0);
        h.epoch_ns.store(steady_ns());
    }
    // Switched off before the clear, so that later accesses do not fill the list again.
    h.tracing.store(false);
    trace_clear();
}

void insert(int slot, std::shared_ptr<Device> dev)
{
    detail::control_call();
    if (!valid_slot(slot))
        return;
    SlotState &st = host().slot[slot];
    std::lock_guard<std::mutex> io(st.io);
    // The old device hears -1 before the new one takes its place. Handler, parameter, switch and
    // pending request belong to the slot and stay as they are; a null device leaves the slot
    // empty.
    if (st.dev)
        st.dev->plugged(-1);
    st.dev = std::move(dev);
    if (st.dev)
        st.dev->plugged(slot);
}

void remove(int slot) { insert(slot, nullptr); }

std::shared_ptr<Device> device(int slot)
{
    if (!valid_slot(slot))
        return nullptr;
    SlotState &st = host().slot[slot];
    std::lock_guard<std::mutex> io(st.io);
    return st.dev;
}

void set_clock(ClockMode mode, uint64_t ns_per_access)
{
    detail::control_call();
    Host &h = host();
    {
        std::lock_guard<std::mutex> lock(h.state);
        // Sets the epoch back by the simulated time, so real time carries on from it: with sim_ns
        // at 5000 the clock reads 5000 right after the switch, not 0.
        h.epoch_ns.store(steady_ns() - static_cast<int64_t>(h.sim_ns.load()));
        h.mode.store(mode);
        h.ns_per_access.store(ns_per_access);
    }
    h.notify();
}

ClockMode clock_mode() { return host().mode.load(); }

uint64_t now_ns() { return clock_now(host()); }

// Ticks run on the calling thread after the whole jump. With a period of 1000 first due at 1000,
// advance(3000) from 0 delivers 1000, 2000 and 3000; in the first callback now_ns() is already
// 3000 while last_tick_ns() is 1000. In real time the clock is left alone, but devices are
// serviced and due ticks fired.
void advance(uint64_t ns)
{
    detail::control_call();
    Host &h = host();
    if (h.mode.load() == ClockMode::Deterministic)
        h.sim_ns.fetch_add(ns);
    service_devices(h);
    fire_due_ticks(h);
    h.notify();
}

// Has no default case, so a compiler can warn when a new Call lacks a name; the final return
// covers values outside the enum.
const char *call_name(Call call)
{
    switch (call) {
    case Call::GetSlotOffset: return "_orv_get_slot_offset";
    case Call::Inp: return "_orv_inp";
    case Call::Outp: return "_orv_outp";
    case Call::SetBPTimerOut: return "orv_SetBPTimerOut";
    case Call::SetBPTimerInterruptPriority: return "orv_SetBPTimerInterruptPriority";
    case Call::KillBPTimer: return "orv_KillBPTimer";
    case Call::PrepareSlotInterrupt: return "orv_PrepareSlotInterrupt";
    case Call::AttachSlotHandler: return "orv_AttachSlotHandler";
    case Call::SetSlotHandlerParam: return "orv_SetSlotHandlerParam";
    case Call::SwitchSlotInterrupt: return "orv_SwitchSlotInterrupt";
    case Call::DetachSlotHandler: return "orv_DetachSlotHandler";
    }
    return "?";
}

std::string to_string(const TraceEntry &e)
{
    char buf[160];
    switch (e.call) {
    case Call::Inp:
        std::snprintf(buf, sizeof buf, "inp  0x%04x (slot %d reg %u) -> 0x%02x", e.offset, e.slot,
                      e.reg(), static_cast<unsigned>(e.result));
        break;
    case Call::Outp:
        std::snprintf(buf, sizeof buf, "outp 0x%04x (slot %d reg %u) <- 0x%02x", e.offset, e.slot,
                      e.reg(), static_cast<unsigned>(e.value));
        break;
    default:
        // For these calls the offset field carries the first argument, not an address: switching
        // slot 2 on prints orv_SwitchSlotInterrupt(2, 1) -> 1.
        std::snprintf(buf, sizeof buf, "%s(%u, %d) -> %d", call_name(e.call), e.offset, e.value,
                      e.result);
        break;
    }
    return buf;
}

void trace_enable(bool on)
{
    detail::control_call();
    host().tracing.store(on);
}

void trace_clear()
{
    Host &h = host();
    std::lock_guard<std::mutex> lock(h.trace_mutex);
    h.entries.clear();
}

// Returns a copy, so the caller can walk it while other threads go on recording.
std::vector<TraceEntry> trace()
{
    Host &h = host();
    std::lock_guard<std::mutex> lock(h.trace_mutex);
    return h.entries;
}

// Slot -2 matches every entry of the call; -1 picks those recorded without a slot, such as timer
// calls and port offsets outside the windows.
std::vector<TraceEntry> trace_of(Call call, int slot)
{
    std::vector<TraceEntry> out;
    for (const TraceEntry &e : trace())
        if (e.call == call && (slot == -2 || e.slot == slot))
            out.push_back(e);
    return out;
}

// Gives the values as the caller passed them, in trace order: for 0x1FF the device gets 0xFF, but
// 0x1FF is listed here.
std::vector<int32_t> writes_to(int slot, unsigned reg)
{
    std::vector<int32_t> out;
    for (const TraceEntry &e : trace_of(Call::Outp, slot))
        if (e.reg() == reg)
            out.push_back(e.value);
    return out;
}

size_t reads_of(int slot, unsigned reg)
{
    size_t n = 0;
    for (const TraceEntry &e : trace_of(Call::Inp, slot))
        n += (e.reg() == reg);
    return n;
}

size_t count_of(Call call, int slot) { return trace_of(call, slot).size(); }

void set_delivery(Delivery d)
{
    detail::control_call();
    Host &h = host();
    // Stored before the wake-up, so a change to Thread gets requests already pending delivered
    // without waiting for the timeout.
    h.delivery.store(d);
    h.notify();
}

// Takes neither state nor io, so a device may call it from inside its own read or write. Under
// Manual delivery the flag just waits for deliver_pending().
void raise_interrupt(int slot)
{
    if (!valid_slot(slot))
        return;
    Host &h = host();
    h.slot[slot].pending.store(true);
    if (h.delivery.load(std::memory_order_relaxed) == Delivery::Thread)
        h.notify();
}

// Runs the stubs on the calling thread in either delivery mode, first waiting for a round in
// progress elsewhere. Returns the number of stubs run.
int deliver_pending() { return run_pending(host()); }

bool interrupt_switched_on(int slot) { return valid_slot(slot) && host().slot[slot].on.load(); }

bool handler_attached(int slot)
{
    Host &h = host();
    std::lock_guard<std::mutex> lock(h.state);
    return valid_slot(slot) && h.slot[slot].handler != nullptr;
}

int32_t handler_param(int slot)
{
    Host &h = host();
    std::lock_guard<std::mutex> lock(h.state);
    return valid_slot(slot) ? h.slot[slot].param : 0;
}

uint64_t interrupts_delivered(int slot)
{
    return valid_slot(slot) ? host().slot[slot].delivered.load() : 0;
}

// Affects later attaches only; a handler already in place stays. A reset lifts the refusal.
void refuse_attach(int slot, bool refuse)
{
    detail::control_call();
    Host &h = host();
    std::lock_guard<std::mutex> lock(h.state);
    if (valid_slot(slot))
        h.slot[slot].refuse = refuse;
}

bool on_dispatch_thread() { return std::this_thread::get_id() == host().dispatcher_id.load(); }

bool timer_running()
{
    Host &h = host();
    std::lock_guard<std::mutex> lock(h.state);
    return h.timer_on;
}

// Delivers a tick at once, stamped with the current time, whether or not one is due. The due time
// does not move, so the regular ticks follow as before; a stopped timer does nothing.
void fire_timer()
{
    detail::control_call();
    Host &h = host();
    orv_HostHandler cb;
    {
        std::lock_guard<std::mutex> lock(h.state);
        if (!h.timer_on)
            return;
        cb = h.timer_cb;
    }
    deliver_tick(h, clock_now(h), cb);
}

bool on_timer_thread() { return t_on_timer; }

uint64_t last_tick_ns() { return host().tick_ns.load(); }

// Keeps the last period after the timer is killed, so 0 means none set since the reset or one that
// fires once.
uint64_t timer_period_ns()
{
    Host &h = host();
    std::lock_guard<std::mutex> lock(h.state);
    return h.timer_period_ns;
}

}  // namespace orvhost

// ---- ORVSDK ---------------------------------------------------------------------

using namespace orvhost;

extern "C" {

ORVSDK_API uint32_t ORVSDK_CALL _orv_get_slot_offset(int32_t slot)
{
    detail::first_host_call();
    Host &h = host();
    uint32_t base = valid_slot(slot) ? slot_base(slot) : 0;
    record(h, Call::GetSlotOffset, slot, static_cast<uint32_t>(slot), 0,
           static_cast<int32_t>(base), clock_now(h));
    return base;
}

ORVSDK_API int32_t ORVSDK_CALL _orv_inp(uint32_t offset)
{
    detail::first_host_call();
    Host &h = host();
    // The clock moves before the device is called, and also when the slot is empty. From 1000 at
    // 250 ns, the device's read() sees 1250 while the trace entry says 1000.
    uint64_t t = bus_cycle(h);
    int slot = slot_of(offset);
    int32_t value = 0xFF;   // an empty bus floats high
    if (slot >= 0) {
        SlotState &st = h.slot[slot];
        std::lock_guard<std::mutex> io(st.io);
        if (st.dev)
            value = st.dev->read(offset - slot_base(slot));
    }
    record(h, Call::Inp, slot, offset, 0, value, t);
    return value;
}

ORVSDK_API void ORVSDK_CALL _orv_outp(uint32_t offset, int32_t value)
{
    detail::first_host_call();
    Host &h = host();
    uint64_t t = bus_cycle(h);
    int slot = slot_of(offset);
    if (slot >= 0) {
        SlotState &st = h.slot[slot];
        std::lock_guard<std::mutex> io(st.io);
        // The device gets the low eight bits only; the trace keeps the full value.
        if (st.dev)
            st.dev->write(offset - slot_base(slot), static_cast<uint8_t>(value));
    }
    record(h, Call::Outp, slot, offset, value, 0, t);
}

ORVSDK_API int32_t ORVSDK_CALL orv_SetBPTimerOut(uint32_t a, uint32_t b, orv_HostHandler on_timer)
{
    detail::first_host_call();
    Host &h = host();
    {
        std::lock_guard<std::mutex> lock(h.state);
        h.timer_on = true;
        h.timer_cb = on_timer;
        // The product of a and b is in microseconds: 10 and 100 give 1000 us, or 1000000 ns. The
        // cast comes first because 100000 times 50000 would already overflow 32 bits.
        h.timer_period_ns = static_cast<uint64_t>(a) * b * 1000u;
        // The first tick comes a full period from now; a zero period is due at once. There is one
        // timer, so a new call replaces the running one.
        h.timer_due_ns = clock_now(h) + h.timer_period_ns;
        ensure_dispatcher(h);
    }
    h.notify();
    record(h, Call::SetBPTimerOut, -1, a, static_cast<int32_t>(b), 1, clock_now(h));
    return 1;
}

ORVSDK_API int32_t ORVSDK_CALL orv_SetBPTimerInterruptPriority(int32_t timer, int32_t priority)
{
    detail::first_host_call();
    Host &h = host();
    record(h, Call::SetBPTimerInterruptPriority, -1, static_cast<uint32_t>(timer), priority, 1,
           clock_now(h));
    return 1;
}

// The timer number is only traced. A callback already under way is not waited for and may finish
// after the return.
ORVSDK_API int32_t ORVSDK_CALL orv_KillBPTimer(int32_t timer)
{
    detail::first_host_call();
    Host &h = host();
    {
        std::lock_guard<std::mutex> lock(h.state);
        h.timer_on = false;
    }
    record(h, Call::KillBPTimer, -1, static_cast<uint32_t>(timer), 0, 1, clock_now(h));
    return 1;
}

ORVSDK_API int32_t ORVSDK_CALL orv_PrepareSlotInterrupt(int32_t slot, int32_t mode)
{
    detail::first_host_call();
    Host &h = host();
    record(h, Call::PrepareSlotInterrupt, slot, static_cast<uint32_t>(slot), mode, 1, clock_now(h));
    return 1;
}

// Returns 0 for a slot out of range, a refused slot or a null handler, and then leaves any earlier
// handler in place; otherwise the new one replaces it.
ORVSDK_API int32_t ORVSDK_CALL orv_AttachSlotHandler(int32_t slot, orv_HostHandler handler)
{
    detail::first_host_call();
    Host &h = host();
    int32_t result = 0;
    if (valid_slot(slot)) {
        std::lock_guard<std::mutex> lock(h.state);
        if (!h.slot[slot].refuse && handler) {
            h.slot[slot].handler = handler;
            ensure_dispatcher(h);
            result = 1;
        }
    }
    record(h, Call::AttachSlotHandler, slot, static_cast<uint32_t>(slot), 0, result, clock_now(h));
    return result;
}

// The value is only kept for handler_param(); stubs are called without arguments. The result is 1
// even for a slot out of range.
ORVSDK_API int32_t ORVSDK_CALL orv_SetSlotHandlerParam(int32_t slot, int32_t param)
{
    detail::first_host_call();
    Host &h = host();
    if (valid_slot(slot)) {
        std::lock_guard<std::mutex> lock(h.state);
        h.slot[slot].param = param;
    }
    record(h, Call::SetSlotHandlerParam, slot, static_cast<uint32_t>(slot), param, 1, clock_now(h));
    return 1;
}

ORVSDK_API int32_t ORVSDK_CALL orv_SwitchSlotInterrupt(int32_t slot, int32_t on)
{
    detail::first_host_call();
    Host &h = host();
    if (valid_slot(slot))
        h.slot[slot].on.store(on != 0);
    // Wakes the dispatch thread so that a request raised while the switch was off is delivered
    // promptly.
    h.notify();
    record(h, Call::SwitchSlotInterrupt, slot, static_cast<uint32_t>(slot), on, 1, clock_now(h));
    return 1;
}

// The switch and a pending request stay as they are. A stub whose pointer run_pending_once() has
// already copied may still run.
ORVSDK_API int32_t ORVSDK_CALL orv_DetachSlotHandler(int32_t slot)
{
    detail::first_host_call();
    Host &h = host();
    if (valid_slot(slot)) {
        std::lock_guard<std::mutex> lock(h.state);
        h.slot[slot].handler = nullptr;
    }
    record(h, Call::DetachSlotHandler, slot, static_cast<uint32_t>(slot), 0, 1, clock_now(h));
    return 1;
}

}  // extern "C"
