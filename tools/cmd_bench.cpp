// cmd_bench.cpp - k5216a bench: show and change the simulated bench.
#include "bench.h"
#include "cli.h"
#include "commands.h"
#include "format.h"
#include "ranges.h"
#include "results.h"
#include "session.h"

#include <cmath>
#include <iostream>
#include <iterator>
#include <set>

namespace k5216a_tool {

namespace {

struct BenchOptions {
    bool json = false;
    int slot = 0;
    std::string file;
    // module
    std::optional<std::string> module, wiring, eeprom;
    std::optional<uint32_t> serial;
    std::vector<int> firmware;
    std::optional<unsigned> fifo_depth;
    // signal
    std::optional<int> input;
    std::optional<std::string> signal;
    std::map<std::string, double> numbers;
    std::map<std::string, uint64_t> counts;
    std::optional<std::string> unit, waveform_file;
    std::optional<bool> loop;
    // errors
    std::optional<int> range;
    std::optional<double> gain, offset;
    bool factory_errors = false;
};

std::string option_name(const char *key)
{
    std::string name = std::string("--") + key;
    for (char &c : name)
        if (c == '_')
            c = '-';
    return name;
}

void print_module(const State &state, int slot, const ModuleSpec &m)
{
    std::cout << "slot " << slot << "  " << module_kind(m) << ", serial " << m.serial << ", firmware "
              << int(m.firmware_l1) << "." << int(m.firmware_l2) << ", FIFO " << m.fifo_depth << " samples\n";
    const fs::path image = state.eeprom_path(m.serial);
    std::cout << "        EEPROM  "
              << (fs::exists(image) ? "stored in " + image.filename().string()
                                    : std::string(m.eeprom == orvsim::EepromContents::Erased ? "erased" : "factory") +
                                          " image (stored at its first EEPROM write)")
              << "\n";
    if (m.errors.empty())
        std::cout << "        errors  the factory's (its factory coefficients correct them)\n";
    for (const auto &[key, e] : m.errors)
        std::cout << "        errors  " << pad(error_key_name(m, key), 10) << "reads " << general(e.gain)
                  << " x ideal " << (e.offset < 0 ? "- " : "+ ") << general(std::fabs(e.offset)) << " counts\n";
    for (const auto &[input, s] : m.inputs)
        std::cout << "        in " << pad(std::to_string(input), 4) << describe_signal(s, m) << "\n";
    std::cout << "        other inputs 0 " << (m.is_current() ? "mA" : "V") << "\n";
}

int run_show(Context &ctx, const BenchOptions &o)
{
    const BenchSpec bench = ctx.state().load_bench();
    if (o.json) {
        std::cout << bench_to_json(bench).dump(2) << "\n";
        return 0;
    }
    std::cout << "bench " << ctx.state().bench_path().string() << "\n";
    for (int slot = 0; slot < kSlots; ++slot) {
        if (bench.slots[slot])
            print_module(ctx.state(), slot, *bench.slots[slot]);
        else
            std::cout << "slot " << slot << "  empty\n";
    }
    return 0;
}

uint32_t free_serial(const BenchSpec &bench)
{
    std::set<uint32_t> used;
    for (const auto &m : bench.slots)
        if (m)
            used.insert(m->serial);
    uint32_t serial = 1001;
    while (used.count(serial))
        ++serial;
    return serial;
}

// --module puts a new module into the slot; the other module options change
// the one that is there.
void set_module(BenchSpec &bench, const BenchOptions &o)
{
    std::optional<ModuleSpec> &slot = bench.slots[o.slot];
    if (o.module) {
        ModuleSpec m;
        m.type = *o.module == "current" ? orvsim::InputType::Current : orvsim::InputType::Voltage;
        m.serial = free_serial(bench);
        slot = m;
    }
    const bool changes = o.wiring || o.eeprom || o.serial || !o.firmware.empty() || o.fifo_depth;
    if (!slot && (changes || o.input || o.range || o.gain || o.offset || o.factory_errors))
        throw UsageError("slot " + std::to_string(o.slot) + " is empty: put a module in with --module voltage|current");
    if (!slot)
        return;
    ModuleSpec &m = *slot;
    if (o.wiring)
        m.single_ended = *o.wiring == "single-ended";
    if (o.eeprom)
        m.eeprom = *o.eeprom == "erased" ? orvsim::EepromContents::Erased : orvsim::EepromContents::Factory;
    if (o.serial)
        m.serial = *o.serial;
    if (!o.firmware.empty()) {
        m.firmware_l1 = static_cast<uint8_t>(o.firmware[0]);
        m.firmware_l2 = static_cast<uint8_t>(o.firmware[1]);
    }
    if (o.fifo_depth)
        m.fifo_depth = *o.fifo_depth;
    for (auto it = m.inputs.begin(); it != m.inputs.end();)
        it = it->first >= m.input_count() ? m.inputs.erase(it) : std::next(it);
}

void set_signal(ModuleSpec &m, const BenchOptions &o)
{
    if (!o.signal)
        return;
    const unsigned input = static_cast<unsigned>(*o.input);
    if (input >= m.input_count())
        throw UsageError("--input " + std::to_string(input) + ": the module has " + std::to_string(m.input_count()) +
                         " inputs");
    if (*o.signal == "none") {
        m.inputs.erase(input);
        return;
    }
    json s = {{"kind", *o.signal}};
    for (const auto &[key, v] : o.numbers)
        s[key] = v;
    for (const auto &[key, v] : o.counts)
        s[key] = v;
    if (o.unit)
        s["unit"] = *o.unit;
    if (o.waveform_file)
        s["file"] = fs::absolute(*o.waveform_file).string();
    if (o.loop)
        s["loop"] = *o.loop;
    try {
        validate_signal(s, "signal");
    } catch (const orvsim::BenchError &e) {
        throw UsageError(e.what());
    }
    try {
        make_signal(s);   // a waveform file must load
    } catch (const orvsim::BenchError &e) {
        throw ToolError("slot " + std::to_string(o.slot) + ", input " + std::to_string(input) + ": " + e.what());
    }
    m.inputs[input] = s;
}

void set_errors(ModuleSpec &m, const BenchOptions &o)
{
    if (o.factory_errors)
        m.errors.clear();
    if (!o.gain && !o.offset)
        return;
    unsigned key = 0;
    if (m.is_current()) {
        if (!o.input || o.range)
            throw UsageError("a current module's errors belong to its channels: give --input C, not --range");
        key = static_cast<unsigned>(*o.input);
    } else {
        if (!o.range)
            throw UsageError("a voltage module's errors belong to its ranges: give --range R");
        if (is_current_range(*o.range))
            throw UsageError("the 20 mA input is converted on the 2.5V range: give --range 2.5V");
        key = static_cast<unsigned>(*o.range);
    }
    FrontEndError e = m.errors.count(key) ? m.errors[key] : FrontEndError{};
    e.gain = o.gain.value_or(e.gain);
    e.offset = o.offset.value_or(e.offset);
    m.errors[key] = e;
}

int run_set(Context &ctx, const BenchOptions &o)
{
    BenchSpec bench = ctx.state().load_bench();
    set_module(bench, o);
    if (bench.slots[o.slot]) {
        set_signal(*bench.slots[o.slot], o);
        set_errors(*bench.slots[o.slot], o);
    }
    // The changed bench passes the same checks as a bench file.
    try {
        bench = bench_from_json(bench_to_json(bench));
    } catch (const orvsim::BenchError &e) {
        throw UsageError(e.what());
    }
    ctx.state().save_bench(bench);
    if (bench.slots[o.slot])
        print_module(ctx.state(), o.slot, *bench.slots[o.slot]);
    else
        std::cout << "slot " << o.slot << "  empty\n";
    return 0;
}

int run_remove(Context &ctx, const BenchOptions &o)
{
    BenchSpec bench = ctx.state().load_bench();
    bench.slots[o.slot].reset();
    ctx.state().save_bench(bench);
    std::cout << "slot " << o.slot << "  empty (its module's EEPROM image stays stored under its serial number)\n";
    return 0;
}

int run_reset(Context &ctx, const BenchOptions &o)
{
    ctx.state().reset();
    std::cout << "the bench and every module's EEPROM are back to their factory state\n";
    return run_show(ctx, o);
}

int run_load(Context &ctx, const BenchOptions &o)
{
    const std::vector<uint8_t> bytes = read_file(o.file);
    json j = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (j.is_discarded())
        throw ToolError(o.file + ": not valid JSON");
    BenchSpec bench;
    try {
        bench = bench_from_json(j);
    } catch (const orvsim::BenchError &e) {
        throw ToolError(o.file + ": " + e.what());
    }
    ctx.state().save_bench(bench);
    return run_show(ctx, o);
}

void add_set_options(CLI::App *set, const std::shared_ptr<BenchOptions> &o)
{
    add_slot_option(set, o->slot);
    const char *module = "module (a new one with --module, else the one in the slot)";
    set->add_option("--module", o->module, "put a new module into the slot")
        ->check(CLI::IsMember({"voltage", "current"}))->group(module);
    set->add_option("--wiring", o->wiring, "input jumper")
        ->check(CLI::IsMember({"differential", "single-ended"}))->group(module);
    set->add_option("--serial", o->serial, "serial number (picks its errors and factory calibration)")
        ->check(whole_number(1, 0xFFFFFFFF))->type_name("N")->group(module);
    set->add_option("--firmware", o->firmware, "firmware levels L1,L2 (0-15, 0-255)")
        ->delimiter(',')->expected(2)->check(whole_number(0, 255))->type_name("L1,L2")->group(module);
    set->add_option("--eeprom", o->eeprom, "what a new module's EEPROM holds")
        ->check(CLI::IsMember({"factory", "erased"}))->group(module);
    set->add_option("--fifo-depth", o->fifo_depth, "FIFO depth in samples")
        ->check(whole_number(1, 32767))->type_name("SAMPLES")->group(module);

    const char *signal = "signal on an input";
    set->add_option("--input", o->input, "input 0-15 (current module: also the channel of --gain/--offset)")
        ->check(whole_number(0, 15))->type_name("INPUT")->group(signal);
    std::vector<std::string> kinds = signal_kinds();
    kinds.push_back("none");
    set->add_option("--signal", o->signal, "kind: dc, sine, ramp, step, noise, waveform, counting, none")
        ->check(CLI::IsMember(kinds))->needs("--input")->group(signal);
    for (const SignalParam &p : signal_params()) {
        const std::string name = option_name(p.key);
        const std::string key = p.key;
        if (key == "file") {
            set->add_option(name, o->waveform_file, p.help)->check(CLI::ExistingFile)->group(signal);
        } else if (key == "loop") {
            set->add_option(name, o->loop, p.help)->group(signal);
        } else if (key == "seed" || key == "noise_seed") {
            set->add_option_function<uint64_t>(name, [o, key](const uint64_t &v) { o->counts[key] = v; }, p.help)
                ->group(signal);
        } else {
            set->add_option_function<double>(name, [o, key](const double &v) { o->numbers[key] = v; }, p.help)
                ->group(signal);
        }
    }
    set->add_option("--unit", o->unit, "V, or mA for a current source")->check(CLI::IsMember({"V", "mA"}))
        ->group(signal);

    const char *errors = "front-end errors: raw = gain * ideal + offset counts";
    set->add_option("--range", o->range, "range of the errors (voltage module): 10V, 5V, 2.5V, 1.25V")
        ->transform(range_validator())->type_name("RANGE")->group(errors);
    set->add_option("--gain", o->gain, "gain error factor, e.g. 1.02 reads 2 % high")->group(errors);
    set->add_option("--offset", o->offset, "offset error in counts")->group(errors);
    set->add_flag("--factory-errors", o->factory_errors, "back to the errors the factory calibration corrects")
        ->group(errors);
}

}  // namespace

void add_bench_command(CLI::App &app, Command &chosen)
{
    auto o = std::make_shared<BenchOptions>();
    CLI::App *cmd = app.add_subcommand(
        "bench", "Show or change the simulated bench (modules, wiring, errors, input signals); kept in the state folder");
    cmd->require_subcommand(0, 1);
    cmd->add_flag("--json", o->json, "print the bench file");
    // On a host library without a simulated bench (the controller's) every
    // bench command says so in one line.
    auto on_bench = [o](int (*run)(Context &, const BenchOptions &)) {
        return [o, run](Context &ctx) {
            if (!Session::available())
                throw ToolError(Session::kNoBench);
            return run(ctx, *o);
        };
    };
    cmd->callback([&chosen, on_bench] {
        if (!chosen)
            chosen = on_bench(run_show);
    });

    auto command = [&chosen, on_bench](int (*run)(Context &, const BenchOptions &)) {
        return [&chosen, on_bench, run] { chosen = on_bench(run); };
    };
    CLI::App *show = cmd->add_subcommand("show", "Show the bench (the default when no subcommand is given)");
    show->add_flag("--json", o->json, "print the bench file");
    show->callback(command(run_show));

    CLI::App *set = cmd->add_subcommand("set", "Change a slot: its module, a signal on an input, its errors");
    add_set_options(set, o);
    set->callback(command(run_set));

    CLI::App *remove = cmd->add_subcommand("remove", "Take the module out of a slot");
    add_slot_option(remove, o->slot);
    remove->callback(command(run_remove));

    CLI::App *reset = cmd->add_subcommand("reset", "Back to the default bench and factory EEPROM images");
    reset->callback(command(run_reset));

    CLI::App *load = cmd->add_subcommand("load", "Take a bench from a JSON file (checked first)");
    load->add_option("file", o->file, "bench file")->required()->check(CLI::ExistingFile);
    load->callback(command(run_load));
}

}  // namespace k5216a_tool
