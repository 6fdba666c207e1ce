// context.cpp - state, bench and slots of one command.
#include "context.h"

#include "ranges.h"
#include "results.h"

#include "orv_k5216A.h"

#include <iostream>

namespace k5216a_tool {

std::string OpenSlot::wiring() const
{
    return std::to_string(channels) + (channels == 16 ? " single-ended inputs" : " differential inputs");
}

void OpenSlot::check_channel(int channel) const
{
    if (channel < 0 || channel >= static_cast<int>(channels))
        throw UsageError("channel " + std::to_string(channel) + ": slot " + std::to_string(slot) + " has " +
                         wiring() + " (channels 0-" + std::to_string(channels - 1) + ")");
}

void OpenSlot::check_range(int gain_code) const
{
    if (current() && !is_current_range(gain_code))
        throw UsageError("range " + std::string(range(gain_code).name) + ": slot " + std::to_string(slot) +
                         " holds a current module, whose inputs read in mA (range 20mA)");
}

int OpenSlot::default_range() const { return current() ? ORV_K5216A_GAIN_20MA : ORV_K5216A_GAIN_10V; }

State &Context::state()
{
    if (!state_)
        state_ = std::make_unique<State>(State::resolve(options_.state));
    return *state_;
}

Session &Context::session()
{
    if (!session_)
        session_ = std::make_unique<Session>(state(), state().load_bench());
    return *session_;
}

// A module of the bench that could not be plugged fails the commands on its
// slot only, with the reason and the fix.
void Context::check_plugged(int slot)
{
    const std::string &problem = session().problem(slot);
    if (!problem.empty())
        throw ToolError(problem + " (fix it, or change the bench: k5216a bench --help)");
}

std::optional<OpenSlot> Context::try_open_slot(int slot)
{
    Session &s = session();
    check_plugged(slot);
    start_recording(slot);
    const int32_t result = orv_k5216A_Init(slot);
    if (result == ORV_K5216A_ERR_NOT_MODULE || !s.module(slot))
        return std::nullopt;
    check("orv_k5216A_Init", result);
    OpenSlot open;
    open.slot = slot;
    open.module = s.module(slot);
    open.channels = orv_k5216A_GetSingleEndJumper(slot) != 0 ? 16 : 8;
    return open;
}

OpenSlot Context::open_slot(int slot)
{
    std::optional<OpenSlot> open = try_open_slot(slot);
    if (!open)
        throw ToolError("slot " + std::to_string(slot) + ": orv_k5216A_Init: " +
                        describe_result(ORV_K5216A_ERR_NOT_MODULE) + " (the bench: k5216a bench)");
    return *open;
}

const ModuleSpec &Context::open_eeprom(int slot)
{
    const ModuleSpec *m = session().module(slot);
    if (!m)
        throw ToolError("slot " + std::to_string(slot) + " holds no module (the bench: k5216a bench)");
    check_plugged(slot);
    start_recording(slot);
    return *m;
}

void Context::start_recording(int slot)
{
    if (!options_.record_bus.empty() && !recording_ && session().module(slot)) {
        // Set first: a recording that cannot start reports that itself, and
        // is no command that opened no module.
        recording_ = true;
        session().record_bus(slot, options_.record_bus);
    }
}

void Context::finish()
{
    // Taken out first, so that a failing write does not come back; the
    // bench goes before the state folder it refers to.
    std::unique_ptr<State> state = std::move(state_);
    std::unique_ptr<Session> session = std::move(session_);
    if (session)
        session->persist();
    if (!options_.record_bus.empty() && !recording_)
        std::cerr << "k5216a: --record-bus: this command opened no module; nothing was recorded\n";
}

}  // namespace k5216a_tool
