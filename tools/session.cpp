// session.cpp - the bench through the host's C control surface.
#include "session.h"

#include "results.h"

#include "orv_bench.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace k5216a_tool {

namespace {

// A function of the loaded host library by name, or null.
void *host_function(const char *name)
{
#if defined(_WIN32)
    // GetModuleHandleA only finds a DLL that is already loaded and adds no reference to it.
    // Without that DLL every lookup gives null, and the host counts as one without a bench.
    HMODULE host = ::GetModuleHandleA("ORVSDK.dll");
    return host ? reinterpret_cast<void *>(::GetProcAddress(host, name)) : nullptr;
#else
    // RTLD_DEFAULT searches the libraries already in the process, so a host lacking the name gives
    // null here instead of a link failure at start-up.
    return ::dlsym(RTLD_DEFAULT, name);
#endif
}

// Fn is the function pointer type belonging to name. The cast is unchecked, so a type paired with
// the wrong name compiles and fails only when called.
template <typename Fn>
Fn look_up(const char *name)
{
    return reinterpret_cast<Fn>(host_function(name));
}

// The surface, looked up once.
struct Surface {
    // A member is null when the host lacks its function. Callers use the pointers without testing
    // them, so a function added here must also be added to complete().
    orv_bench_version_fn version = look_up<orv_bench_version_fn>("orv_bench_version");
    orv_bench_setup_fn setup = look_up<orv_bench_setup_fn>("orv_bench_setup");
    orv_bench_slot_problem_fn slot_problem = look_up<orv_bench_slot_problem_fn>("orv_bench_slot_problem");
    orv_bench_module_fn module = look_up<orv_bench_module_fn>("orv_bench_module");
    orv_bench_apply_reference_fn apply_reference =
        look_up<orv_bench_apply_reference_fn>("orv_bench_apply_reference");
    orv_bench_restore_input_fn restore_input = look_up<orv_bench_restore_input_fn>("orv_bench_restore_input");
    orv_bench_fire_trigger_fn fire_trigger = look_up<orv_bench_fire_trigger_fn>("orv_bench_fire_trigger");
    orv_bench_fire_trigger_line_fn fire_trigger_line =
        look_up<orv_bench_fire_trigger_line_fn>("orv_bench_fire_trigger_line");
    orv_bench_record_bus_fn record_bus = look_up<orv_bench_record_bus_fn>("orv_bench_record_bus");
    orv_bench_stop_recording_fn stop_recording = look_up<orv_bench_stop_recording_fn>("orv_bench_stop_recording");
    orv_bench_prepare_folder_fn prepare_folder = look_up<orv_bench_prepare_folder_fn>("orv_bench_prepare_folder");
    orv_bench_describe_fn describe = look_up<orv_bench_describe_fn>("orv_bench_describe");
    orv_bench_edit_fn edit = look_up<orv_bench_edit_fn>("orv_bench_edit");
    orv_bench_remove_fn remove = look_up<orv_bench_remove_fn>("orv_bench_remove");
    orv_bench_wire_trigger_line_fn wire_trigger_line =
        look_up<orv_bench_wire_trigger_line_fn>("orv_bench_wire_trigger_line");
    orv_bench_reset_fn reset = look_up<orv_bench_reset_fn>("orv_bench_reset");
    orv_bench_load_fn load = look_up<orv_bench_load_fn>("orv_bench_load");
    orv_bench_signals_fn signals = look_up<orv_bench_signals_fn>("orv_bench_signals");

    // All or nothing: one missing function or a different surface version makes the whole bench
    // unavailable. The version pointer is tested before it is called, and the && chain stops at
    // the first failure.
    bool complete() const
    {
        return version && version() == ORV_BENCH_SURFACE_VERSION && setup && slot_problem && module &&
               apply_reference && restore_input && fire_trigger && fire_trigger_line && record_bus &&
               stop_recording && prepare_folder && describe && edit && remove && wire_trigger_line && reset && load &&
               signals;
    }
};

const Surface &surface()
{
    // Initialised at the first call, even when several threads arrive together, and kept for the
    // rest of the process. A host library loaded after that call would not be noticed.
    static const Surface s;
    return s;
}

// For calls that return a code but no message. A failed fire_trigger on slot 3 reads "slot 3: the
// bench cannot fire the trigger".
void check(int32_t result, const char *what, int slot)
{
    if (result != ORV_BENCH_OK)
        throw ToolError("slot " + std::to_string(slot) + ": the bench cannot " + what);
}

// A bench file call's result: an edit the bench refuses is a wrong
// argument; a bad bench file gets the way out.
void check_file_call(int32_t result, const char *message)
{
    switch (result) {
    case ORV_BENCH_OK: return;
    case ORV_BENCH_REFUSED: throw UsageError(message);
    case ORV_BENCH_BAD_FILE: throw ToolError(std::string(message) + " (fix it, or run `k5216a bench reset`)");
    // Also takes a truncation that text_of() could not cure with a larger buffer.
    default: throw ToolError(message);
    }
}

// A message buffer of the surface's calls.
struct Message {
    // Zeroed, so the text is a valid empty string even when a call writes no message.
    char text[1024] = {};
};

// The text of a call that gives one back, in a buffer as large as it needs.
template <typename Call>
std::string text_of(Call call)
{
    std::vector<char> buffer(4096);   // the default bench's description takes 1.5 kB
    for (;;) {
        int32_t length = 0;
        const int32_t result = call(buffer.data(), static_cast<int32_t>(buffer.size()), &length);
        // A text of 6000 bytes overflows the first 4096, so the buffer grows to 6001, one more for
        // a terminator, and the call is repeated. Requiring length to reach the buffer size means
        // each retry enlarges it; a truncation with a smaller length falls through to the error
        // below instead of looping forever.
        if (result == ORV_BENCH_TRUNCATED && static_cast<size_t>(length) >= buffer.size()) {
            buffer.resize(static_cast<size_t>(length) + 1);
            continue;
        }
        // On failure the same buffer holds the host's message instead of the text.
        check_file_call(result, buffer.data());
        return std::string(buffer.data(), static_cast<size_t>(length));
    }
}

}  // namespace

// ---- the bench on the backplane --------------------------------------------------------

const char *Session::kNoBench = "this host library has no simulated bench (the modules are real)";

bool Session::available() { return surface().complete(); }

Session::Session(const State &state)
{
    // Must come before any other use of the surface, whose pointers may be null. Once it passes,
    // the other methods and the destructor can call them untested.
    if (!available())
        throw ToolError(kNoBench);
    Message m;
    const std::string dir = state.dir().string();
    // The folder is prepared before setup reads it. A bad bench file found at this step gets the
    // reset hint; a failure of setup below carries only the host's message.
    check_file_call(surface().prepare_folder(dir.c_str(), m.text, sizeof m.text), m.text);
    if (surface().setup(dir.c_str(), m.text, sizeof m.text) != ORV_BENCH_OK)
        throw ToolError(m.text);
    for (int slot = 0; slot < kSlots; ++slot) {
        int32_t current = 0, inputs = 0, fifo_depth = 0;
        uint32_t serial = 0;
        // Any other result leaves the entry empty, and module() then returns null for that slot.
        if (surface().module(slot, &current, &inputs, &serial, &fifo_depth) == ORV_BENCH_OK)
            modules_[slot] = BenchModule{current != 0, static_cast<unsigned>(inputs), serial,
                                         static_cast<unsigned>(fifo_depth)};
        // The buffer is shared by all slots, so it is copied only on ORV_BENCH_FAILED; otherwise
        // problem() stays "" and picks up no text left from an earlier slot.
        if (surface().slot_problem(slot, m.text, sizeof m.text) == ORV_BENCH_FAILED)
            problems_[slot] = m.text;
    }
}

// After persist() this makes the stop call a second time. It does not run when the constructor
// throws.
Session::~Session() { surface().stop_recording(); }

void Session::persist() { surface().stop_recording(); }

void Session::record_bus(int slot, const fs::path &vcd)
{
    if (surface().record_bus(slot, vcd.string().c_str()) != ORV_BENCH_OK)
        throw ToolError("cannot write the bus recording " + vcd.string() + ": " + std::strerror(errno));
}

void Session::apply_reference(int slot, unsigned input, double value, bool milliamps)
{
    // The input number and value are passed on unchecked; a refusal by the host becomes the
    // ToolError.
    check(surface().apply_reference(slot, static_cast<int32_t>(input), value, milliamps ? 1 : 0),
          "apply a reference to that input", slot);
}

void Session::restore_input(int slot, unsigned input)
{
    check(surface().restore_input(slot, static_cast<int32_t>(input)), "restore that input", slot);
}

void Session::fire_trigger(int slot) { check(surface().fire_trigger(slot), "fire the trigger", slot); }

std::bitset<kSlots> Session::fire_trigger_line()
{
    uint32_t started = 0;
    surface().fire_trigger_line(&started);   // a line that reaches no module starts none
    // Bit n stands for slot n: a mask of 5 means slots 0 and 2 started.
    return std::bitset<kSlots>(started);
}

// ---- the bench file --------------------------------------------------------------------

BenchFile::BenchFile(const State &state) : dir_(state.dir().string())
{
    // Checked once here, so the methods below can call the surface directly. They pass the folder
    // with each call and need no Session.
    if (!Session::available())
        throw ToolError(Session::kNoBench);
}

std::string BenchFile::describe(std::optional<int> slot) const
{
    return text_of([&](char *text, int32_t size, int32_t *length) {
        // Without a slot, the host's code for all slots is passed instead of a number.
        return surface().describe(dir_.c_str(), slot.value_or(ORV_BENCH_ALL_SLOTS), ORV_BENCH_TEXT, text, size,
                                  length);
    });
}

std::string BenchFile::json_text() const
{
    return text_of([&](char *text, int32_t size, int32_t *length) {
        return surface().describe(dir_.c_str(), ORV_BENCH_ALL_SLOTS, ORV_BENCH_JSON, text, size, length);
    });
}

void BenchFile::edit(int slot, const json &edit) const
{
    Message m;
    // The JSON text is a temporary that lives until the whole statement ends, so its pointer stays
    // valid during the call. No lock is taken here; State::lock_bench() is what makes runs that
    // change the file take turns.
    check_file_call(surface().edit(dir_.c_str(), slot, edit.dump().c_str(), m.text, sizeof m.text), m.text);
}

std::string BenchFile::trigger_line() const
{
    return text_of([&](char *text, int32_t size, int32_t *length) {
        return surface().describe(dir_.c_str(), ORV_BENCH_TRIGGER_LINE, ORV_BENCH_TEXT, text, size, length);
    });
}

void BenchFile::wire_trigger_line(std::bitset<kSlots> slots) const
{
    Message m;
    // The set travels as a mask, slots 0 and 2 as 5, and an empty set as 0, which leaves no slot
    // on the line.
    check_file_call(surface().wire_trigger_line(dir_.c_str(), static_cast<uint32_t>(slots.to_ulong()), m.text,
                                                sizeof m.text),
                    m.text);
}

void BenchFile::remove(int slot) const
{
    Message m;
    check_file_call(surface().remove(dir_.c_str(), slot, m.text, sizeof m.text), m.text);
}

void BenchFile::reset() const
{
    Message m;
    check_file_call(surface().reset(dir_.c_str(), m.text, sizeof m.text), m.text);
}

void BenchFile::load(const std::string &file) const
{
    Message m;
    check_file_call(surface().load(dir_.c_str(), file.c_str(), m.text, sizeof m.text), m.text);
}

SignalVocabulary signal_vocabulary()
{
    SignalVocabulary v;
    // Returns empty lists instead of throwing, unlike the constructors above, so a caller can ask
    // on any host.
    if (!Session::available())
        return v;
    // The vocabulary comes from the host itself, without a state folder. A missing key in its JSON
    // makes at() throw the JSON library's own exception, not a ToolError.
    const json j = json::parse(text_of([](char *text, int32_t size, int32_t *length) {
        return surface().signals(text, size, length);
    }));
    v.kinds = j.at("kinds").get<std::vector<std::string>>();
    for (const json &p : j.at("parameters"))
        v.parameters.push_back({p.at("key").get<std::string>(), p.at("help").get<std::string>(),
                                p.at("value").get<std::string>()});
    return v;
}

}  // namespace k5216a_tool
