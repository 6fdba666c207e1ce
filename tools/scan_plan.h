// scan_plan.h - what the scan and the monitor hand the acquisition engine:
// the slots and their scan lists as the command line gives them, checked
// against the open modules, and the engine's acquisition, ended with its
// owner.
#ifndef K5216A_TOOL_SCAN_PLAN_H
#define K5216A_TOOL_SCAN_PLAN_H

#include "commands.h"
#include "context.h"

#include "orv_k5216A_acq.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace k5216a_tool {

// The module's pacer: 125000 / divisor Hz, divisor 0 for its top rate.
constexpr double kPacerHz = 125000.0;
constexpr double kTopRateHz = 250000.0;

// A slot as --slot names it: "2", or with a list of its own,
// "2:0,1,3" (channels) or "2:0,1,3:10V,5V,5V" (channels, then ranges).
struct SlotChoice {
    int slot = 0;
    bool own_list = false;       // the channels (and ranges) below are the slot's own
    std::vector<int> channels;
    std::vector<int> ranges;
};
// Every --slot value: "0", "0,1,2", "1:0,1:10V"; UsageError for a wrong one
// or a slot named twice.
std::vector<SlotChoice> parse_slots(const std::vector<std::string> &values);
// The checks of one --slot value, for the option's parser: "" when it is right.
std::string check_slot_value(const std::string &value);

// One slot's scan list, checked against its module.
struct SlotPlan {
    OpenSlot open;
    std::vector<int16_t> channels;
    std::vector<int16_t> gains;   // gain codes 0-4, one per entry
    std::string module;           // as the files describe it
};
// The list's entries for channels and their ranges (one for all, one per
// channel, or none: the module's default range), checked against the
// module; UsageError when a channel or range does not fit it.
SlotPlan make_plan(const OpenSlot &slot, const std::vector<int> &channels, const std::vector<int> &ranges);

// The engine's configuration of a planned slot; its strings point into the plan.
orv_k5216A_acq_slot_config slot_config(const SlotPlan &plan, double rate, Readout readout, uint64_t rows);

// What the engine calls back: the rows of each slot (on that slot's
// thread), and, for a trigger start on the simulated bench, the trigger once
// every slot is armed (no bench: the modules' start inputs are wired to a
// real signal, which the engine waits for).
struct EngineHooks {
    std::function<void(int index, const int16_t *raw, const float *values, size_t n)> rows;
    Session *bench = nullptr;
};
// Points the configuration's callbacks at the hooks, which must outlive
// the acquisition.
void hook_up(orv_k5216A_acq_config &config, EngineHooks &hooks);

// An acquisition of the engine, destroyed with its owner. Throws ToolError
// (UsageError for a refused configuration) with the engine's words.
class Acquisition {
public:
    explicit Acquisition(const orv_k5216A_acq_config &config);
    ~Acquisition();
    Acquisition(const Acquisition &) = delete;
    Acquisition &operator=(const Acquisition &) = delete;

    orv_k5216A_acq *get() const { return acq_; }
    void start();
    orv_k5216A_acq_slot_status status(int index) const;
    // Destroys it now, so that its files are complete; ToolError when one
    // could not be finished.
    void finish();

private:
    orv_k5216A_acq *acq_ = nullptr;
};

}  // namespace k5216a_tool

#endif
