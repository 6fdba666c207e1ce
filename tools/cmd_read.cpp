// cmd_read.cpp - k5216a read: polled conversions of one channel.
#include "cli.h"
#include "commands.h"
#include "format.h"
#include "ranges.h"
#include "results.h"

#include "orv_k5216A.h"
#include "orv_k5216A_acq.h"

#include <chrono>
#include <iostream>
#include <thread>

namespace k5216a_tool {

namespace {

// Every form is one raw conversion (orv_k5216A_ReadADRaw), calibrated by
// the library as orv_k5216A_ReadAIHex and orv_k5216A_ReadAI would: with
// the channel's coefficients on a current module, else the range's. The
// raw count shows when the input is over range.
std::string form_name(const OpenSlot &s, ReadForm f)
{
    switch (f) {
    case ReadForm::Counts:
        return std::string("calibrated counts (orv_k5216A_ReadADRaw, ") +
               (s.current() ? "orv_k5216A_Calibrate_CH_mA_Hex)" : "orv_k5216A_CalibrateDataHex)");
    case ReadForm::Raw: return "raw counts (orv_k5216A_ReadADRaw)";
    default:
        return std::string("calibrated (orv_k5216A_ReadADRaw, ") +
               (s.current() ? "orv_k5216A_Calibrate_CH_mA)" : "orv_k5216A_CalibrateData)");
    }
}

// One conversion, in the chosen form.
std::string read_once(const OpenSlot &s, int16_t channel, int16_t gain, ReadForm form)
{
    uint16_t word = 0;
    check("orv_k5216A_ReadADRaw", orv_k5216A_ReadADRaw(s.slot, channel, gain, &word));
    const auto raw = static_cast<int16_t>(word);
    std::string text;
    switch (form) {
    case ReadForm::Raw: text = right(std::to_string(raw), 7) + "  (" + hex(word, 4) + ")"; break;
    case ReadForm::Counts: {
        int16_t count = 0;
        if (s.current())
            orv_k5216A_Calibrate_CH_mA_Hex(s.slot, channel, raw, &count);
        else
            orv_k5216A_CalibrateDataHex(s.slot, gain, raw, &count);
        text = right(std::to_string(count), 7);
        break;
    }
    default: {
        float value = 0;
        if (s.current())
            orv_k5216A_Calibrate_CH_mA(s.slot, channel, raw, &value);
        else
            orv_k5216A_CalibrateData(s.slot, gain, raw, &value);
        text = right(fixed(value, 5), 10) + " " + range(gain).unit;
    }
    }
    // The converter's end: the input is beyond the range, the value is not its.
    return ORV_K5216A_ACQ_OVER_RANGE(raw) ? text + "  OVER RANGE" : text;
}

}  // namespace

int run_read(Context &ctx, const ReadOptions &o)
{
    const OpenSlot s = ctx.open_slot(o.slot);
    s.check_channel(o.channel);
    const int gain = o.range.value_or(s.default_range());
    s.check_range(gain);

    std::cout << "slot " << s.slot << " channel " << o.channel << ", " << range(gain).label << ", "
              << form_name(s, o.form) << "\n";
    // Times from the first reading; the first one pays for the selection's FIFO clear.
    std::chrono::steady_clock::time_point t0;
    for (int i = 0; i < o.count; ++i) {
        if (i > 0)
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(int64_t(i) * o.interval_ms));
        const std::string value = read_once(s, static_cast<int16_t>(o.channel), static_cast<int16_t>(gain), o.form);
        const auto now = std::chrono::steady_clock::now();
        if (i == 0)
            t0 = now;
        std::cout << right(fixed(std::chrono::duration<double>(now - t0).count(), 3), 8) << " s " << value << "\n";
    }
    return 0;
}

void add_read_command(CLI::App &app, Command &chosen)
{
    auto o = std::make_shared<ReadOptions>();
    CLI::App *cmd = app.add_subcommand("read", "Polled readings of one channel, in volts or mA (or counts)");
    add_slot_option(cmd, o->slot);
    add_channel_option(cmd, o->channel);
    add_range_option(cmd, o->range);
    cmd->add_option("--count,-n", o->count, "number of readings (default 1)")->check(whole_number(1, 1000000))->type_name("N");
    cmd->add_option("--interval,-i", o->interval_ms, "milliseconds from one reading to the next (default 0)")
        ->check(whole_number(0, 3600000))->type_name("MS");
    auto *counts = cmd->add_flag_callback("--counts", [o] { o->form = ReadForm::Counts; },
                                          "calibrated counts instead of volts or mA");
    auto *raw = cmd->add_flag_callback("--raw", [o] { o->form = ReadForm::Raw; }, "raw counts, not calibrated");
    counts->excludes(raw);
    cmd->callback([&chosen, o] { chosen = [o](Context &ctx) { return run_read(ctx, *o); }; });
}

}  // namespace k5216a_tool
