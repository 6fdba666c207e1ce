// host_state.h - the stand-in host's state, shared by its three parts:
// the backplane (slots, clock, port I/O), the dispatch (interrupts, the
// backplane timer and the dispatch thread) and the trace. Internal to host/.
#ifndef ORV_HOST_STATE_H
#define ORV_HOST_STATE_H

#include "ORVSDK.h"
#include "orv_host.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace orvhost {

// The steady clock in ns (backplane.cpp): the real-time host clock's source.
int64_t steady_ns();

// The lock of a slot's device: taken for every port access and held for one
// device call at a time. One atomic exchange takes it and a plain store
// gives it back (a mutex's release is a second atomic operation). A waiter
// spins for the short while a device call takes, then yields, and then
// sleeps in short steps: a holder that lost its processor gets one back
// instead of a waiter burning it.
class SlotLock {
public:
    void lock()
    {
        unsigned waited = 0;
        while (held_.exchange(true, std::memory_order_acquire)) {
            while (held_.load(std::memory_order_relaxed)) {
                if (++waited <= kSpins)
                    continue;
                if (waited <= kSpins + kYields)
                    std::this_thread::yield();
                else
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        }
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    static constexpr unsigned kSpins = 200, kYields = 50;
    std::atomic<bool> held_{false};
};

struct SlotState {
    SlotLock io;                        // serialises calls into the device
    std::shared_ptr<Device> dev;
    uint64_t last_access_ns = 0;        // real time of the last access, under io
    orv_HostHandler handler = nullptr;  // under Host::state
    int32_t param = 0;                  // under Host::state
    bool refuse = false;                // under Host::state
    std::atomic<bool> on{false};
    std::atomic<bool> pending{false};
    std::atomic<uint64_t> delivered{0};
};

struct Host {
    SlotState slot[kSlots];
    std::mutex state;                   // handlers, params, refusals, timer

    // clock
    std::atomic<ClockMode> mode{ClockMode::Deterministic};
    std::atomic<uint64_t> ns_per_access{250};
    std::atomic<uint64_t> sim_ns{0};
    // Real time: the steady clock's reading (ns) at host time 0, set as the
    // real-time clock is chosen; atomic, as every port access reads it while
    // set_clock() may move it.
    std::atomic<int64_t> epoch_ns{0};
    // Paced: the steady clock's reading (ns) at which the bus is free again.
    std::atomic<int64_t> bus_free_ns{0};
    // Paced: how early a thread leaves its window (backplane.cpp).
    std::atomic<int64_t> pace_lead_ns{0};

    // trace
    std::atomic<bool> tracing{false};
    std::mutex trace_mutex;
    std::vector<TraceEntry> entries;

    // interrupts: the dispatch thread sleeps on `wake` (with its own leaf
    // mutex, so devices may raise a request from inside an access), and
    // every stub runs under `delivering`, so stubs never overlap.
    std::atomic<Delivery> delivery{Delivery::Thread};
    std::mutex wake_mutex;
    std::condition_variable wake;
    std::atomic<bool> rescheduled{false};   // a device's next event moved earlier
    std::mutex delivering;
    // The dispatch thread runs while `dispatch_gen` keeps the value it was
    // started with; stop_dispatcher() moves it on and joins the thread.
    std::thread dispatcher;             // under state
    std::atomic<std::thread::id> dispatcher_id{};
    std::atomic<uint64_t> dispatch_gen{0};
    // deliver_on_dispatch_thread(): tickets asked and served, under `handoff`.
    std::mutex handoff;
    std::condition_variable handed_off;
    std::atomic<uint64_t> handoff_asked{0};
    uint64_t handoff_served = 0;
    int handoff_ran = 0;

    // backplane timer (under state)
    bool timer_on = false;
    orv_HostHandler timer_cb = nullptr;
    uint64_t timer_period_ns = 0;
    uint64_t timer_due_ns = 0;
    std::atomic<uint64_t> tick_ns{0};

    ~Host()
    {
        dispatch_gen.fetch_add(1);
        notify();
        if (dispatcher.joinable())
            dispatcher.join();
    }

    void notify()
    {
        { std::lock_guard<std::mutex> lock(wake_mutex); }
        wake.notify_all();
    }
};

Host &host();

inline bool valid_slot(int32_t slot) { return slot >= 0 && slot < kSlots; }

// The real-time clock runs (RealTime, or Paced on top of it).
inline bool real_time(const Host &h) { return h.mode.load(std::memory_order_relaxed) != ClockMode::Deterministic; }

// ---- clock (backplane.cpp) ---------------------------------------------------
uint64_t clock_now(Host &h);

// ---- trace (trace.cpp) ---------------------------------------------------------
void append(Host &h, const TraceEntry &e);

// Cheap when the trace is off: one relaxed load.
inline void record(Host &h, Call call, int32_t slot, uint32_t offset, int32_t value,
                   int32_t result, uint64_t t)
{
    if (h.tracing.load(std::memory_order_relaxed))
        append(h, {call, slot, offset, value, result, t});
}

// ---- dispatch (dispatch.cpp) ---------------------------------------------------
// Every device's service(), then every backplane-timer tick now due.
void service_devices(Host &h);
void fire_due_ticks(Host &h);
// Back to power-on for handlers, requests and the timer; caller holds h.state.
void reset_dispatch(Host &h);
// Ends the dispatch thread and waits for it (a stub it runs finishes
// first); the next attach or timer start begins a new one. Caller holds no
// host lock. Not from a stub or timer callback on that thread itself: there
// the thread is left running.
void stop_dispatcher(Host &h);
// True while the calling thread runs an interrupt stub.
bool in_stub();

}  // namespace orvhost

#endif
