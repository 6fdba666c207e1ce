// session.h - the bench on the stand-in host's backplane for one run: the
// module models in their slots, their signals, errors and EEPROM images.
#ifndef K5216A_TOOL_SESSION_H
#define K5216A_TOOL_SESSION_H

#include "bench.h"
#include "state.h"

#include "k5216a_model.h"

#include <array>
#include <memory>

namespace k5216a_tool {

class Session {
public:
    // Resets the host, runs its clock in real time, plugs every module of
    // the bench with its stored EEPROM image (a new module gets its factory
    // or erased image).
    Session(const State &state, BenchSpec bench);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    const BenchSpec &bench() const { return bench_; }
    const ModuleSpec *module(int slot) const;
    orvsim::K5216AControl &model(int slot);

    // Writes the EEPROM images that changed (or are new) back to the state
    // folder and ends a bus recording.
    void persist();

    // Record the EEPROM lines of the slot's module to a VCD file.
    void record_bus(int slot, const fs::path &vcd);

    // The simulated calibrator: a DC reference on one input (in mA, through
    // the shunt on a voltage module, when milliamps), until restore_input.
    void apply_reference(int slot, unsigned input, double value, bool milliamps);
    void restore_input(int slot, unsigned input);
    // The module's external start input (a scan armed on the trigger).
    void fire_trigger(int slot);

private:
    orvsim::Signal bench_signal(int slot, unsigned input) const;

    const State &state_;
    BenchSpec bench_;
    std::array<std::shared_ptr<orvsim::K5216AControl>, kSlots> models_;
    std::array<orvsim::EepromImage, kSlots> stored_{};
    std::array<bool, kSlots> new_image_{};
};

}  // namespace k5216a_tool

#endif
