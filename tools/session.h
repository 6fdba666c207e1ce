// session.h - the simulated bench of the host library the tool is loaded
// with, for one run. The tool drives the modules only through the library;
// what only a simulation has (a bench of module models, a calibration
// reference on an input, the external trigger, a recording of the EEPROM
// bus) it reaches through the stand-in host's C control surface
// (orv_bench.h), looked up at run time. The controller's ORVSDK has none:
// Session::available() is then false.
#ifndef K5216A_TOOL_SESSION_H
#define K5216A_TOOL_SESSION_H

#include "bench.h"
#include "state.h"

#include <array>
#include <string>

namespace k5216a_tool {

class Session {
public:
    // Whether the loaded host library has a simulated bench.
    static bool available();
    // The one line a bench command says on any other host.
    static const char *kNoBench;

    // Sets the host's bench up from the state folder (its bench file, its
    // EEPROM images written through at every write cycle), the clock in
    // real time. Throws ToolError (kNoBench) without a simulated bench.
    Session(const State &state, BenchSpec bench);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    const BenchSpec &bench() const { return bench_; }
    const ModuleSpec *module(int slot) const;
    // Why the bench's module of the slot could not be plugged ("" if it is).
    const std::string &problem(int slot) const { return problems_[slot]; }

    // Ends a bus recording (every EEPROM write is stored already).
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
    BenchSpec bench_;
    std::array<std::string, kSlots> problems_;
};

}  // namespace k5216a_tool

#endif
