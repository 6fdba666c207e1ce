// cmd_bench.cpp - k5216a bench: show and change the simulated bench.
#include "cli.h"
#include "commands.h"
#include "eeprom_image.h"
#include "format.h"
#include "ranges.h"
#include "results.h"
#include "session.h"

#include <bitset>
#include <iostream>

namespace k5216a_tool {

namespace {

// Registers the bench command and its subcommands, and carries out the one chosen. Parsing only
// fills one shared BenchOptions and stores a function in chosen; the work happens when that
// function is later called with the Context. Optional fields left empty mean not given, which lets
// edit_of turn just the options present into a JSON edit for BenchFile. Set, remove, reset and
// load first take their locks through lock_for_change, then act on the bench file and print the
// outcome. The signal parameters come from a vocabulary obtained while the options are registered.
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
    // trigger line: slot numbers, "all" or "none"
    std::vector<std::string> wire;
};

// Keys use underscores and options use dashes, so a key rise_time becomes --rise-time. The key
// itself stays unchanged for the JSON.
std::string option_name(const std::string &key)
{
    std::string name = "--" + key;
    for (char &c : name)
        if (c == '_')
            c = '-';
    return name;
}

// run_reset and run_load end here too, to print the bench after the change. They share the json
// field, so bench --json reset prints JSON.
int run_show(Context &ctx, const BenchOptions &o)
{
    const BenchFile bench(ctx.state());
    std::cout << (o.json ? bench.json_text() + "\n" : bench.describe());
    return 0;
}

// The options given, as the edit the host applies (orv_bench_edit).
json edit_of(const BenchOptions &o)
{
    json edit = json::object();
    if (o.module)
        edit["module"] = *o.module;
    if (o.wiring)
        edit["wiring"] = *o.wiring;
    if (o.eeprom)
        edit["eeprom"] = *o.eeprom;
    if (o.serial)
        edit["serial"] = *o.serial;
    // The parser accepts one or two levels; a single one is refused here, so that the message can
    // ask for both.
    if (o.firmware.size() == 1)
        throw UsageError("--firmware: give both levels, L1,L2");
    if (!o.firmware.empty())
        edit["firmware"] = o.firmware;
    if (o.fifo_depth)
        edit["fifo_depth"] = *o.fifo_depth;
    if (o.input)
        edit["input"] = *o.input;
    if (o.signal) {
        json s = {{"kind", *o.signal}};
        // Counts and real numbers are kept in separate maps, so a count enters the JSON as an
        // integer and not as a double.
        for (const auto &[key, v] : o.numbers)
            s[key] = v;
        for (const auto &[key, v] : o.counts)
            s[key] = v;
        if (o.unit)
            s["unit"] = *o.unit;
        if (o.waveform_file)
            s["file"] = *o.waveform_file;
        if (o.loop)
            s["loop"] = *o.loop;
        edit["signal"] = s;
    }
    if (o.range)
        edit["range"] = range(*o.range).name;
    if (o.gain)
        edit["gain"] = *o.gain;
    if (o.offset)
        edit["offset"] = *o.offset;
    if (o.factory_errors)
        edit["factory_errors"] = true;
    return edit;
}

// A change of the bench file: it and the slots it changes are this run's.
void lock_for_change(Context &ctx, std::optional<int> slot)
{
    // The bench lock comes first and the slot locks follow in rising order, the same for each
    // command that locks here. Without a slot, all kSlots are locked.
    ctx.state().lock_bench();
    for (int s = 0; s < kSlots; ++s)
        if (!slot || *slot == s)
            ctx.state().lock_slot(s);
}

int run_set(Context &ctx, const BenchOptions &o)
{
    // The locks are taken before the BenchFile is made, so other runs that take them cannot change
    // the bench during the edit. If edit_of refuses the options, edit is not called.
    lock_for_change(ctx, o.slot);
    const BenchFile bench(ctx.state());
    bench.edit(o.slot, edit_of(o));
    std::cout << bench.describe(o.slot);
    return 0;
}

// The slots of --wire: a list of slot numbers, all or none.
std::bitset<kSlots> wired_slots(const std::vector<std::string> &wire)
{
    std::bitset<kSlots> slots;
    for (const std::string &item : wire) {
        // 0,2 sets bits 0 and 2. An item none adds nothing but does not clear slots named beside
        // it, and all sets every bit. stoi relies on wire_item having checked the text.
        if (item == "all")
            slots.set();
        else if (item != "none")
            slots.set(static_cast<size_t>(std::stoi(item)));
    }
    return slots;
}

// An item of --wire, in one plain line when wrong.
CLI::Validator wire_item()
{
    const CLI::Validator slot = whole_number(0, kSlots - 1);
    return CLI::Validator(
        [slot](std::string &text) -> std::string {
            // The slot check returns an empty string for a good slot; its own message is replaced
            // by one that also names all and none.
            if (text == "all" || text == "none" || slot(text).empty())
                return {};
            return text + " is not a slot (0 to 7), all or none";
        },
        "");
}

int run_trigger(Context &ctx, const BenchOptions &o)
{
    const BenchFile bench(ctx.state());
    // Without --wire the line is only shown. --wire none is a list with one item, so it does get
    // here and passes an empty set.
    if (!o.wire.empty())
        bench.wire_trigger_line(wired_slots(o.wire));
    std::cout << bench.trigger_line();
    return 0;
}

int run_remove(Context &ctx, const BenchOptions &o)
{
    lock_for_change(ctx, o.slot);
    BenchFile(ctx.state()).remove(o.slot);
    std::cout << "slot " << o.slot << "  empty (its module's EEPROM image stays stored under its serial number)\n";
    return 0;
}

int run_reset(Context &ctx, const BenchOptions &o)
{
    lock_for_change(ctx, std::nullopt);
    // The modules' EEPROMs go back to the factory's: what they hold now
    // (a calibration since) is kept first.
    for (const fs::path &copy : keep_stored_images(ctx.state()))
        std::cout << "backup   " << copy.string() << "\n";
    BenchFile(ctx.state()).reset();
    std::cout << "the bench and every module's EEPROM are back to their factory state\n";
    return run_show(ctx, o);
}

int run_load(Context &ctx, const BenchOptions &o)
{
    lock_for_change(ctx, std::nullopt);
    BenchFile(ctx.state()).load(o.file);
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
        ->delimiter(',')->expected(1, 2)->check(whole_number(0, 255))->type_name("L1,L2")->group(module);
    set->add_option("--eeprom", o->eeprom, "what a new module's EEPROM holds")
        ->check(CLI::IsMember({"factory", "erased"}))->group(module);
    set->add_option("--fifo-depth", o->fifo_depth, "FIFO depth in samples")
        ->check(whole_number(1, 32767))->type_name("SAMPLES")->group(module);

    const char *signal = "signal on an input";
    set->add_option("--input", o->input, "input 0-15 (current module: also the channel of --gain/--offset)")
        ->check(whole_number(0, 15))->type_name("INPUT")->group(signal);
    // The kinds and their parameters are the bench's; a host without one
    // knows none, and every bench command answers that it has no bench.
    const SignalVocabulary vocabulary = signal_vocabulary();
    // needs looks the other option up by name at once, so --input has to be added before this
    // line.
    CLI::Option *kind =
        set->add_option("--signal", o->signal, "kind: dc, sine, ramp, step, noise, waveform, counting, none")
            ->needs("--input")->group(signal);
    if (vocabulary.kinds.empty()) {
        // Without a vocabulary the signal parameters are unknown options. Letting them through as
        // extras keeps the parser from failing on them, so the command can run and give its own
        // answer.
        set->fallthrough(false)->allow_extras();
    } else {
        std::vector<std::string> kinds = vocabulary.kinds;
        kinds.push_back("none");
        kind->check(CLI::IsMember(kinds));
    }
    // The kind of value decides where an option stores: file and flag have fields of their own,
    // while counts and other numbers go into maps under the parameter's key, which edit_of copies
    // into the signal.
    for (const SignalParameter &p : vocabulary.parameters) {
        const std::string name = option_name(p.key);
        // A copy for the lambdas below: they run during parsing, after vocabulary is gone.
        const std::string key = p.key;
        if (p.value == "file") {
            set->add_option(name, o->waveform_file, p.help)->check(existing_file())->type_name("FILE")->group(signal);
        } else if (p.value == "flag") {
            set->add_option(name, o->loop, p.help)->group(signal);
        } else if (p.value == "count") {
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
    // transform turns the name into a gain code, which edit_of turns back into a name for the
    // edit.
    set->add_option("--range", o->range, "range of the errors (voltage module): 10V, 5V, 2.5V, 1.25V")
        ->transform(range_validator())->type_name("RANGE")->group(errors);
    // By the formula in the heading, --gain 1.02 with --offset 5 reads an ideal count of 1000 as
    // 1.02 * 1000 + 5 = 1025.
    set->add_option("--gain", o->gain, "gain error factor, e.g. 1.02 reads 2 % high")->group(errors);
    set->add_option("--offset", o->offset, "offset error in counts")->group(errors);
    set->add_flag("--factory-errors", o->factory_errors, "back to the errors the factory calibration corrects")
        ->group(errors);
}

}  // namespace

void add_bench_command(CLI::App &app, Command &chosen)
{
    // Shared ownership, because parsing writes into the options and the function in chosen reads
    // them after this function has returned. The lambdas that capture o keep it alive.
    auto o = std::make_shared<BenchOptions>();
    CLI::App *cmd = app.add_subcommand(
        "bench", "Show or change the simulated bench (modules, wiring, errors, input signals); kept in the state folder");
    cmd->require_subcommand(0, 1);
    cmd->add_flag("--json", o->json, "print the bench file");
    // On a host library without a simulated bench (the controller's) every
    // bench command says so in one line.
    auto on_bench = [o](int (*run)(Context &, const BenchOptions &)) {
        return [o, run](Context &ctx) {
            // Tested when the command runs and not at registration, so help and parsing still work
            // on a host without a bench.
            if (!Session::available())
                throw ToolError(Session::kNoBench);
            return run(ctx, *o);
        };
    };
    // CLI11 runs a subcommand's callback before its parent's, so chosen is already set if one was
    // given; show is the fallback.
    cmd->callback([&chosen, on_bench] {
        if (!chosen)
            chosen = on_bench(run_show);
    });

    // The returned lambda is what the parser calls; it only stores the run function, which then
    // waits for the Context.
    auto command = [&chosen, on_bench](int (*run)(Context &, const BenchOptions &)) {
        return [&chosen, on_bench, run] { chosen = on_bench(run); };
    };
    CLI::App *show = cmd->add_subcommand("show", "Show the bench (the default when no subcommand is given)");
    // The same field as the parent's --json, so the flag works before or after show.
    show->add_flag("--json", o->json, "print the bench file");
    show->callback(command(run_show));

    CLI::App *set = cmd->add_subcommand("set", "Change a slot: its module, a signal on an input, its errors");
    add_set_options(set, o);
    set->callback(command(run_set));

    CLI::App *trigger = cmd->add_subcommand(
        "trigger", "Show or wire the bench's trigger line: one event on it starts every armed scan of its slots at "
                   "one instant");
    trigger->add_option("--wire", o->wire, "the slots whose start inputs it reaches: a list (0,1,2), all or none")
        ->delimiter(',')->check(wire_item())->type_name("SLOTS");
    trigger->callback(command(run_trigger));

    CLI::App *remove = cmd->add_subcommand("remove", "Take the module out of a slot");
    add_slot_option(remove, o->slot);
    remove->callback(command(run_remove));

    CLI::App *reset = cmd->add_subcommand("reset", "Back to the default bench and factory EEPROM images");
    reset->callback(command(run_reset));

    CLI::App *load = cmd->add_subcommand("load", "Take a bench from a JSON file (checked first)");
    // A name without dashes makes this a positional argument: bench load FILE.
    load->add_option("file", o->file, "bench file")->required()->check(existing_file())->type_name("FILE");
    load->callback(command(run_load));
}

}  // namespace k5216a_tool
