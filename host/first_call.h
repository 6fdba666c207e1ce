// first_call.h - the one hook the host calls before it serves a program
// (inside the host library; not part of its control API).
//
// The backplane belongs to nobody until the first call: then to the bench the
// stand-in sets up by itself (Automatic), or to a program that configures it
// through the control API (Program). The host knows only who owns it; the
// bench room registers the hook that sets a bench up or takes it out again.
#ifndef ORV_HOST_FIRST_CALL_H
#define ORV_HOST_FIRST_CALL_H

#include <atomic>

namespace orvhost::detail {

enum class BenchOwner : int { Nobody, Automatic, Program };
extern std::atomic<BenchOwner> g_bench_owner;

// Host: an ORVSDK function. Control: a control function that configures
// the backplane (reset, insert, remove, set_clock, set_delivery, advance,
// trace_enable, refuse_attach, fire_timer).
enum class Caller : int { Host, Control };

// Runs on the slow path of first_call(); registered once, before the first
// call, by the room that owns the bench. Without one, a control call makes
// the backplane the program's and a host call leaves it as it is.
using FirstCallHook = void (*)(Caller);
void set_first_call_hook(FirstCallHook hook);
void run_first_call_hook(Caller caller);

// At the top of every ORVSDK function and every configuring control
// function: one acquire load once the owner is settled for that caller.
inline void first_call(Caller caller)
{
    const BenchOwner owner = g_bench_owner.load(std::memory_order_acquire);
    if (caller == Caller::Host ? owner == BenchOwner::Nobody : owner != BenchOwner::Program)
        run_first_call_hook(caller);
}

// Power-on state of the backplane (the body of reset()).
void reset_backplane();

}  // namespace orvhost::detail

#endif
