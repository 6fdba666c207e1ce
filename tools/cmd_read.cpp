// cmd_read.cpp - k5216a read: polled conversions of one channel.
#include "cli.h"
#include "commands.h"
#include "format.h"
#include "ranges.h"
#include "results.h"

#include "orv_k5216A.h"

#include <chrono>
#include <iostream>
#include <thread>

namespace k5216a_tool {

namespace {

const char *form_name(ReadForm f)
{
    switch (f) {
    case ReadForm::Counts: return "calibrated counts (orv_k5216A_ReadAIHex)";
    case ReadForm::Raw: return "raw counts (orv_k5216A_ReadADRaw)";
    default: return "calibrated (orv_k5216A_ReadAI)";
    }
}

// One conversion, as the chosen read operation gives it.
std::string read_once(const OpenSlot &s, int16_t channel, int16_t gain, ReadForm form)
{
    switch (form) {
    case ReadForm::Raw: {
        uint16_t raw = 0;
        check("orv_k5216A_ReadADRaw", orv_k5216A_ReadADRaw(s.slot, channel, gain, &raw));
        return right(std::to_string(static_cast<int16_t>(raw)), 7) + "  (" + hex(raw, 4) + ")";
    }
    case ReadForm::Counts: {
        int16_t count = 0;
        check("orv_k5216A_ReadAIHex", orv_k5216A_ReadAIHex(s.slot, channel, gain, &count));
        return right(std::to_string(count), 7);
    }
    default: {
        float value = 0;
        check("orv_k5216A_ReadAI", orv_k5216A_ReadAI(s.slot, channel, gain, &value));
        return right(fixed(value, 5), 10) + " " + range(gain).unit;
    }
    }
}

}  // namespace

int run_read(Context &ctx, const ReadOptions &o)
{
    const OpenSlot s = ctx.open_slot(o.slot);
    s.check_channel(o.channel);
    const int gain = o.range.value_or(s.default_range());
    s.check_range(gain);

    std::cout << "slot " << s.slot << " channel " << o.channel << ", " << range(gain).label << ", "
              << form_name(o.form) << "\n";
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
