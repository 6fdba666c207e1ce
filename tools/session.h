// session.h - the simulated bench of the host library the tool is loaded
// with. The tool drives the modules only through the library; what only a
// simulation has (a bench of module models and its file, a calibration
// reference on an input, the external trigger, a recording of the EEPROM
// bus) it reaches through the stand-in host's C control surface
// (orv_bench.h), looked up at run time. The bench file's format, checks,
// default bench and description are the host's; the tool hands it the state
// folder it chose. The controller's ORVSDK has no such surface:
// Session::available() is then false.
#ifndef K5216A_TOOL_SESSION_H
#define K5216A_TOOL_SESSION_H

#include "format.h"
#include "state.h"

#include "orv_k5216A.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace k5216a_tool {

// The backplane's slots, 0 to 7.
constexpr int kSlots = ORV_K5216A_SLOTS;

// What the bench puts into a slot.
struct BenchModule {
    bool current = false;
    unsigned inputs = 8;         // by its jumper: 8 or 16
    uint32_t serial = 0;
    unsigned fifo_depth = 0;     // samples
};

// One run's bench on the backplane.
class Session {
public:
    // Whether the loaded host library has a simulated bench.
    static bool available();
    // The one line a bench command says on any other host.
    static const char *kNoBench;

    // Sets the host's bench up from the state folder (its bench file, the
    // default bench written there when it has none; its EEPROM images
    // written through at every write cycle), the clock in real time. Throws
    // ToolError: kNoBench without a simulated bench, or the bench file's
    // fault.
    explicit Session(const State &state);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // The bench's module of the slot, also one that could not be plugged.
    const BenchModule *module(int slot) const { return modules_[slot] ? &*modules_[slot] : nullptr; }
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
    // One event on the bench's trigger line: every module on it whose scan
    // is armed on the trigger starts, all at one instant. The slots started.
    std::bitset<kSlots> fire_trigger_line();

private:
    std::array<std::optional<BenchModule>, kSlots> modules_;
    std::array<std::string, kSlots> problems_;
};

// The bench file of a state folder, read and changed by the host. Failures
// throw UsageError (an edit the bench refuses), else ToolError (a bad bench
// file with the hint of `k5216a bench reset`).
class BenchFile {
public:
    // Throws ToolError (kNoBench) without a simulated bench.
    explicit BenchFile(const State &state);

    // What `k5216a bench show` prints: every slot, or one.
    std::string describe(std::optional<int> slot = std::nullopt) const;
    std::string json_text() const;   // the bench file
    // The options of `k5216a bench set` as a JSON object (orv_bench.h).
    void edit(int slot, const json &edit) const;
    void remove(int slot) const;
    // The slots whose start inputs the bench's trigger line reaches: the
    // line of `k5216a bench trigger`, and a new wiring of exactly `slots`.
    std::string trigger_line() const;
    void wire_trigger_line(std::bitset<kSlots> slots) const;
    void reset() const;
    void load(const std::string &file) const;

private:
    std::string dir_;
};

// The signal kinds and their parameters (key, help, and value: "number",
// "count", "file" or "flag"), for the options of `k5216a bench set`; empty
// without a simulated bench.
struct SignalParameter {
    std::string key, help, value;
};
struct SignalVocabulary {
    std::vector<std::string> kinds;
    std::vector<SignalParameter> parameters;
};
SignalVocabulary signal_vocabulary();

}  // namespace k5216a_tool

#endif
