// context.cpp - state, bench and slots of one command.
#include "context.h"

#include "cli.h"
#include "ranges.h"
#include "results.h"

#include "orv_k5216A.h"
#include "orv_k5216A_acq.h"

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

std::string OpenSlot::kind() const
{
    return is_current ? "current module, " + wiring() : "voltage module, " + wiring();
}

int OpenSlot::default_range() const { return current() ? ORV_K5216A_GAIN_20MA : ORV_K5216A_GAIN_10V; }

State &Context::state()
{
    if (!state_)
        state_ = std::make_unique<State>(State::resolve(options_.state), options_.holder,
                                         options_.wait == "0" ? 0.0 : parse_duration(options_.wait, "--wait"));
    return *state_;
}

Session *Context::bench()
{
    if (!session_ && Session::available())
        session_ = std::make_unique<Session>(state());
    return session_.get();
}

// A module of the bench that could not be plugged fails the commands on its
// slot only, with the reason and the fix.
void Context::check_plugged(const Session &bench, int slot)
{
    const std::string &problem = bench.problem(slot);
    if (!problem.empty())
        throw ToolError(problem + " (fix it, or change the bench: k5216a bench --help)");
}

std::optional<OpenSlot> Context::try_open_slot(int slot)
{
    state().lock_slot(slot);
    Session *b = bench();
    const BenchModule *m = b ? b->module(slot) : nullptr;
    if (b)
        check_plugged(*b, slot);
    keep_copy_before_init(slot);
    start_recording(slot);
    const int32_t result = orv_k5216A_Init(slot);
    if (result == ORV_K5216A_ERR_NOT_MODULE || (b && !m))
        return std::nullopt;
    check("orv_k5216A_Init", result);
    OpenSlot open;
    open.slot = slot;
    open.is_current = orv_k5216A_acq_current_module(slot) == 1;
    open.channels = !open.is_current && orv_k5216A_GetSingleEndJumper(slot) != 0 ? ORV_K5216A_CHANNELS_SINGLE_ENDED
                                                                                 : ORV_K5216A_CHANNELS_DIFFERENTIAL;
    if (m) {
        open.serial = m->serial;
        open.fifo_depth = m->fifo_depth;
    }
    return open;
}

void Context::keep_copy_before_init(int slot)
{
    if (init_copies_.count(slot))
        return;
    const std::optional<ModuleIdentity> m = identify(slot);
    if (!m || m->current || !init_will_write(slot))
        return;
    BackupBeforeWrite copy(state(), *m, *copy_news_);
    try {
        copy.before();
    } catch (const ToolError &e) {   // a read-only state folder: the module is still read
        std::cerr << "k5216a: warning: slot " << slot << ": orv_k5216A_Init's store check writes the EEPROM, and "
                  << "no copy could be kept (" << e.what() << ")\n";
        return;
    }
    init_copies_.emplace(slot, copy);
}

std::optional<BackupBeforeWrite> Context::init_copy(int slot) const
{
    const auto it = init_copies_.find(slot);
    if (it == init_copies_.end())
        return std::nullopt;
    return it->second;
}

OpenSlot Context::open_slot(int slot)
{
    std::optional<OpenSlot> open = try_open_slot(slot);
    if (!open)
        throw ToolError("slot " + std::to_string(slot) + ": orv_k5216A_Init: " +
                        describe_result(ORV_K5216A_ERR_NOT_MODULE) + (bench() ? " (the bench: k5216a bench)" : ""));
    return *open;
}

std::optional<ModuleIdentity> Context::identify(int slot)
{
    state().lock_slot(slot);
    if (Session *b = bench()) {
        const BenchModule *m = b->module(slot);
        if (!m)
            return std::nullopt;
        return ModuleIdentity{slot, m->current, m->serial};
    }
    // On any other host the module tells: an empty slot fails the first
    // word read (or Init, where the bus answers), the layout of its EEPROM shows the kind where it shows one.
    // Else the store check's state (only a voltage module's Init writes)
    // says voltage, and where Init will not write, the library tells.
    if (orv_k5216A_EEP_ReadWord(slot, 0, 0) == ORV_K5216A_ERR_NOT_MODULE)
        return std::nullopt;
    switch (module_layout_kind(slot)) {
    case ImageKind::Voltage: return ModuleIdentity{slot, false, std::nullopt};
    case ImageKind::Current: return ModuleIdentity{slot, true, std::nullopt};
    case ImageKind::Unknown: break;
    }
    if (init_will_write(slot))
        return ModuleIdentity{slot, false, std::nullopt};
    const int32_t result = orv_k5216A_Init(slot);
    if (result == ORV_K5216A_ERR_NOT_MODULE)
        return std::nullopt;
    check("orv_k5216A_Init", result);
    return ModuleIdentity{slot, orv_k5216A_acq_current_module(slot) == 1, std::nullopt};
}

ModuleIdentity Context::open_eeprom(int slot)
{
    const std::optional<ModuleIdentity> m = identify(slot);
    if (!m)
        throw ToolError("slot " + std::to_string(slot) + " holds no module" +
                        (bench() ? " (the bench: k5216a bench)" : ""));
    if (const Session *b = bench())
        check_plugged(*b, slot);
    start_recording(slot);
    return *m;
}

void Context::start_recording(int slot)
{
    // A bus recording is the simulated bench's: elsewhere it says so.
    Session *b = bench();
    if (!options_.record_bus.empty() && !recording_ && (!b || b->module(slot))) {
        // Set first: a recording that cannot start reports that itself, and
        // is no command that opened no module.
        recording_ = true;
        if (!b)
            throw ToolError(Session::kNoBench);
        b->record_bus(slot, options_.record_bus);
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
