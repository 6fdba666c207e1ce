// orv_host.h - control API of the stand-in ORVSDK host library.
//
// The stand-in host implements every function of ORVSDK.h over a simulated
// backplane of eight slots. Tests, examples and the k5216a tool use this API to
// put devices into slots, choose the clock, read the call trace, fire the
// backplane timer and deliver interrupts. The driver library never includes it.
#ifndef ORV_HOST_H
#define ORV_HOST_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#  if defined(ORVSDK_BUILD)
#    define ORVHOST_API __declspec(dllexport)
#  else
#    define ORVHOST_API __declspec(dllimport)
#  endif
#else
#  define ORVHOST_API __attribute__((visibility("default")))
#endif

namespace orvhost {

constexpr int kSlots = 8;
constexpr uint32_t kSlotWindow = 0x100;       // slot s answers at 0x100 * (s + 1) ...
constexpr uint32_t kBackplanePort = 0x7006;   // controller port outside every slot window

// Base I/O offset of a slot: distinct 256-byte windows, 0x100 to 0x800.
constexpr uint32_t slot_base(int slot) { return kSlotWindow * static_cast<uint32_t>(slot + 1); }

class Backplane;

// A device in a slot: the face the backplane calls. Register numbers are
// offsets into the slot's window. Calls for one slot are serialised by the
// host.
class ORVHOST_API Device {
public:
    virtual ~Device();
    virtual uint8_t read(unsigned reg) = 0;
    virtual void write(unsigned reg, uint8_t value) = 0;
    // The backplane timer fired (once per period while it runs); the
    // backplane's last_tick_ns() tells the time of the tick.
    virtual void timer_tick() {}
    // Let time-driven state catch up with the host clock (called by the
    // dispatch thread and by advance()); may raise the interrupt request.
    virtual void service() {}
    // The device was put into `slot` of `backplane` (insert()), or taken
    // out (nullptr, -1). The backplane outlives every device in it.
    virtual void plugged(Backplane *backplane, int slot)
    {
        (void)backplane;
        (void)slot;
    }
    // Level of the device's interrupt request line. The host runs the stub
    // once per Backplane::raise_interrupt() and drops a raise whose line has gone low
    // again before it could be delivered (the request was cleared meanwhile).
    // Devices that only raise keep the default.
    virtual bool interrupt_asserted() { return true; }
};

// What a device reaches of the backplane it is plugged into: the host
// clock, its slot's interrupt request and its slot's lock. A device gets
// it in plugged() and needs nothing global.
class ORVHOST_API Backplane {
public:
    virtual uint64_t now_ns() = 0;
    // Host time of the tick being delivered (inside timer_tick()).
    virtual uint64_t last_tick_ns() = 0;
    // The slot's interrupt request rises.
    virtual void raise_interrupt(int slot) = 0;
    // The lock by which the host serialises calls into the device of a
    // slot. A device's own control functions, called from other threads,
    // hold it so that they never run in the middle of a port access or a
    // stub's access. Not to be held across a call of the host's port
    // functions.
    virtual void lock_slot(int slot) = 0;
    virtual void unlock_slot(int slot) = 0;

protected:
    ~Backplane() = default;
};

// The stand-in host's one backplane.
ORVHOST_API Backplane &backplane();

// ---- backplane --------------------------------------------------------------
// Back to power-on: empty slots, trace off and empty, deterministic clock at 0,
// no handler attached, timer stopped, every fault cleared.
ORVHOST_API void reset();
ORVHOST_API void insert(int slot, std::shared_ptr<Device> device);
ORVHOST_API void remove(int slot);
ORVHOST_API std::shared_ptr<Device> device(int slot);

// ---- clock ------------------------------------------------------------------
enum class ClockMode { Deterministic, RealTime };
// Deterministic: every port access costs ns_per_access of bus time; nothing
// else moves the clock except advance(). RealTime: a steady clock since reset.
ORVHOST_API void set_clock(ClockMode mode, uint64_t ns_per_access = 250);
ORVHOST_API ClockMode clock_mode();
ORVHOST_API uint64_t now_ns();
// Move the deterministic clock on by ns (RealTime: the clock is not moved),
// then service every device and fire every backplane-timer tick that has
// come due, in the caller's thread. Interrupt requests raised meanwhile go to
// the dispatch thread (Delivery::Thread) or wait for deliver_pending().
ORVHOST_API void advance(uint64_t ns);

// ---- call trace -------------------------------------------------------------
enum class Call : uint8_t {
    GetSlotOffset, Inp, Outp, SetBPTimerOut, SetBPTimerInterruptPriority, KillBPTimer,
    PrepareSlotInterrupt, AttachSlotHandler, SetSlotHandlerParam, SwitchSlotInterrupt,
    DetachSlotHandler,
};
struct TraceEntry {
    Call call;
    int32_t slot;       // slot of the access or call; -1 for a port outside every slot
    uint32_t offset;    // I/O offset (Inp/Outp); first argument otherwise
    int32_t value;      // value written, second argument, or 0
    int32_t result;     // what the host returned
    uint64_t time_ns;   // host clock when the call was made
    unsigned reg() const { return offset & (kSlotWindow - 1); }
};
ORVHOST_API const char *call_name(Call call);
ORVHOST_API std::string to_string(const TraceEntry &e);
ORVHOST_API void trace_enable(bool on);
ORVHOST_API void trace_clear();
ORVHOST_API std::vector<TraceEntry> trace();
// Filters for tests.
ORVHOST_API std::vector<TraceEntry> trace_of(Call call, int slot = -2);          // -2: any slot
ORVHOST_API std::vector<int32_t> writes_to(int slot, unsigned reg);              // values written
ORVHOST_API size_t reads_of(int slot, unsigned reg);                              // how many reads
ORVHOST_API size_t count_of(Call call, int slot = -2);

// ---- interrupts -------------------------------------------------------------
enum class Delivery { Thread, Manual };
// Thread: a raised request runs the attached stub on the host's dispatch
// thread. Manual: requests stay pending until deliver_pending() runs them in
// the caller's thread (deterministic tests). Either way one raise runs the
// stub once; a raise while the slot's interrupt is off stays pending until it
// is switched on; stubs never run two at a time, and reset() waits for a
// running stub to return.
ORVHOST_API void set_delivery(Delivery d);
// Run the stub of every slot with a pending request whose interrupt is
// switched on, and again while stubs raise new requests (bounded). Returns
// the number of stubs run. Meant for Manual delivery; not from a stub.
ORVHOST_API int deliver_pending();
// The same on the dispatch thread (the stubs' real context), waiting until
// it has run them: deterministic tests and the fuzzer reach the threaded
// path without racing it. Not from a stub.
ORVHOST_API int deliver_on_dispatch_thread();
ORVHOST_API bool interrupt_switched_on(int slot);
ORVHOST_API bool handler_attached(int slot);
ORVHOST_API int32_t handler_param(int slot);
ORVHOST_API uint64_t interrupts_delivered(int slot);
// Fault: orv_AttachSlotHandler returns 0 for this slot.
ORVHOST_API void refuse_attach(int slot, bool refuse);
// Thread id of the dispatch thread (to check the context of a callback).
ORVHOST_API bool on_dispatch_thread();

// ---- backplane timer ---------------------------------------------------------
// Period of orv_SetBPTimerOut(a, b, ...): a * b microseconds.
ORVHOST_API bool timer_running();
// Fire the timer now: every device's timer_tick(), then the callback.
ORVHOST_API void fire_timer();
ORVHOST_API bool on_timer_thread();
// Host time of the tick being delivered (inside timer_tick() and the
// callback): the tick's due time, or now for fire_timer().
ORVHOST_API uint64_t last_tick_ns();
// Period of the running (or last) timer, a * b microseconds, in ns.
ORVHOST_API uint64_t timer_period_ns();

}  // namespace orvhost

#endif
