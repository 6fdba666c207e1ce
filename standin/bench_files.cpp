// bench_files.cpp - the C bench surface's calls on the bench file of a state
// folder (orv_bench.h): describe it, edit a slot, remove, reset, load. The
// caller (the k5216a tool) chooses the folder; the file's format, checks
// and default bench are the bench library's (bench_spec, bench_state).
// Left out of the tests' hardware-mode host, as the whole surface is.
#if !defined(ORVSDK_WITHOUT_BENCH_SURFACE)

#include "bench_surface.h"

#include "bench_state.h"

#include <cmath>
#include <bitset>
#include <cstdio>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

namespace {

using namespace orvsim;
using orvhost::detail::failure;
using orvhost::detail::give_text;

// A call's failure with its result code.
class Refusal : public std::runtime_error {
public:
    // The reason travels as what() and becomes the call's message; the code beside it is the value
    // that answer() returns for the call.
    Refusal(int32_t code, const std::string &why) : std::runtime_error(why), code_(code) {}
    int32_t code() const { return code_; }

private:
    int32_t code_;
};

// Both helpers are marked noreturn because callers go on without a return of their own: folder()
// uses its pointer, and edit_errors() its optionals, right after such a check.
[[noreturn]] void refuse(const std::string &why) { throw Refusal(ORV_BENCH_REFUSED, why); }
[[noreturn]] void wrong_argument(const std::string &why) { throw Refusal(ORV_BENCH_ARGUMENT, why); }

// Runs a call's body; an exception becomes its code and one-line reason.
template <typename Body>
int32_t answer(char *message, int32_t size, Body body)
{
    // No C++ exception may leave through the C functions, so their bodies run in here. Refusal is
    // itself a std::exception and has to be caught first, or its own result code would be lost.
    try {
        return body();
    } catch (const Refusal &e) {
        return failure(message, size, e.what(), e.code());
    } catch (const std::exception &e) {
        return failure(message, size, e.what());
    }
}

fs::path folder(const char *state)
{
    // The null test comes first, since a path cannot be built from a null pointer. An empty string
    // is refused like null, so no call falls back to the current directory.
    if (!state || !*state)
        wrong_argument("no state folder given");
    return state;
}

void check_slot(int32_t slot)
{
    if (slot < 0 || slot >= kBenchSlots)
        wrong_argument("slot " + std::to_string(slot) + ": the slots are 0 to 7");
}

void save_bench(const fs::path &state, const BenchSpec &bench)
{
    // An error here is dropped on purpose: if the folder really is missing, replace_file fails
    // next. The text is built before the bench file is touched, so a failure in bench_text leaves
    // the old file as it was.
    std::error_code ec;
    fs::create_directories(state, ec);   // else the write names the reason
    const std::string text = bench_text(bench);
    replace_file(bench_file(state), text.data(), text.size());
}

// The folder's bench file; the default bench, written out, when it has none.
BenchSpec load_bench(const fs::path &state)
{
    // This can write: on a folder without a bench file even a describe call ends up creating the
    // folder and its file. A file that exists but does not parse is never replaced by the default;
    // it is reported with its own code, ORV_BENCH_BAD_FILE.
    const fs::path file = bench_file(state);
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        BenchSpec bench = default_bench();
        save_bench(state, bench);
        return bench;
    }
    try {
        return read_bench_file(file);
    } catch (const BenchError &e) {
        throw Refusal(ORV_BENCH_BAD_FILE, e.what());
    }
}

// A bench file that $K5216A_BENCH names in place of the folder's, or none:
// every program then plugs that bench, and the folder's file is not in force.
std::optional<fs::path> named_instead(const fs::path &state)
{
    const BenchChoice choice = bench_in_force(state);
    std::error_code ec;
    // Being named is not enough: K5216A_BENCH may point at this folder's own file, perhaps by
    // another spelling of the path, and the folder then stays editable. equivalent compares the
    // files themselves. When it fails, for instance because the folder has no bench file yet, it
    // gives false and the named file counts as a different one.
    if (!choice.named || fs::equivalent(*choice.file, bench_file(state), ec))
        return std::nullopt;
    return choice.file;
}

// The folder of a call that changes its bench file. A change while another
// file is in force would change nothing that a program sees: refused, with
// the way out.
fs::path editable_folder(const char *state_folder)
{
    // The folder is checked before the environment is looked at, so a missing argument gives
    // ORV_BENCH_ARGUMENT and a bench named elsewhere gives ORV_BENCH_REFUSED.
    const fs::path state = folder(state_folder);
    if (std::optional<fs::path> named = named_instead(state))
        refuse("K5216A_BENCH names " + named->string() + ", the bench every program plugs; " +
               "this would change " + bench_file(state).string() + ", which is not in force: " +
               "edit the named file, or unset K5216A_BENCH");
    return state;
}

// The bench in force for the folder: the named file, or the folder's own.
BenchSpec bench_in_force_for(const fs::path &state, fs::path *file)
{
    // A named file is only read here, while the folder's own goes through load_bench and may be
    // created. The path is handed back in *file so that describe() can head its text with it.
    if (std::optional<fs::path> named = named_instead(state)) {
        *file = *named;
        try {
            return read_bench_file(*named);
        } catch (const BenchError &e) {
            throw Refusal(ORV_BENCH_BAD_FILE, e.what());
        }
    }
    *file = bench_file(state);
    return load_bench(state);
}

// ---- describing ------------------------------------------------------------------------

std::string general(double value)
{
    // %g keeps six significant digits and drops trailing zeros: 1.0005 stays "1.0005" and 3.0
    // becomes "3". Its longest results, such as "-1.23457e+308", fit well within 32 characters.
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string padded(std::string text, size_t width)
{
    // A text that is already as wide or wider is returned whole, never cut, so a long name only
    // shifts its own line.
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

void describe_module(std::ostream &out, const fs::path &state, int slot, const ModuleSpec &m)
{
    out << "slot " << slot << "  " << module_kind(m) << ", serial " << m.serial << ", firmware "
        << int(m.firmware_l1) << "." << int(m.firmware_l2) << ", FIFO " << m.fifo_depth << " samples\n";
    // The image is looked up by serial number, not by slot, so a module keeps its EEPROM when it
    // moves to another slot. If the lookup itself fails, the text reads as for a module with no
    // stored image.
    const fs::path image = eeprom_image_file(state, m.serial);
    std::error_code ec;
    out << "        EEPROM  "
        << (fs::exists(image, ec) ? "stored in " + image.filename().string()
                                  : std::string(m.eeprom == EepromContents::Erased ? "erased" : "factory") +
                                        " image (stored at its first EEPROM write)")
        << "\n";
    if (m.errors.empty())
        out << "        errors  the factory's (its factory coefficients correct them)\n";
    // The sign is printed apart from the magnitude. A gain of 1.001 with an offset of -2.5 comes
    // out as "reads 1.001 x ideal - 2.5 counts".
    for (const auto &[key, e] : m.errors)
        out << "        errors  " << padded(error_key_name(m, key), 10) << "reads " << general(e.gain) << " x ideal "
            << (e.offset < 0 ? "- " : "+ ") << general(std::fabs(e.offset)) << " counts\n";
    for (const auto &[input, s] : m.inputs)
        out << "        in " << padded(std::to_string(input), 4) << describe_signal(s, m) << "\n";
    out << "        other inputs 0 " << (m.is_current() ? "mA" : "V") << "\n";
}

void describe_slot(std::ostream &out, const fs::path &state, const BenchSpec &bench, int slot)
{
    if (bench.slots[slot])
        describe_module(out, state, slot, *bench.slots[slot]);
    else
        out << "slot " << slot << "  empty\n";
}

// "trigger line  start inputs of slots 0, 2"
std::string describe_trigger_line(const BenchSpec &bench)
{
    if (bench.trigger_line.all())
        return "trigger line  start inputs of every slot\n";
    if (bench.trigger_line.none())
        return "trigger line  no start input\n";
    std::string slots;
    for (const int s : trigger_line_slots(bench))
        slots += (slots.empty() ? "" : ", ") + std::to_string(s);
    return std::string("trigger line  start inputs of slot") + (bench.trigger_line.count() > 1 ? "s " : " ") + slots +
           "\n";
}

std::string describe(const fs::path &state, int32_t slot, int32_t format)
{
    // The two special values stand for no single slot and must get past the range check; any other
    // value indexes bench.slots further down and has to be 0 to 7.
    if (slot != ORV_BENCH_ALL_SLOTS && slot != ORV_BENCH_TRIGGER_LINE)
        check_slot(slot);
    if (format != ORV_BENCH_TEXT && format != ORV_BENCH_JSON)
        wrong_argument("format " + std::to_string(format) + ": give ORV_BENCH_TEXT or ORV_BENCH_JSON");
    fs::path file;
    const BenchSpec bench = bench_in_force_for(state, &file);
    if (slot == ORV_BENCH_TRIGGER_LINE) {
        // The JSON form is the bare array of slot numbers, [0,2] for a line wired to slots 0 and
        // 2.
        return format == ORV_BENCH_TEXT ? describe_trigger_line(bench) : json(trigger_line_slots(bench)).dump();
    }
    if (format == ORV_BENCH_JSON) {
        if (slot == ORV_BENCH_ALL_SLOTS)
            return bench_to_json(bench).dump(2);
        // The slot is copied into a bench of its own, so the module list holds at most one entry
        // and index 0 is right whatever the slot number. An empty slot gives the text "null",
        // which is still valid JSON.
        BenchSpec one;
        one.slots[slot] = bench.slots[slot];
        const json modules = bench_to_json(one)["modules"];
        return modules.empty() ? "null" : modules[0].dump(2);
    }
    std::ostringstream out;
    if (slot != ORV_BENCH_ALL_SLOTS) {
        describe_slot(out, state, bench, slot);
        return out.str();
    }
    // Only the whole-bench text has this heading. The pace and the trigger line follow only when
    // they differ from the plain case: a port_ns other than 0, or a line that does not reach every
    // slot.
    out << "bench " << file.string() << "\n"
        << "        " << bench_in_force(state).origin() << "\n";
    if (bench.port_ns != 0)
        out << "port access " << bench.port_ns << " ns (the controller's pace)\n";
    if (!bench.trigger_line.all())
        out << describe_trigger_line(bench);
    for (int s = 0; s < kBenchSlots; ++s)
        describe_slot(out, state, bench, s);
    return out.str();
}

// ---- editing ---------------------------------------------------------------------------

// The options of `k5216a bench set`, read from the edit's JSON object.
struct Edit {
    // An empty optional means the field was not given and the bench keeps its value.
    // factory_errors needs no optional, as false asks for nothing, just like leaving it out.
    std::optional<std::string> module, wiring, eeprom, range;
    std::optional<uint32_t> serial;
    std::optional<std::pair<uint8_t, uint8_t>> firmware;
    std::optional<unsigned> fifo_depth, input;
    std::optional<json> signal;
    std::optional<double> gain, offset;
    bool factory_errors = false;

    // These fields alter a module that must already be there. "module" is left out because it
    // fills the slot itself.
    bool changes_module() const { return wiring || eeprom || serial || firmware || fifo_depth; }
};

// A whole number from lo to hi; a negative one is refused with the range.
uint64_t whole_field(const json &v, const std::string &key, uint64_t lo, uint64_t hi)
{
    // The type is tested before the value is read. The parser stores -1 as a signed number and 5.0
    // as a floating one, so neither passes, even where 5 would be in range.
    if (!v.is_number_unsigned() || v.get<uint64_t>() < lo || v.get<uint64_t>() > hi)
        wrong_argument("edit field " + key + ": must be a whole number from " + std::to_string(lo) + " to " +
                       std::to_string(hi));
    return v.get<uint64_t>();
}

std::string choice_field(const json &v, const std::string &key, const std::set<std::string> &choices)
{
    // The string test has to come first: get<std::string>() on another type throws an exception
    // that is no Refusal, and the call would lose its argument code.
    if (!v.is_string() || !choices.count(v.get<std::string>()))
        wrong_argument("edit field " + key + ": not one of its choices");
    return v.get<std::string>();
}

double number_field(const json &v, const std::string &key)
{
    if (!v.is_number() || !std::isfinite(v.get<double>()))
        wrong_argument("edit field " + key + ": must be a number");
    return v.get<double>();
}

Edit read_edit(const char *text)
{
    if (!text)
        wrong_argument("no edit given");
    json j;
    try {
        // A parse error is turned into a wrong argument here, because the text came with the call;
        // the same BenchError from a bench file means a bad file.
        j = parse_bench_json(text);
    } catch (const BenchError &e) {
        wrong_argument(std::string("the edit is not a JSON object: ") + e.what());
    }
    if (!j.is_object())
        wrong_argument("the edit is not a JSON object");
    Edit e;
    // Some branches also test the type. A firmware list of three numbers, or a signal without
    // "kind", matches none of them and falls through to the last else, as does an unknown key, so
    // nothing in an edit is silently ignored.
    for (const auto &[key, v] : j.items()) {
        if (key == "module")
            e.module = choice_field(v, key, {"voltage", "current"});
        else if (key == "wiring")
            e.wiring = choice_field(v, key, {"differential", "single-ended"});
        else if (key == "eeprom")
            e.eeprom = choice_field(v, key, {"factory", "erased"});
        else if (key == "range")
            e.range = choice_field(v, key, {"10V", "5V", "2.5V", "1.25V", "20mA"});
        else if (key == "serial")
            e.serial = static_cast<uint32_t>(whole_field(v, key, kMinSerial, kMaxSerial));
        else if (key == "firmware" && v.is_array() && v.size() == 2)
            e.firmware = {static_cast<uint8_t>(whole_field(v[0], key, 0, kMaxFirmwareL1)),
                          static_cast<uint8_t>(whole_field(v[1], key, 0, kMaxFirmwareL2))};
        else if (key == "fifo_depth")
            e.fifo_depth = static_cast<unsigned>(whole_field(v, key, 1, K5216AModel::kMaxFifoDepth));
        else if (key == "input")
            e.input = static_cast<unsigned>(whole_field(v, key, 0, 15));
        else if (key == "signal" && v.is_object() && v.contains("kind"))
            e.signal = v;
        else if (key == "gain")
            e.gain = number_field(v, key);
        else if (key == "offset")
            e.offset = number_field(v, key);
        else if (key == "factory_errors" && v.is_boolean())
            e.factory_errors = v.get<bool>();
        else
            wrong_argument("edit field " + key + ": not a field of an edit, or not of its type");
    }
    // edit_signal reads *e.input without a check of its own and relies on this one. The test waits
    // until the loop is done because the fields may come in any order.
    if (e.signal && !e.input)
        wrong_argument("edit field signal: needs the field input");
    return e;
}

uint32_t free_serial(const BenchSpec &bench)
{
    std::set<uint32_t> used;
    for (const auto &m : bench.slots)
        if (m)
            used.insert(m->serial);
    // Takes the lowest number from 1001 that no slot uses: with 1001 and 1003 taken it gives 1002.
    // The search ends soon, since eight full slots can push it no further than 1009.
    uint32_t serial = 1001;
    while (used.count(serial))
        ++serial;
    return serial;
}

// "module" puts a new module into the slot; the other module fields change
// the one that is there.
void edit_module(BenchSpec &bench, int slot, const Edit &e)
{
    std::optional<ModuleSpec> &in_slot = bench.slots[slot];
    // A fresh ModuleSpec replaces whatever was in the slot, with its signals, errors and wiring.
    // The serial is chosen while the old module is still counted: replacing a lone module 1001
    // gives 1002. The other fields of the same edit are then applied to the new module.
    if (e.module) {
        ModuleSpec m;
        m.type = *e.module == "current" ? InputType::Current : InputType::Voltage;
        m.serial = free_serial(bench);
        in_slot = m;
    }
    if (!in_slot && (e.changes_module() || e.input || e.range || e.gain || e.offset || e.factory_errors))
        refuse("slot " + std::to_string(slot) + " is empty: put a module in with --module voltage|current");
    // Reached only by an edit that asks for nothing, such as {}; the slot stays empty.
    if (!in_slot)
        return;
    ModuleSpec &m = *in_slot;
    if (e.wiring)
        m.single_ended = *e.wiring == "single-ended";
    if (e.eeprom)
        m.eeprom = *e.eeprom == "erased" ? EepromContents::Erased : EepromContents::Factory;
    if (e.serial)
        m.serial = *e.serial;
    if (e.firmware) {
        m.firmware_l1 = e.firmware->first;
        m.firmware_l2 = e.firmware->second;
    }
    if (e.fifo_depth)
        m.fifo_depth = *e.fifo_depth;
    // A change of wiring can lower the number of inputs, so signals on inputs that are gone are
    // dropped here. If the count comes to 8, entries 8 and up go. erase returns the next iterator,
    // which keeps the loop valid.
    for (auto it = m.inputs.begin(); it != m.inputs.end();)
        it = it->first >= m.input_count() ? m.inputs.erase(it) : std::next(it);
}

void edit_signal(ModuleSpec &m, const Edit &e)
{
    if (!e.signal)
        return;
    // The limit is that of the module as edit_module left it, so one edit can change the wiring
    // and set a signal on an input that only the new wiring has.
    const unsigned input = *e.input;
    if (input >= m.input_count())
        refuse("--input " + std::to_string(input) + ": the module has " + std::to_string(m.input_count()) +
               " inputs");
    json s = *e.signal;
    // "none" is no stored signal: it removes the entry, and the input reads as one of the others
    // at 0. An input without an entry is no error.
    if (s["kind"] == "none") {
        m.inputs.erase(input);
        return;
    }
    // A relative path holds only for the caller's current directory, while the bench file is read
    // later by programs started elsewhere, so the absolute path is stored.
    if (s.contains("file") && s["file"].is_string() && !s["file"].get<std::string>().empty())
        s["file"] = fs::absolute(s["file"].get<std::string>()).string();
    try {
        validate_signal(s, "signal");
    } catch (const BenchError &err) {
        refuse(err.what());
    }
    m.inputs[input] = s;
}

void edit_errors(ModuleSpec &m, const Edit &e)
{
    // Clearing comes first, so an edit with both factory_errors and a gain or offset leaves
    // exactly one error entry, the new one.
    if (e.factory_errors)
        m.errors.clear();
    if (!e.gain && !e.offset)
        return;
    unsigned key = 0;
    // The same map is keyed by channel for a current module and by range for a voltage module. The
    // option that does not fit is refused, or the error would land under a key with another
    // meaning.
    if (m.is_current()) {
        if (!e.input || e.range)
            refuse("a current module's errors belong to its channels: give --input C, not --range");
        key = *e.input;
    } else {
        if (!e.range)
            refuse("a voltage module's errors belong to its ranges: give --range R");
        const std::optional<unsigned> range = range_key(*e.range);
        if (!range)
            refuse("the 20 mA input is converted on the 2.5V range: give --range 2.5V");
        key = *range;
    }
    // Starts from the error already stored, so a value not given is kept: with gain 1.01 and
    // offset 3, an edit of offset 5 alone gives gain 1.01 and offset 5.
    FrontEndError fe = m.errors.count(key) ? m.errors[key] : FrontEndError{};
    fe.gain = e.gain.value_or(fe.gain);
    fe.offset = e.offset.value_or(fe.offset);
    m.errors[key] = fe;
}

void edit_slot(const fs::path &state, int32_t slot, const char *text)
{
    check_slot(slot);
    const Edit e = read_edit(text);
    BenchSpec bench = load_bench(state);
    // The module step must precede the others: it fills the slot and settles the input count and
    // the module type they depend on. Everything works on a copy in memory, so a refused edit
    // leaves the stored bench as it was.
    edit_module(bench, slot, e);
    if (bench.slots[slot]) {
        edit_signal(*bench.slots[slot], e);
        edit_errors(*bench.slots[slot], e);
    }
    // The changed bench passes the same checks as a bench file.
    try {
        bench = bench_from_json(bench_to_json(bench));
    } catch (const BenchError &err) {
        refuse(err.what());
    }
    if (bench.slots[slot])
        check_signals(*bench.slots[slot], slot);   // its waveform files load
    save_bench(state, bench);
}

// ---- whole benches -----------------------------------------------------------------------

void load_file(const fs::path &state, const char *file)
{
    if (!file)
        wrong_argument("no bench file given");
    const std::vector<uint8_t> bytes = read_whole_file(file, kMaxBenchFileBytes);
    BenchSpec bench;
    try {
        // The whole bench is checked before anything is saved, so a bad file leaves the folder's
        // present bench in force. What gets saved is text written anew from the parsed bench, not
        // the bytes of the given file.
        bench = bench_from_json(parse_bench_json(std::string(bytes.begin(), bytes.end())));
        for (int slot = 0; slot < kBenchSlots; ++slot)
            if (bench.slots[slot])
                check_signals(*bench.slots[slot], slot);   // as `bench set` checks them
    } catch (const BenchError &e) {
        throw BenchError(std::string(file) + ": " + e.what());
    }
    save_bench(state, bench);
}

void reset_folder(const fs::path &state)
{
    // Removing a file that does not exist sets no error, so a folder without a bench file can be
    // reset too. No default is written here; load_bench does that at the next call that needs a
    // bench.
    std::error_code ec;
    fs::remove(bench_file(state), ec);
    if (ec)
        throw BenchError("cannot remove " + bench_file(state).string() + ": " + ec.message());
    for (fs::directory_iterator it(state, ec), end; !ec && it != end; it.increment(ec)) {
        // Only files recognised as EEPROM images are deleted; anything else in the folder stays.
        if (eeprom_image_serial(it->path()))
            fs::remove(it->path(), ec);
        // Leaves before the loop's increment, which would overwrite the error from remove.
        if (ec)
            break;
    }
    // A folder that does not exist gives no entries and this one error; there is nothing to reset
    // in it, so that counts as success.
    if (ec && ec != std::errc::no_such_file_or_directory)
        throw BenchError("cannot reset " + state.string() + ": " + ec.message());
}

const char *value_name(ParamValue value)
{
    switch (value) {
    case ParamValue::Count: return "count";
    case ParamValue::File: return "file";
    case ParamValue::Flag: return "flag";
    case ParamValue::Number: break;
    }
    return "number";
}

std::string signals_json()
{
    // Starting from json::array() makes an empty list print as [] instead of null.
    json parameters = json::array();
    for (const SignalParam &p : signal_params())
        parameters.push_back({{"key", p.key}, {"help", p.help}, {"value", value_name(p.value)}});
    return json{{"kinds", signal_kinds()}, {"parameters", parameters}}.dump();
}

// A call that gives back text: `make` builds it; a failure's reason goes
// to the same buffer.
template <typename Make>
int32_t text_answer(char *text, int32_t size, int32_t *length, Make make)
{
    // The buffer also carries the reason of a failure, so without one only the code can be
    // returned, and make is not run.
    if (!text || size < 1)
        return ORV_BENCH_ARGUMENT;
    // make() runs inside the body given to answer(), so what it throws becomes a code and a
    // message as well. After such a failure *length is not written.
    return answer(text, size, [&] { return give_text(text, size, length, make()); });
}

}  // namespace

extern "C" {

ORVSDK_API int32_t ORVSDK_CALL orv_bench_prepare_folder(const char *state_folder, char *message, int32_t size)
{
    return answer(message, size, [&] {
        const fs::path state = folder(state_folder);
        std::error_code ec;
        fs::create_directories(state, ec);
        // Called for its effects, with the bench itself dropped: a missing file is written with
        // the default bench, and an existing one is parsed, so a broken file shows up now.
        load_bench(state);
        return ORV_BENCH_OK;
    });
}

ORVSDK_API int32_t ORVSDK_CALL orv_bench_describe(const char *state_folder, int32_t slot, int32_t format, char *text,
                                                  int32_t size, int32_t *length)
{
    return text_answer(text, size, length, [&] { return describe(folder(state_folder), slot, format); });
}

ORVSDK_API int32_t ORVSDK_CALL orv_bench_edit(const char *state_folder, int32_t slot, const char *edit, char *message,
                                              int32_t size)
{
    return answer(message, size, [&] {
        edit_slot(editable_folder(state_folder), slot, edit);
        return ORV_BENCH_OK;
    });
}

ORVSDK_API int32_t ORVSDK_CALL orv_bench_remove(const char *state_folder, int32_t slot, char *message, int32_t size)
{
    return answer(message, size, [&] {
        const fs::path state = editable_folder(state_folder);
        check_slot(slot);
        BenchSpec bench = load_bench(state);
        // Emptying a slot that is already empty is no error. The module's EEPROM image stays in
        // the folder, and a module given the same serial later finds it again.
        bench.slots[slot].reset();
        save_bench(state, bench);
        return ORV_BENCH_OK;
    });
}

ORVSDK_API int32_t ORVSDK_CALL orv_bench_wire_trigger_line(const char *state_folder, uint32_t slots, char *message,
                                                           int32_t size)
{
    return answer(message, size, [&] {
        const fs::path state = folder(state_folder);
        if (slots > ORV_BENCH_EVERY_SLOT)
            wrong_argument("slots " + std::to_string(slots) + ": bits 0 to 7, one for each slot");
        BenchSpec bench = load_bench(state);
        // Bit n stands for slot n: 5 has bits 0 and 2 set and wires slots 0 and 2, and 0 wires
        // none. The value replaces the former wiring instead of adding to it.
        bench.trigger_line = std::bitset<kBenchSlots>(slots);
        save_bench(state, bench);
        return ORV_BENCH_OK;
    });
}

ORVSDK_API int32_t ORVSDK_CALL orv_bench_reset(const char *state_folder, char *message, int32_t size)
{
    return answer(message, size, [&] {
        reset_folder(editable_folder(state_folder));
        return ORV_BENCH_OK;
    });
}

ORVSDK_API int32_t ORVSDK_CALL orv_bench_load(const char *state_folder, const char *file, char *message, int32_t size)
{
    return answer(message, size, [&] {
        load_file(editable_folder(state_folder), file);
        return ORV_BENCH_OK;
    });
}

ORVSDK_API int32_t ORVSDK_CALL orv_bench_signals(char *text, int32_t size, int32_t *length)
{
    return text_answer(text, size, length, signals_json);
}

}  // extern "C"

#endif  // !ORVSDK_WITHOUT_BENCH_SURFACE
