// trace.cpp - the stand-in host's call trace: every host call in order,
// cheap while it is off, and the filters the tests assert on.
#include "first_call.h"
#include "host_state.h"

#include <cstdio>

namespace orvhost {

// Entries stand in the order in which threads got trace_mutex. As the caller passes in the time,
// concurrent calls may be stored with time_ns slightly out of order.
[[gnu::noinline]] void append(Host &h, const TraceEntry &e)
{
    std::lock_guard<std::mutex> lock(h.trace_mutex);
    h.entries.push_back(e);
}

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
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "?";
}

// A read of offset 0x0305 in slot 2 that returned 255 gives "inp  0x0305 (slot 2 reg 5) -> 0xff".
// Calls other than port accesses print offset and value as their two arguments.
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
        std::snprintf(buf, sizeof buf, "%s(%u, %d) -> %d", call_name(e.call), e.offset, e.value,
                      e.result);
        break;
    }
    return buf;
}

// Switching off keeps the recorded entries; a call that has already passed the check in record()
// may still add one afterwards.
void trace_enable(bool on)
{
    detail::first_call(detail::Caller::Control);
    host().tracing.store(on);
}

void trace_clear()
{
    Host &h = host();
    std::lock_guard<std::mutex> lock(h.trace_mutex);
    h.entries.clear();
}

// Returns a copy taken under the lock, so callers can walk it while other threads go on recording.
std::vector<TraceEntry> trace()
{
    Host &h = host();
    std::lock_guard<std::mutex> lock(h.trace_mutex);
    return h.entries;
}

// Filters a snapshot. Slot -2 matches every entry, while -1 selects only ports outside the slot
// windows.
std::vector<TraceEntry> trace_of(Call call, int slot)
{
    std::vector<TraceEntry> out;
    for (const TraceEntry &e : trace())
        if (e.call == call && (slot == -2 || e.slot == slot))
            out.push_back(e);
    return out;
}

// reg() keeps only the low 8 bits of the offset, so reg must be below 256 to match. With slot -1
// and reg 6 this finds writes to 0x7006, since 0x7006 & 0xff is 6.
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

}  // namespace orvhost
