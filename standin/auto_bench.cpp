// auto_bench.cpp - the stand-in host's own bench for a plain program.
#include "auto_bench.h"

#include "bench_surface.h"
#include "orv_host.h"

#include "bench_plug.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

namespace orvhost::detail {

namespace {

void on_first_call(Caller caller)
{
    if (caller == Caller::Host)
        set_up_automatic_bench();
    else
        take_over_bench();
}

// Registered as the library loads, before any program can call the host.
[[maybe_unused]] const bool g_hook_registered = (set_first_call_hook(on_first_call), true);

std::mutex g_bench_mutex;
// While the bench is being set up, its own control calls (insert,
// set_clock, set_delivery) do not count as the program's.
thread_local bool t_setting_up = false;

// Never destroyed: at the process's end the host's own state may be gone
// first (and on Windows a DLL's destructors run under the loader lock). Every
// completed EEPROM write cycle is stored already.
std::unique_ptr<orvsim::PluggedBench> &g_bench = *new std::unique_ptr<orvsim::PluggedBench>;

const char kPrefix[] = "ORVSDK (stand-in): ";

void say(const std::string &line) { std::cerr << kPrefix << line << "\n" << std::flush; }

// The bench file named by K5216A_BENCH, else the state folder's, else the
// default bench. nullopt: a bad file (said on stderr; the backplane stays
// empty).
std::optional<orvsim::BenchSpec> choose_bench(const std::optional<orvsim::fs::path> &state)
{
    const orvsim::BenchChoice choice = orvsim::bench_in_force(state);
    try {
        return choice.file ? orvsim::read_bench_file(*choice.file) : orvsim::default_bench();
    } catch (const std::exception &e) {
        say(std::string(e.what()) + (choice.named ? " (the file K5216A_BENCH names)" : "") + "; no module is plugged");
        return std::nullopt;
    }
}

std::optional<orvsim::fs::path> find_state_folder()
{
    try {
        return orvsim::state_folder();
    } catch (const std::exception &e) {
        say(std::string("warning: ") + e.what() + "; the EEPROM of every module stays in memory only");
        return std::nullopt;
    }
}

// The controller's pace: K5216A_PORT_NS (ns per port access) when set, else
// the bench file's port_ns. A value that is not a whole number from 0 to
// the limit is said on stderr and leaves the file's.
uint32_t port_ns(const orvsim::BenchSpec &bench)
{
    const char *value = std::getenv("K5216A_PORT_NS");
    const std::string text = value ? value : "";
    if (text.empty())
        return bench.port_ns;
    uint32_t ns = 0;
    const char *end = text.data() + text.size();
    const std::from_chars_result r = std::from_chars(text.data(), end, ns);
    if (r.ec == std::errc() && r.ptr == end && ns <= orvsim::kMaxPortNs)
        return ns;
    say("K5216A_PORT_NS=" + text + ": must be a whole number from 0 to " + std::to_string(orvsim::kMaxPortNs) +
        " (ns per port access); ignored, the bench's port_ns " + std::to_string(bench.port_ns) + " holds");
    return bench.port_ns;
}

}  // namespace

namespace {

// The bench on the backplane, in real time or at the controller's pace; the
// caller holds g_bench_mutex and has set t_setting_up.
void plug(orvsim::BenchSpec bench, const std::optional<orvsim::fs::path> &state)
{
    const uint32_t pace = port_ns(bench);
    set_clock(pace != 0 ? ClockMode::Paced : ClockMode::RealTime, pace);
    set_delivery(Delivery::Thread);
    orvsim::PluggedBench::Options options;
    options.state = state;
    options.write_through = true;
    options.warn = say;
    g_bench = std::make_unique<orvsim::PluggedBench>(std::move(bench), options);
}

void say_problems()
{
    for (int slot = 0; slot < kSlots; ++slot)
        if (!g_bench->problem(slot).empty())
            say(g_bench->problem(slot) + "; the slot stays empty");
}

}  // namespace

void set_up_automatic_bench()
{
    std::lock_guard<std::mutex> lock(g_bench_mutex);
    if (g_bench_owner.load() != BenchOwner::Nobody)
        return;
    t_setting_up = true;
    try {
        const std::optional<orvsim::fs::path> state = find_state_folder();
        set_clock(ClockMode::RealTime);
        if (std::optional<orvsim::BenchSpec> bench = choose_bench(state)) {
            plug(std::move(*bench), state);
            say_problems();
        }
    } catch (const std::exception &e) {
        say(std::string("the bench could not be set up: ") + e.what());
    }
    t_setting_up = false;
    g_bench_owner.store(BenchOwner::Automatic);
}

void take_over_bench()
{
    if (t_setting_up)
        return;
    std::lock_guard<std::mutex> lock(g_bench_mutex);
    if (g_bench_owner.load() == BenchOwner::Program)
        return;
    const bool was_set_up = g_bench_owner.load() == BenchOwner::Automatic;
    g_bench_owner.store(BenchOwner::Program);
    if (was_set_up) {
        t_setting_up = true;   // the bench's own removals
        g_bench.reset();
        reset_backplane();
        t_setting_up = false;
    }
}

}  // namespace orvhost::detail

// ---- the C control surface (orv_bench.h) ---------------------------------------------
// Left out of the tests' hardware-mode host, which shows only the 11 host
// functions, as the controller's ORVSDK does.
#if !defined(ORVSDK_WITHOUT_BENCH_SURFACE)

namespace {

using orvhost::detail::g_bench;
using orvhost::detail::failure;
using orvhost::detail::g_bench_mutex;


// The model of a bench module in a slot, or null.
orvsim::K5216AControl *bench_model(int32_t slot)
{
    return g_bench && slot >= 0 && slot < orvhost::kSlots ? g_bench->model(slot) : nullptr;
}

bool valid_input(int32_t slot, int32_t input)
{
    return input >= 0 && static_cast<unsigned>(input) < g_bench->module(slot)->input_count();
}

}  // namespace

extern "C" {

ORVSDK_API int32_t ORVSDK_CALL orv_bench_version(void) { return ORV_BENCH_SURFACE_VERSION; }

ORVSDK_API int32_t ORVSDK_CALL orv_bench_setup(const char *state_folder, char *text, int32_t size)
{
    using namespace orvhost::detail;
    std::lock_guard<std::mutex> lock(g_bench_mutex);
    t_setting_up = true;
    int32_t result = ORV_BENCH_OK;
    g_bench.reset();
    reset_backplane();
    orvsim::BenchChoice choice;
    try {
        const orvsim::fs::path state = orvsim::state_folder(state_folder ? state_folder : "");
        choice = orvsim::bench_in_force(state);
        plug(choice.file ? orvsim::read_bench_file(*choice.file) : orvsim::default_bench(), state);
    } catch (const std::exception &e) {
        result = failure(text, size, std::string(e.what()) + (choice.named ? " (the file K5216A_BENCH names)" : ""));
    }
    t_setting_up = false;
    g_bench_owner.store(BenchOwner::Automatic);
    return result;
}

ORVSDK_API int32_t ORVSDK_CALL orv_bench_slot_problem(int32_t slot, char *text, int32_t size)
{
    std::lock_guard<std::mutex> lock(g_bench_mutex);
    if (!g_bench || slot < 0 || slot >= orvhost::kSlots || !g_bench->module(slot))
        return ORV_BENCH_NO_MODULE;
    const std::string &problem = g_bench->problem(slot);
    return problem.empty() ? ORV_BENCH_OK : failure(text, size, problem);
}

ORVSDK_API int32_t ORVSDK_CALL orv_bench_module(int32_t slot, int32_t *current, int32_t *inputs, uint32_t *serial,
                                                int32_t *fifo_depth)
{
    std::lock_guard<std::mutex> lock(g_bench_mutex);
    const orvsim::ModuleSpec *m = g_bench && slot >= 0 && slot < orvhost::kSlots ? g_bench->module(slot) : nullptr;
    if (!m)
        return ORV_BENCH_NO_MODULE;
    if (current)
        *current = m->is_current() ? 1 : 0;
    if (inputs)
        *inputs = static_cast<int32_t>(m->input_count());
    if (serial)
        *serial = m->serial;
    if (fifo_depth)
        *fifo_depth = static_cast<int32_t>(m->fifo_depth);
    return ORV_BENCH_OK;
}

ORVSDK_API int32_t ORVSDK_CALL orv_bench_apply_reference(int32_t slot, int32_t input, double value, int32_t milliamps)
{
    std::lock_guard<std::mutex> lock(g_bench_mutex);
    if (!bench_model(slot))
        return ORV_BENCH_NO_MODULE;
    if (!valid_input(slot, input))
        return ORV_BENCH_FAILED;
    if (!(std::fabs(value) <= orvsim::Signal::kMaxLevel))   // NaN too
        return ORV_BENCH_ARGUMENT;
    g_bench->apply_reference(slot, static_cast<unsigned>(input), value, milliamps != 0);
    return ORV_BENCH_OK;
}

ORVSDK_API int32_t ORVSDK_CALL orv_bench_restore_input(int32_t slot, int32_t input)
{
    std::lock_guard<std::mutex> lock(g_bench_mutex);
    if (!bench_model(slot))
        return ORV_BENCH_NO_MODULE;
    if (!valid_input(slot, input))
        return ORV_BENCH_FAILED;
    g_bench->restore_input(slot, static_cast<unsigned>(input));
    return ORV_BENCH_OK;
}

ORVSDK_API int32_t ORVSDK_CALL orv_bench_fire_trigger(int32_t slot)
{
    std::lock_guard<std::mutex> lock(g_bench_mutex);
    if (!bench_model(slot))
        return ORV_BENCH_NO_MODULE;
    g_bench->fire_trigger(slot);
    return ORV_BENCH_OK;
}

ORVSDK_API int32_t ORVSDK_CALL orv_bench_fire_trigger_line(uint32_t *started)
{
    std::lock_guard<std::mutex> lock(g_bench_mutex);
    if (started)
        *started = 0;
    bool reaches_a_module = false;
    for (int slot = 0; slot < orvhost::kSlots; ++slot)
        reaches_a_module |= bench_model(slot) && g_bench->bench().trigger_line[slot];
    if (!reaches_a_module)
        return ORV_BENCH_NO_MODULE;
    const unsigned long fired = g_bench->fire_trigger_line().to_ulong();
    if (started)
        *started = static_cast<uint32_t>(fired);
    return ORV_BENCH_OK;
}

ORVSDK_API int32_t ORVSDK_CALL orv_bench_record_bus(int32_t slot, const char *vcd_path)
{
    std::lock_guard<std::mutex> lock(g_bench_mutex);
    if (!bench_model(slot))
        return ORV_BENCH_NO_MODULE;
    return vcd_path && g_bench->record_bus(slot, vcd_path) ? ORV_BENCH_OK : ORV_BENCH_FAILED;
}

ORVSDK_API int32_t ORVSDK_CALL orv_bench_stop_recording(void)
{
    std::lock_guard<std::mutex> lock(g_bench_mutex);
    for (int slot = 0; slot < orvhost::kSlots; ++slot)
        if (orvsim::K5216AControl *m = bench_model(slot))
            m->stop_recording();
    return ORV_BENCH_OK;
}

}  // extern "C"

#endif  // !ORVSDK_WITHOUT_BENCH_SURFACE
