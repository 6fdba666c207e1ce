// bench_spec.h - the simulated bench: which module sits in which slot, how it
// is wired, what its front end gets wrong and what is connected to its inputs.
// The stand-in host sets its backplane up from it, and the k5216a tool edits
// it; both read and check it here.
//
// The bench lives in a JSON file (format version 1):
//
//   {"version": 1,
//    "modules": [
//      {"slot": 0, "module": "voltage", "wiring": "differential",
//       "serial": 1001, "firmware": [1, 2], "eeprom": "factory",
//       "fifo_depth": 8192,
//       "errors": [{"range": "10V", "gain": 1.02, "offset": 40}],
//       "inputs": [{"input": 0, "kind": "dc", "level": 1.25},
//                  {"input": 1, "kind": "sine", "amplitude": 4, "hz": 10}]}],
//    "trigger_line": [0, 1]}
//
// A module's EEPROM image belongs to the module (its serial number) and is
// kept in the state folder (bench_state.h); "eeprom" only says what a new
// module's EEPROM holds. Without "errors" a module has the errors its factory
// coefficients correct; an entry replaces those of one range (voltage module:
// 10V, 5V, 2.5V or 1.25V; the 20 mA input uses the 2.5 V range) or of one
// channel (current module) by raw = gain * ideal + offset counts.
// "trigger_line" lists the slots whose start inputs are wired to the bench's
// trigger line; without it the line reaches every slot.
#ifndef K5216A_SIM_BENCH_SPEC_H
#define K5216A_SIM_BENCH_SPEC_H

#include "factory_image.h"
#include "input_signal.h"
#include "k5216a_model.h"

#include <nlohmann/json.hpp>

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvsim {

// Objects keep the order of their fields (bench files, info --json).
using json = nlohmann::ordered_json;

// A bench description or file that cannot be used; the text names the file
// and the field ("modules[0].inputs[1].hz: must be above 0").
class BenchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr int kBenchSlots = 8;
constexpr uint32_t kMinSerial = 1, kMaxSerial = 0xFFFFFFFFu;
constexpr unsigned kMaxFirmwareL1 = 15, kMaxFirmwareL2 = 255;
// Bench files and edits nest a few levels; deeper text is refused unread.
constexpr int kMaxJsonDepth = 16;

// The module reads raw = gain * ideal + offset counts.
struct FrontEndError {
    double gain = 1.0;
    double offset = 0.0;
};

struct ModuleSpec {
    InputType type = InputType::Voltage;
    bool single_ended = false;
    uint32_t serial = 1;
    uint8_t firmware_l1 = 1;
    uint8_t firmware_l2 = 2;
    EepromContents eeprom = EepromContents::Factory;
    unsigned fifo_depth = K5216AModel::kDefaultFifoDepth;
    // Key: module range 0-3 (voltage module) or channel 0-7 (current module).
    std::map<unsigned, FrontEndError> errors;
    // Key: input 0-15; value: a validated signal description (see below).
    std::map<unsigned, json> inputs;

    bool is_current() const { return type == InputType::Current; }
    unsigned input_count() const { return single_ended && !is_current() ? 16 : 8; }
};

// The longest port access a bench may take at the controller's pace (1 ms).
constexpr uint32_t kMaxPortNs = 1000000;

struct BenchSpec {
    std::array<std::optional<ModuleSpec>, kBenchSlots> slots;
    // The controller's pace: every port access holds its thread this many ns
    // of real time on the one bus; 0: the bench's own speed.
    uint32_t port_ns = 0;
    // The slots whose start inputs the bench's trigger line reaches: one
    // event on the line fires every one of them at the same instant.
    std::bitset<kBenchSlots> trigger_line = std::bitset<kBenchSlots>().set();
};

// A voltage module with differential inputs in slot 0, one with single-ended
// inputs in slot 1 and a current module in slot 2, with signals on their
// inputs.
BenchSpec default_bench();

// The one JSON value of a bench file or an edit. BenchError "not valid
// JSON ..." when it is not JSON (with the byte and a short excerpt), has
// bytes after the value, a NUL byte, a number beyond a double, or nests
// deeper than kMaxJsonDepth.
json parse_bench_json(const std::string &text);
// Throws BenchError naming the offending field ("modules[0].inputs[1].hz: ...").
BenchSpec bench_from_json(const json &j);
json bench_to_json(const BenchSpec &bench);
// The slots on the bench's trigger line, in order.
std::vector<int> trigger_line_slots(const BenchSpec &bench);

// ---- signals --------------------------------------------------------------------
// {"kind": "dc", "level": 1.5}, "sine" (amplitude, hz, level, phase_deg),
// "ramp" (low, high, period_s), "step" (before, after, at_s), "noise" (mean,
// sigma, seed), "waveform" (file, dt_s, loop), "counting"; any kind may add
// "unit": "V" or "mA" and "noise_sigma", "noise_seed".
// A parameter's value: a number (within the bounds of Signal, input_signal.h:
// levels and spreads at most kMaxLevel, frequencies kMaxHz, times
// kMaxSeconds, phases 360 degrees), a whole number 0 or above, a file name,
// or true/false.
enum class ParamValue { Number, Count, File, Flag };
struct SignalParam {
    const char *key;
    const char *help;
    ParamValue value;
};
// Every numeric parameter a signal kind may take, for the command line.
const std::vector<SignalParam> &signal_params();
std::vector<std::string> signal_kinds();

// Checks a description; throws BenchError with `where` in front.
void validate_signal(const json &s, const std::string &where);
// The model's signal (reads a waveform file; throws BenchError naming the
// file and its line).
Signal make_signal(const json &s);
// The signal on an input of the module in `slot`: its bench signal, or 0 V
// for an input the bench leaves free. BenchError "slot S, input I: ..." when
// it does not load (a waveform file).
Signal input_signal(const ModuleSpec &m, int slot, unsigned input);
// Every input's signal loads: the check of `bench load` and `bench set`,
// and what plugging the module needs.
void check_signals(const ModuleSpec &m, int slot);
// The unit the signal's values are in: "V" or "mA" (a current module takes
// every signal as mA).
std::string signal_unit(const json &s, const ModuleSpec &m);
// "sine 4 V amplitude, 10 Hz" (in the module's unit for the signal)
std::string describe_signal(const json &s, const ModuleSpec &m);

// The coefficients whose inverse the model's front end applies.
Coefficients module_errors(const ModuleSpec &m);

std::string module_kind(const ModuleSpec &m);    // "voltage module, 8 differential inputs"
std::string error_key_name(const ModuleSpec &m, unsigned key);   // "10V" or "channel 3"
// The key of a voltage module's range in `errors` ("10V" -> 0); nullopt for
// a name that is none of the four.
std::optional<unsigned> range_key(const std::string &name);

}  // namespace orvsim

#endif
