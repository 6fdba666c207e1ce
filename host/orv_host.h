/// @file orv_host.h
/// @brief Control API of the stand-in ORVSDK host library, for tests and
///        examples on the simulated backplane.
///
/// The stand-in host implements every function of ORVSDK.h over a simulated
/// backplane of eight slots. Tests, examples and the k5216a tool use this API to
/// put devices into slots, choose the clock, read the call trace, fire the
/// backplane timer and deliver interrupts. The driver library never includes it.
///
/// A test usually starts with reset(), plugs a module model (sim/,
/// `orvsim::plug_module`), chooses the deterministic clock so that nothing
/// depends on the machine's speed, switches the trace on and asserts on the
/// host calls the library made (trace_of(), writes_to(), reads_of()).
#ifndef ORV_HOST_H
#define ORV_HOST_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

/// @def ORVHOST_API
/// @brief Export (host build) or import of the control API.
// The tests' hardware-mode host exports none of it (the 11 host functions only).
#if defined(_WIN32)
#  if defined(ORVSDK_WITHOUT_BENCH_SURFACE)
#    define ORVHOST_API
#  elif defined(ORVSDK_BUILD)
#    define ORVHOST_API __declspec(dllexport)
#  else
#    define ORVHOST_API __declspec(dllimport)
#  endif
#else
#  define ORVHOST_API __attribute__((visibility("default")))
#endif

/// The stand-in host's control API.
namespace orvhost {

/// Slots of the backplane, 0 to 7.
constexpr int kSlots = 8;
/// Size of a slot's I/O window; slot s answers at 0x100 * (s + 1).
constexpr uint32_t kSlotWindow = 0x100;
/// The controller port outside every slot window that the library writes.
constexpr uint32_t kBackplanePort = 0x7006;

/// Base I/O offset of a slot: distinct 256-byte windows, 0x100 to 0x800.
/// @param slot Slot, 0 to 7.
/// @return 0x100 * (slot + 1).
constexpr uint32_t slot_base(int slot) { return kSlotWindow * static_cast<uint32_t>(slot + 1); }

class Backplane;

/// Device::next_event_ns() of a device with nothing time-driven due.
constexpr uint64_t kNoEvent = UINT64_MAX;

/// A device in a slot: the face the backplane calls. Register numbers are
/// offsets into the slot's window. Calls for one slot are serialised by the
/// host.
class ORVHOST_API Device {
public:
    virtual ~Device();
    /// A port read of the slot (_orv_inp).
    /// @param reg Register number: the offset into the slot's window.
    /// @return The byte the device puts on the bus.
    virtual uint8_t read(unsigned reg) = 0;
    /// A port write of the slot (_orv_outp).
    /// @param reg   Register number: the offset into the slot's window.
    /// @param value The byte written.
    virtual void write(unsigned reg, uint8_t value) = 0;
    /// The backplane timer fired (once per period while it runs); the
    /// backplane's last_tick_ns() tells the time of the tick.
    virtual void timer_tick() {}
    /// Let time-driven state catch up with the host clock (called by the
    /// dispatch thread and by advance()); may raise the interrupt request.
    virtual void service() {}
    /// Host time (ns) at which service() would next raise the interrupt
    /// request as time-driven state moves on, or kNoEvent. While the slot's
    /// interrupt is switched on, the dispatch thread sleeps until then; a
    /// device whose event moves earlier says so (Backplane::reschedule()).
    /// The default (0, always due) has it served at the dispatch thread's
    /// short period instead.
    /// @return The time of the next event, 0, or kNoEvent.
    virtual uint64_t next_event_ns() { return 0; }
    /// The device was put into `slot` of `backplane` (insert()), or taken
    /// out (nullptr, -1). The backplane outlives every device in it.
    /// @param backplane The backplane, or nullptr when taken out.
    /// @param slot      The slot, or -1 when taken out.
    virtual void plugged(Backplane *backplane, int slot)
    {
        (void)backplane;
        (void)slot;
    }
    /// Level of the device's interrupt request line. The host runs the stub
    /// once per Backplane::raise_interrupt() and drops a raise whose line has gone low
    /// again before it could be delivered (the request was cleared meanwhile).
    /// Devices that only raise keep the default.
    /// @return true while the request is asserted.
    virtual bool interrupt_asserted() { return true; }
};

/// What a device reaches of the backplane it is plugged into: the host
/// clock, its slot's interrupt request and its slot's lock. A device gets
/// it in plugged() and needs nothing global.
class ORVHOST_API Backplane {
public:
    /// @return The host clock, ns since reset().
    virtual uint64_t now_ns() = 0;
    /// @return Host time of the tick being delivered (inside timer_tick()).
    virtual uint64_t last_tick_ns() = 0;
    /// The slot's interrupt request rises.
    /// @param slot The device's slot.
    virtual void raise_interrupt(int slot) = 0;
    /// The device's next_event_ns() may have moved earlier (a scan began,
    /// its interrupt was switched on or cleared): the dispatch thread looks
    /// again before it sleeps on.
    virtual void reschedule() = 0;
    /// Takes the lock by which the host serialises calls into the device of
    /// a slot. A device's own control functions, called from other threads,
    /// hold it so that they never run in the middle of a port access or a
    /// stub's access. Not to be held across a call of the host's port
    /// functions.
    /// @param slot The device's slot.
    virtual void lock_slot(int slot) = 0;
    /// Releases the lock taken by lock_slot().
    /// @param slot The device's slot.
    virtual void unlock_slot(int slot) = 0;

protected:
    ~Backplane() = default;
};

/// @return The stand-in host's one backplane.
ORVHOST_API Backplane &backplane();

// ---- backplane --------------------------------------------------------------
/// Back to power-on: empty slots, trace off and empty, deterministic clock at 0,
/// no handler attached, timer stopped, every fault cleared.
ORVHOST_API void reset();
/// Puts a device into a slot (replacing what was there).
/// @param slot   Slot, 0 to 7.
/// @param device The device; an empty slot reads 0xFF and ignores writes.
ORVHOST_API void insert(int slot, std::shared_ptr<Device> device);
/// Empties a slot.
/// @param slot Slot, 0 to 7.
ORVHOST_API void remove(int slot);
/// The device in a slot.
/// @param slot Slot, 0 to 7.
/// @return The device, or null for an empty slot.
ORVHOST_API std::shared_ptr<Device> device(int slot);

// ---- clock ------------------------------------------------------------------
/// How the host clock runs.
enum class ClockMode {
    Deterministic,  ///< every port access costs a fixed slice of bus time; advance() moves it on
    RealTime,       ///< a steady clock since reset()
    Paced,          ///< real time, and every port access holds its thread as the controller's bus does
};
/// Chooses the clock. Deterministic: every port access costs ns_per_access of
/// bus time; nothing else moves the clock except advance(). RealTime: a
/// steady clock since reset. Paced: the controller's pace on the real-time
/// clock: the backplane is one bus on which every port access (_orv_inp,
/// _orv_outp, of any thread: an application's, the interrupt dispatch's)
/// takes its turn, a window of ns_per_access of real time that begins when
/// the bus is free, and holds its thread until the window ends, the host's
/// own work inside it. Tests use the deterministic clock, which charges the
/// same cost per access in simulated time.
/// @param mode          The clock mode.
/// @param ns_per_access Bus time of one port access (deterministic and paced).
ORVHOST_API void set_clock(ClockMode mode, uint64_t ns_per_access = 250);
/// @return The clock mode in use.
ORVHOST_API ClockMode clock_mode();
/// @return Bus time of one port access in the deterministic and the paced
///         clock (set_clock()'s ns_per_access).
ORVHOST_API uint64_t ns_per_access();
/// @return The host clock, ns since reset().
ORVHOST_API uint64_t now_ns();
/// Move the deterministic clock on by ns (RealTime: the clock is not moved),
/// then service every device and fire every backplane-timer tick that has
/// come due, in the caller's thread. Interrupt requests raised meanwhile go to
/// the dispatch thread (Delivery::Thread) or wait for deliver_pending().
/// @param ns Nanoseconds to move the clock on.
ORVHOST_API void advance(uint64_t ns);

// ---- call trace -------------------------------------------------------------
/// The host function of a trace entry: one per function of ORVSDK.h.
enum class Call : uint8_t {
    GetSlotOffset, Inp, Outp, SetBPTimerOut, SetBPTimerInterruptPriority, KillBPTimer,
    PrepareSlotInterrupt, AttachSlotHandler, SetSlotHandlerParam, SwitchSlotInterrupt,
    DetachSlotHandler,
};
/// One host call as the trace recorded it.
struct TraceEntry {
    Call call;          ///< the host function
    int32_t slot;       ///< slot of the access or call; -1 for a port outside every slot
    uint32_t offset;    ///< I/O offset (Inp/Outp); first argument otherwise
    int32_t value;      ///< value written, second argument, or 0
    int32_t result;     ///< what the host returned
    uint64_t time_ns;   ///< host clock when the call was made
    /// @return The register number of a port access: the offset in its slot's window.
    unsigned reg() const { return offset & (kSlotWindow - 1); }
};
/// @param call A host function.
/// @return Its name, e.g. "_orv_inp".
ORVHOST_API const char *call_name(Call call);
/// @param e A trace entry.
/// @return One readable line for it (for failure messages).
ORVHOST_API std::string to_string(const TraceEntry &e);
/// Switches the trace on or off; off, it costs next to nothing.
/// @param on true to record every host call.
ORVHOST_API void trace_enable(bool on);
/// Forgets the recorded calls.
ORVHOST_API void trace_clear();
/// @return Every recorded call, in order.
ORVHOST_API std::vector<TraceEntry> trace();
/// The recorded calls of one host function.
/// @param call The host function.
/// @param slot Only those of this slot; -2 for any slot.
/// @return The entries, in order.
ORVHOST_API std::vector<TraceEntry> trace_of(Call call, int slot = -2);
/// The values written to one register of a slot.
/// @param slot Slot, 0 to 7.
/// @param reg  Register number.
/// @return The values, in order.
ORVHOST_API std::vector<int32_t> writes_to(int slot, unsigned reg);
/// How often one register of a slot was read.
/// @param slot Slot, 0 to 7.
/// @param reg  Register number.
/// @return The number of reads.
ORVHOST_API size_t reads_of(int slot, unsigned reg);
/// How often a host function was called.
/// @param call The host function.
/// @param slot Only the calls of this slot; -2 for any slot.
/// @return The number of calls.
ORVHOST_API size_t count_of(Call call, int slot = -2);

// ---- interrupts -------------------------------------------------------------
/// How raised interrupt requests reach the attached stubs.
enum class Delivery {
    Thread,  ///< on the host's dispatch thread, asynchronously (as on the controller)
    Manual,  ///< only when deliver_pending() runs them, in the caller's thread
};
/// Chooses the delivery. Thread: a raised request runs the attached stub on
/// the host's dispatch thread. Manual: requests stay pending until
/// deliver_pending() runs them in the caller's thread (deterministic tests).
/// Either way one raise runs the stub once; a raise while the slot's
/// interrupt is off stays pending until it is switched on; stubs never run
/// two at a time, and reset() waits for a running stub to return.
/// @param d The delivery.
ORVHOST_API void set_delivery(Delivery d);
/// Passes over the slots of one delivery: each pass runs every pending stub
/// once, and a stub that raises again runs in the next pass, so that one
/// delivery runs a slot's stub at most this many times.
constexpr int kMaxDeliveryPasses = 1 << 16;
/// Run the stub of every slot with a pending request whose interrupt is
/// switched on, and again while stubs raise new requests (at most
/// kMaxDeliveryPasses passes). Meant for Manual delivery; not from a stub.
/// @return The number of stubs run.
ORVHOST_API int deliver_pending();
/// Run every pending stub on the dispatch thread (the stubs' real context)
/// and wait until it has run them: deterministic tests and the fuzzer reach
/// the threaded path without racing it. Not from a stub.
/// @return The number of stubs run.
ORVHOST_API int deliver_on_dispatch_thread();
/// @param slot Slot, 0 to 7.
/// @return true while the slot's interrupt is switched on (orv_SwitchSlotInterrupt).
ORVHOST_API bool interrupt_switched_on(int slot);
/// @param slot Slot, 0 to 7.
/// @return true while a handler is attached to the slot.
ORVHOST_API bool handler_attached(int slot);
/// @param slot Slot, 0 to 7.
/// @return The parameter last given with orv_SetSlotHandlerParam.
ORVHOST_API int32_t handler_param(int slot);
/// @param slot Slot, 0 to 7.
/// @return How many times the slot's stub has run since reset().
ORVHOST_API uint64_t interrupts_delivered(int slot);
/// Fault: orv_AttachSlotHandler returns 0 for this slot.
/// @param slot    Slot, 0 to 7.
/// @param refuse  true to refuse, false to accept again.
ORVHOST_API void refuse_attach(int slot, bool refuse);
/// @return true on the host's dispatch thread (to check the context of a callback).
ORVHOST_API bool on_dispatch_thread();

// ---- backplane timer ---------------------------------------------------------
// The period of orv_SetBPTimerOut(a, b, ...) is a * b microseconds.
/// @return true from orv_SetBPTimerOut until orv_KillBPTimer.
ORVHOST_API bool timer_running();
/// Fire the timer now: every device's timer_tick(), then the callback.
ORVHOST_API void fire_timer();
/// @return true on the host's timer thread (inside the timer callback).
ORVHOST_API bool on_timer_thread();
/// @return Host time of the tick being delivered (inside timer_tick() and the
///         callback): the tick's due time, or now for fire_timer().
ORVHOST_API uint64_t last_tick_ns();
/// @return Period of the running (or last) timer, a * b microseconds, in ns.
ORVHOST_API uint64_t timer_period_ns();

}  // namespace orvhost

#endif
