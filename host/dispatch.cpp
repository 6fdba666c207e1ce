// dispatch.cpp - the stand-in host's interrupts and backplane timer: slot
// handlers and their stubs, the dispatch thread that runs them, and the
// timer that fires once per period (the ORVSDK interrupt and timer calls).
#include "first_call.h"
#include "host_state.h"

#include <algorithm>

namespace orvhost {

namespace {

thread_local bool t_on_timer = false;
thread_local bool t_in_stub = false;

// A raise whose device has lowered its request line again is dropped.
bool line_still_up(SlotState &st)
{
    std::lock_guard<SlotLock> io(st.io);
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
        orv_HostHandler handler;
        {
            std::lock_guard<std::mutex> lock(h.state);
            handler = st.handler;
        }
        if (!handler)
            continue;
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

// Real time: how long the dispatch thread may sleep before a device of a
// slot whose interrupt is switched on needs service() to raise its request
// (only such a request can reach a stub before the program's next access to
// the device would raise it anyway). A device that cannot tell is served
// every 50 us; with nothing due, every 20 ms (a device catches up on every
// access anyway, and a switch-on or a moved event wakes the thread).
uint64_t service_due_in_ns(Host &h)
{
    constexpr uint64_t kShortPeriod = 50000, kLongPeriod = 20000000;
    const uint64_t now = clock_now(h);
    uint64_t wait = kLongPeriod;
    for (SlotState &st : h.slot) {
        if (!st.on.load(std::memory_order_relaxed))
            continue;
        std::lock_guard<SlotLock> io(st.io);
        if (!st.dev)
            continue;
        const uint64_t due = st.dev->next_event_ns();
        if (due == 0)
            wait = std::min(wait, kShortPeriod);
        else if (due != kNoEvent)
            wait = std::min(wait, due > now ? due - now : 0);
    }
    return wait;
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
    std::lock_guard<std::mutex> lock(h.delivering);
    int ran = 0;
    for (int pass = 0; pass < kMaxDeliveryPasses; ++pass) {
        int n = run_pending_once(h);
        ran += n;
        if (n == 0)
            break;
    }
    return ran;
}

// Takes the next tick off the running timer if it is due at `now`.
bool take_due_tick(Host &h, uint64_t now, uint64_t *tick, orv_HostHandler *cb)
{
    std::lock_guard<std::mutex> lock(h.state);
    if (!h.timer_on || now < h.timer_due_ns)
        return false;
    *tick = h.timer_due_ns;
    *cb = h.timer_cb;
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
    h.tick_ns.store(tick);
    bool was = t_on_timer;
    t_on_timer = true;
    for (SlotState &st : h.slot) {
        std::lock_guard<SlotLock> lock(st.io);
        if (st.dev)
            st.dev->timer_tick();
    }
    if (cb)
        cb();
    t_on_timer = was;
}

}  // namespace

void fire_due_ticks(Host &h)
{
    uint64_t tick;
    orv_HostHandler cb;
    while (take_due_tick(h, clock_now(h), &tick, &cb))
        deliver_tick(h, tick, cb);
}

namespace {

uint64_t next_due_in_ns(Host &h)
{
    std::lock_guard<std::mutex> lock(h.state);
    if (!h.timer_on)
        return UINT64_MAX;
    uint64_t now = clock_now(h);
    return h.timer_due_ns > now ? h.timer_due_ns - now : 0;
}

bool handoff_waiting(Host &h)
{
    std::lock_guard<std::mutex> lock(h.handoff);
    return h.handoff_asked.load() != h.handoff_served;
}

// Runs the pending stubs for the callers of deliver_on_dispatch_thread().
void serve_handoff(Host &h)
{
    const uint64_t asked = h.handoff_asked.load();
    {
        std::lock_guard<std::mutex> lock(h.handoff);
        if (asked == h.handoff_served)
            return;
    }
    const int ran = run_pending(h);
    {
        std::lock_guard<std::mutex> lock(h.handoff);
        h.handoff_served = asked;
        h.handoff_ran = ran;
    }
    h.handed_off.notify_all();
}

// The dispatch thread: runs interrupt stubs; in real time it also keeps the
// devices' time-driven state moving (by their next events while a slot's
// interrupt is switched on) and fires the backplane timer when it comes
// due. In the deterministic clock it fires the timer only when delivery is
// Thread (with Manual delivery only advance() and fire_timer() do, so a
// test stays in step).
void dispatch_loop(Host &h, uint64_t gen)
{
    auto stopped = [&h, gen] { return h.dispatch_gen.load() != gen; };
    while (!stopped()) {
        h.rescheduled.store(false);
        bool realtime = real_time(h);
        bool threaded = h.delivery.load() == Delivery::Thread;
        uint64_t wait_ns = realtime ? service_due_in_ns(h) : 2000000;
        if (realtime || threaded)
            wait_ns = std::min(wait_ns, next_due_in_ns(h));
        {
            std::unique_lock<std::mutex> lock(h.wake_mutex);
            h.wake.wait_for(lock, std::chrono::nanoseconds(wait_ns), [&h, &stopped] {
                return stopped() || handoff_waiting(h) || h.rescheduled.load() ||
                       (h.delivery.load() == Delivery::Thread && work_pending(h));
            });
        }
        if (stopped())
            break;
        serve_handoff(h);
        realtime = real_time(h);
        threaded = h.delivery.load() == Delivery::Thread;
        if (realtime)
            service_devices(h);
        if (realtime || threaded)
            fire_due_ticks(h);
        if (h.delivery.load() == Delivery::Thread)
            run_pending(h);
    }
}

void ensure_dispatcher(Host &h)
{
    // Caller holds h.state.
    if (!h.dispatcher.joinable()) {
        const uint64_t gen = h.dispatch_gen.load();
        h.dispatcher = std::thread([&h, gen] { dispatch_loop(h, gen); });
        h.dispatcher_id.store(h.dispatcher.get_id());
    }
}

}  // namespace

bool in_stub() { return t_in_stub; }

void stop_dispatcher(Host &h)
{
    std::thread old;
    {
        std::lock_guard<std::mutex> lock(h.state);
        if (!h.dispatcher.joinable() || h.dispatcher.get_id() == std::this_thread::get_id())
            return;
        old = std::move(h.dispatcher);
        h.dispatch_gen.fetch_add(1);
        h.dispatcher_id.store(std::thread::id());
    }
    h.notify();
    old.join();
    // A deliver_on_dispatch_thread() caller whose ticket the old thread left
    // unserved gets a new thread.
    if (handoff_waiting(h)) {
        std::lock_guard<std::mutex> lock(h.state);
        ensure_dispatcher(h);
    }
}

void reset_dispatch(Host &h)
{
    for (SlotState &st : h.slot) {
        st.handler = nullptr;
        st.param = 0;
        st.on.store(false);
        st.refuse = false;
        st.pending.store(false);
        st.delivered.store(0);
    }
    h.timer_on = false;
    h.timer_cb = nullptr;
    h.timer_period_ns = 0;
    h.tick_ns.store(0);
    h.delivery.store(Delivery::Thread);
}

// ---- control API --------------------------------------------------------------

void set_delivery(Delivery d)
{
    detail::first_call(detail::Caller::Control);
    Host &h = host();
    h.delivery.store(d);
    h.notify();
}

int deliver_pending() { return run_pending(host()); }

int deliver_on_dispatch_thread()
{
    Host &h = host();
    // The ticket before the thread: a reset() that ends the thread meanwhile
    // sees the ticket and starts a new one (stop_dispatcher()).
    const uint64_t ticket = h.handoff_asked.fetch_add(1) + 1;
    {
        std::lock_guard<std::mutex> lock(h.state);
        ensure_dispatcher(h);
    }
    // The dispatch thread takes `handoff` under its wake mutex: notify
    // without holding it.
    h.notify();
    std::unique_lock<std::mutex> lock(h.handoff);
    h.handed_off.wait(lock, [&h, ticket] { return h.handoff_served >= ticket; });
    return h.handoff_ran;
}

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

void refuse_attach(int slot, bool refuse)
{
    detail::first_call(detail::Caller::Control);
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

void fire_timer()
{
    detail::first_call(detail::Caller::Control);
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

uint64_t timer_period_ns()
{
    Host &h = host();
    std::lock_guard<std::mutex> lock(h.state);
    return h.timer_period_ns;
}

}  // namespace orvhost

// ---- ORVSDK: timer and interrupts ------------------------------------------------

using namespace orvhost;

extern "C" {

ORVSDK_API int32_t ORVSDK_CALL orv_SetBPTimerOut(uint32_t a, uint32_t b, orv_HostHandler on_timer)
{
    detail::first_call(detail::Caller::Host);
    Host &h = host();
    {
        std::lock_guard<std::mutex> lock(h.state);
        h.timer_on = true;
        h.timer_cb = on_timer;
        h.timer_period_ns = static_cast<uint64_t>(a) * b * 1000u;
        h.timer_due_ns = clock_now(h) + h.timer_period_ns;
        ensure_dispatcher(h);
    }
    h.notify();
    record(h, Call::SetBPTimerOut, -1, a, static_cast<int32_t>(b), 1, clock_now(h));
    return 1;
}

ORVSDK_API int32_t ORVSDK_CALL orv_SetBPTimerInterruptPriority(int32_t timer, int32_t priority)
{
    detail::first_call(detail::Caller::Host);
    Host &h = host();
    record(h, Call::SetBPTimerInterruptPriority, -1, static_cast<uint32_t>(timer), priority, 1,
           clock_now(h));
    return 1;
}

ORVSDK_API int32_t ORVSDK_CALL orv_KillBPTimer(int32_t timer)
{
    detail::first_call(detail::Caller::Host);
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
    detail::first_call(detail::Caller::Host);
    Host &h = host();
    record(h, Call::PrepareSlotInterrupt, slot, static_cast<uint32_t>(slot), mode, 1, clock_now(h));
    return 1;
}

ORVSDK_API int32_t ORVSDK_CALL orv_AttachSlotHandler(int32_t slot, orv_HostHandler handler)
{
    detail::first_call(detail::Caller::Host);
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

ORVSDK_API int32_t ORVSDK_CALL orv_SetSlotHandlerParam(int32_t slot, int32_t param)
{
    detail::first_call(detail::Caller::Host);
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
    detail::first_call(detail::Caller::Host);
    Host &h = host();
    if (valid_slot(slot))
        h.slot[slot].on.store(on != 0);
    h.rescheduled.store(true);
    h.notify();
    record(h, Call::SwitchSlotInterrupt, slot, static_cast<uint32_t>(slot), on, 1, clock_now(h));
    return 1;
}

ORVSDK_API int32_t ORVSDK_CALL orv_DetachSlotHandler(int32_t slot)
{
    detail::first_call(detail::Caller::Host);
    Host &h = host();
    if (valid_slot(slot)) {
        std::lock_guard<std::mutex> lock(h.state);
        h.slot[slot].handler = nullptr;
    }
    record(h, Call::DetachSlotHandler, slot, static_cast<uint32_t>(slot), 0, 1, clock_now(h));
    return 1;
}

}  // extern "C"
