// session.h - the bench on the stand-in host's backplane for one run: the
// module models in their slots, their signals, errors and EEPROM images
// (orvsim::PluggedBench), with the tool's messages.
#ifndef K5216A_TOOL_SESSION_H
#define K5216A_TOOL_SESSION_H

#include "bench.h"
#include "state.h"

#include "bench_plug.h"
#include "k5216a_model.h"

#include <memory>

namespace k5216a_tool {

class Session {
public:
    // Resets the host, runs its clock in real time, plugs every module of
    // the bench with its stored EEPROM image (a new module gets its factory
    // or erased image); every completed EEPROM write cycle is stored at once.
    Session(const State &state, BenchSpec bench);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    const BenchSpec &bench() const { return plugged_->bench(); }
    const ModuleSpec *module(int slot) const { return plugged_->module(slot); }
    // Why the bench's module of the slot could not be plugged ("" if it is).
    const std::string &problem(int slot) const { return plugged_->problem(slot); }
    orvsim::K5216AControl &model(int slot) { return *plugged_->model(slot); }

    // Writes the EEPROM images that changed (or are new) back to the state
    // folder and ends a bus recording.
    void persist();

    // Record the EEPROM lines of the slot's module to a VCD file.
    void record_bus(int slot, const fs::path &vcd);

    // The simulated calibrator: a DC reference on one input (in mA, through
    // the shunt on a voltage module, when milliamps), until restore_input.
    void apply_reference(int slot, unsigned input, double value, bool milliamps)
    {
        plugged_->apply_reference(slot, input, value, milliamps);
    }
    void restore_input(int slot, unsigned input) { plugged_->restore_input(slot, input); }
    // The module's external start input (a scan armed on the trigger).
    void fire_trigger(int slot) { plugged_->fire_trigger(slot); }

private:
    std::unique_ptr<orvsim::PluggedBench> plugged_;
};

}  // namespace k5216a_tool

#endif
