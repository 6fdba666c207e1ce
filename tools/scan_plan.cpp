// scan_plan.cpp - slots and scan lists for the acquisition engine.
#include "scan_plan.h"

#include "ranges.h"
#include "results.h"

#include <algorithm>
#include <bitset>
#include <iostream>
#include <set>
#include <sstream>

namespace k5216a_tool {

namespace {

// Turns slot, channel and range texts into configurations for the acquisition engine, and owns the
// engine's handle. parse_slots reads the option values, make_plan settles one slot's channels and
// gains, slot_config copies a plan into the engine's struct, and hook_up connects the C callbacks
// to an EngineHooks object through the user pointer. Bad input ends in a UsageError, a failing
// engine in a ToolError. The configs point into the plan and the hooks, so both must stay alive
// while a config is in use.
constexpr size_t kMaxEntries = ORV_K5216A_ACQ_MAX_ENTRIES;

std::vector<std::string> split(const std::string &text, char at)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, at))
        parts.push_back(part);
    // getline gives no part after a final separator, so it is added here: "0,1," becomes "0", "1"
    // and "", and whole() then refuses the empty item. An empty text gives no parts.
    if (!text.empty() && text.back() == at)
        parts.emplace_back();
    return parts;
}

int whole(const std::string &text, int lo, int hi, const char *what)
{
    size_t used = 0;
    int v = -1;
    try {
        v = std::stoi(text, &used);
    } catch (const std::exception &) {
        used = 0;
    }
    // stoi stops at the first character that does not fit, so "3x" uses 1 of 2 characters and is
    // refused. Text without digits and numbers too large for an int arrive with used at 0. Signs
    // are refused even where the value would be in range.
    if (used == 0 || used != text.size() || text[0] == '+' || text[0] == '-')
        throw UsageError(std::string(what) + ": " + text + " is not a whole number; give " + std::to_string(lo) +
                         " to " + std::to_string(hi));
    if (v < lo || v > hi)
        throw UsageError(std::string(what) + ": " + text + " is out of range; give " + std::to_string(lo) + " to " +
                         std::to_string(hi));
    return v;
}

std::vector<int> numbers(const std::string &list, int lo, int hi, const char *what)
{
    std::vector<int> out;
    for (const std::string &item : split(list, ','))
        out.push_back(whole(item, lo, hi, what));
    return out;
}

std::vector<int> range_codes(const std::string &list)
{
    std::vector<int> out;
    for (const std::string &item : split(list, ',')) {
        const int code = gain_code_of(item);
        if (code < 0)
            throw UsageError("--slot: " + item + " is not a range; give 10V, 5V, 2.5V, 1.25V or 20mA");
        out.push_back(code);
    }
    return out;
}

// The bench's start event for the armed slots: one event on its trigger
// line, which fires the start inputs of every slot on it in the same
// instant. A slot whose start input the line does not reach stays armed, as
// it would on a rig without that wire, and is named.
void fire_bench_trigger(Session &bench, const int32_t *slots, int32_t count)
{
    // The line is fired once for all slots; the loop after it only reports those that did not
    // start.
    const std::bitset<kSlots> started = bench.fire_trigger_line();
    for (int32_t i = 0; i < count; ++i)
        if (!started[static_cast<size_t>(slots[i])])
            std::cerr << "k5216a: slot " << slots[i]
                      << ": its start input is not on the bench's trigger line (k5216a bench trigger --wire)\n";
}

void ORV_K5216A_CALL on_rows(void *user, int32_t index, const int16_t *raw, const float *values, int32_t count)
{
    // hook_up installs this callback only when `rows` is set, and passes the EngineHooks object as
    // `user`.
    static_cast<EngineHooks *>(user)->rows(index, raw, values, static_cast<size_t>(count));
}

int32_t ORV_K5216A_CALL on_trigger(void *user, const int32_t *slots, int32_t count)
{
    // The bench pointer is not null here, since hook_up leaves the callback out without a bench.
    fire_bench_trigger(*static_cast<EngineHooks *>(user)->bench, slots, count);
    return 0;
}

}  // namespace

std::vector<SlotChoice> parse_slots(const std::vector<std::string> &values)
{
    std::vector<SlotChoice> slots;
    // The set spans all values, so slot 1 given once alone and once in "0,1" is refused as well.
    std::set<int> named;
    for (const std::string &value : values) {
        const std::vector<std::string> parts = split(value, ':');
        if (parts.empty() || parts.size() > 3)
            throw UsageError("--slot " + value + ": give SLOT, SLOT,SLOT,... or SLOT:CHANNELS[:RANGES]");
        std::vector<SlotChoice> these;
        // Without a colon the value may name several slots, and own_list stays false to mark that
        // they bring no channels. With one, it names a single slot: "2:0,1:10V" is slot 2 with
        // channels 0 and 1 and one range, while "0,1:3" fails in whole().
        if (parts.size() == 1) {
            for (int s : numbers(parts[0], 0, 7, "--slot"))
                these.push_back({s, false, {}, {}});
        } else {
            SlotChoice c;
            c.slot = whole(parts[0], 0, 7, "--slot");
            c.own_list = true;
            c.channels = numbers(parts[1], 0, 15, "--slot");
            if (parts.size() == 3)
                c.ranges = range_codes(parts[2]);
            these.push_back(c);
        }
        for (const SlotChoice &c : these) {
            if (!named.insert(c.slot).second)
                throw UsageError("--slot: slot " + std::to_string(c.slot) + " is named twice");
            slots.push_back(c);
        }
    }
    return slots;
}

std::string check_slot_value(const std::string &value)
{
    try {
        // Running the real parser keeps the two sets of rules the same. A slot repeated across
        // several values cannot show here, as one value is seen at a time.
        parse_slots({value});
        return "";
    } catch (const UsageError &e) {
        const std::string what = e.what();
        // The prefix is 8 characters long. Messages that quote the value after "--slot " do not
        // start with it and are returned whole.
        return what.rfind("--slot: ", 0) == 0 ? what.substr(8) : what;
    }
}

SlotPlan make_plan(const OpenSlot &s, const std::vector<int> &channels, const std::vector<int> &ranges)
{
    // slot_config copies the lists into the engine's struct without another length check, so the
    // limit has to hold from here on.
    if (channels.empty() || channels.size() > kMaxEntries)
        throw UsageError("--channels: 1 to " + std::to_string(kMaxEntries) + " entries");
    if (!ranges.empty() && ranges.size() != 1 && ranges.size() != channels.size())
        throw UsageError("--ranges: one range for all channels, or one per channel (" +
                         std::to_string(channels.size()) + ")");
    SlotPlan plan;
    plan.open = s;
    plan.module = s.kind();
    for (size_t i = 0; i < channels.size(); ++i) {
        s.check_channel(channels[i]);
        // No range means the slot's default, a single one serves all channels, and otherwise the
        // range at the channel's own position is taken.
        const int gain = ranges.empty() ? s.default_range() : ranges[ranges.size() == 1 ? 0 : i];
        s.check_range(gain);
        plan.channels.push_back(static_cast<int16_t>(channels[i]));
        plan.gains.push_back(static_cast<int16_t>(gain));
    }
    return plan;
}

orv_k5216A_acq_slot_config slot_config(const SlotPlan &plan, double rate, Readout readout, uint64_t rows)
{
    // slot_config casts the readout straight to the engine's number, which is right only while the
    // two enumerations agree.
    static_assert(int(Readout::Poll) == ORV_K5216A_ACQ_READOUT_POLL && int(Readout::Block) == ORV_K5216A_ACQ_READOUT_BLOCK &&
                      int(Readout::Irq) == ORV_K5216A_ACQ_READOUT_IRQ && int(Readout::Auto) == ORV_K5216A_ACQ_READOUT_AUTO,
                  "the tool's readouts are the engine's");
    orv_k5216A_acq_slot_config c{};
    c.slot = plan.open.slot;
    c.count = static_cast<int32_t>(plan.channels.size());
    std::copy(plan.channels.begin(), plan.channels.end(), c.channels);
    std::copy(plan.gains.begin(), plan.gains.end(), c.gains);
    c.rate = static_cast<float>(rate);
    c.readout = static_cast<int32_t>(readout);
    c.rows = rows;
    c.fifo_depth = plan.open.fifo_depth;
    // This borrows the plan's string, so the plan must not be destroyed or changed while the
    // config is in use.
    c.module = plan.module.c_str();
    // A slot without a known serial number is passed on as 0.
    c.serial = plan.open.serial.value_or(0);
    return c;
}

void hook_up(orv_k5216A_acq_config &config, EngineHooks &hooks)
{
    config.user = &hooks;
    config.on_data = hooks.rows ? on_rows : nullptr;
    // config.start must be set before hook_up is called, since it decides here whether the trigger
    // callback is installed.
    config.fire_trigger = hooks.bench && config.start == ORV_K5216A_ACQ_START_TRIGGER ? on_trigger : nullptr;
}

Acquisition::Acquisition(const orv_k5216A_acq_config &config)
{
    const int32_t code = orv_k5216A_acq_create(&config, &acq_);
    // A rejected argument is reported as the user's mistake and any other failure as the tool's.
    // There is no engine to ask yet, so the message is fetched with a null handle.
    if (code == ORV_K5216A_ACQ_ERR_ARGUMENT)
        throw UsageError(orv_k5216A_acq_message(nullptr));
    if (code != ORV_K5216A_ACQ_OK)
        throw ToolError(orv_k5216A_acq_message(nullptr));
}

Acquisition::~Acquisition() { orv_k5216A_acq_destroy(acq_); }

void Acquisition::start()
{
    if (orv_k5216A_acq_start(acq_) != ORV_K5216A_ACQ_OK)
        throw ToolError(orv_k5216A_acq_message(acq_));
}

orv_k5216A_acq_slot_status Acquisition::status(int index) const
{
    // Zeroed first, so a field that the engine does not fill in reads as 0.
    orv_k5216A_acq_slot_status s{};
    orv_k5216A_acq_status(acq_, index, &s);
    return s;
}

void Acquisition::finish()
{
    orv_k5216A_acq *a = acq_;
    // The member is cleared before the engine is destroyed, so the destructor cannot destroy it a
    // second time, even when the line below throws.
    acq_ = nullptr;
    // The handle is gone after this call, so the message is asked for without it. Unlike the
    // destructor, finish() reports a failure.
    if (orv_k5216A_acq_destroy(a) != ORV_K5216A_ACQ_OK)
        throw ToolError(orv_k5216A_acq_message(nullptr));
}

}  // namespace k5216a_tool
