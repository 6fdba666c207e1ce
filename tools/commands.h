// commands.h - the tool's commands. Each adds its subcommand to the parser
// (options and help) and hands back the function that runs it; the demo
// runs info, read and scan through the same functions.
#ifndef K5216A_TOOL_COMMANDS_H
#define K5216A_TOOL_COMMANDS_H

#include "context.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace k5216a_tool {

// Runs a command; the result is the exit code (0, or 1 when the command
// finished with a reported failure). Errors are thrown (results.h).
using Command = std::function<int(Context &)>;

void add_info_command(CLI::App &app, Command &chosen);
void add_read_command(CLI::App &app, Command &chosen);
void add_scan_command(CLI::App &app, Command &chosen);
void add_eeprom_command(CLI::App &app, Command &chosen);
void add_calibrate_command(CLI::App &app, Command &chosen);
void add_bench_command(CLI::App &app, Command &chosen);
void add_demo_command(CLI::App &app, Command &chosen);
void add_monitor_command(CLI::App &app, Command &chosen);
void add_trace_command(CLI::App &app, Command &chosen);

struct InfoOptions {
    std::optional<int> slot;   // every occupied slot when empty
    bool json = false;
};
int run_info(Context &ctx, const InfoOptions &o);

enum class ReadForm { Engineering, Counts, Raw };
struct ReadOptions {
    int slot = 0;
    int channel = 0;
    std::optional<int> range;  // the module's default when empty
    int count = 1;
    int interval_ms = 0;
    ReadForm form = ReadForm::Engineering;
};
int run_read(Context &ctx, const ReadOptions &o);

enum class Readout { Poll, Block, Irq, Auto };
enum class StartBy { Now, Timer, Trigger };
struct ScanOptions {
    int slot = 0;              // the slot when slot_values is empty (the demo)
    std::vector<std::string> slot_values;   // --slot: "0", "0,1,2", "1:0,1:10V" (scan_plan.h)
    std::vector<int> channels;
    std::vector<int> ranges;   // one per channel, or one for all; the default range when empty
    // --rate: conversions per second, shared by a slot's entries; one for
    // every slot, or one per slot in the order --slot names them
    std::vector<double> rates = {1000};
    uint64_t samples = 1000;   // per channel
    std::optional<std::string> duration;   // --duration: instead of samples, "2h30m"
    bool continuous = false;   // --continuous: until Ctrl-C
    Readout readout = Readout::Auto;   // --readout: the one the bus sustains at the measured access time
    StartBy start = StartBy::Now;
    std::vector<std::string> out;   // CSV files, HDF5 for .h5; CSV on stdout when empty
    std::string plot;          // PNG file drawn by gnuplot
    bool quiet_csv = false;    // the demo: no CSV at all
    bool stop_all = false;     // --stop-all: one slot's overflow or stall ends every slot
    bool force = false;        // --force: --readout auto runs a scan the bus cannot sustain
};
int run_scan(Context &ctx, const ScanOptions &o);

}  // namespace k5216a_tool

#endif
