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
    HMODULE host = ::GetModuleHandleA("ORVSDK.dll");
    return host ? reinterpret_cast<void *>(::GetProcAddress(host, name)) : nullptr;
#else
    return ::dlsym(RTLD_DEFAULT, name);
#endif
}

template <typename Fn>
Fn look_up(const char *name)
{
    return reinterpret_cast<Fn>(host_function(name));
}

// The surface, looked up once.
struct Surface {
    orv_bench_version_fn version = look_up<orv_bench_version_fn>("orv_bench_version");
    orv_bench_setup_fn setup = look_up<orv_bench_setup_fn>("orv_bench_setup");
    orv_bench_slot_problem_fn slot_problem = look_up<orv_bench_slot_problem_fn>("orv_bench_slot_problem");
    orv_bench_apply_reference_fn apply_reference =
        look_up<orv_bench_apply_reference_fn>("orv_bench_apply_reference");
    orv_bench_restore_input_fn restore_input = look_up<orv_bench_restore_input_fn>("orv_bench_restore_input");
    orv_bench_fire_trigger_fn fire_trigger = look_up<orv_bench_fire_trigger_fn>("orv_bench_fire_trigger");
    orv_bench_record_bus_fn record_bus = look_up<orv_bench_record_bus_fn>("orv_bench_record_bus");
    orv_bench_stop_recording_fn stop_recording = look_up<orv_bench_stop_recording_fn>("orv_bench_stop_recording");

    bool complete() const
    {
        return version && version() == ORV_BENCH_SURFACE_VERSION && setup && slot_problem && apply_reference &&
               restore_input && fire_trigger && record_bus && stop_recording;
    }
};

const Surface &surface()
{
    static const Surface s;
    return s;
}

void check(int32_t result, const char *what, int slot)
{
    if (result != ORV_BENCH_OK)
        throw ToolError("slot " + std::to_string(slot) + ": the bench cannot " + what);
}

}  // namespace

const char *Session::kNoBench = "this host library has no simulated bench (the modules are real)";

bool Session::available() { return surface().complete(); }

Session::Session(const State &state, BenchSpec bench) : bench_(std::move(bench))
{
    if (!available())
        throw ToolError(kNoBench);
    char text[512] = {};
    if (surface().setup(state.dir().string().c_str(), text, sizeof text) != ORV_BENCH_OK)
        throw ToolError(text);
    for (int slot = 0; slot < kSlots; ++slot)
        if (surface().slot_problem(slot, text, sizeof text) == ORV_BENCH_FAILED)
            problems_[slot] = text;
}

Session::~Session() { surface().stop_recording(); }

const ModuleSpec *Session::module(int slot) const
{
    return bench_.slots[slot] ? &*bench_.slots[slot] : nullptr;
}

void Session::persist() { surface().stop_recording(); }

void Session::record_bus(int slot, const fs::path &vcd)
{
    if (surface().record_bus(slot, vcd.string().c_str()) != ORV_BENCH_OK)
        throw ToolError("cannot write the bus recording " + vcd.string() + ": " + std::strerror(errno));
}

void Session::apply_reference(int slot, unsigned input, double value, bool milliamps)
{
    check(surface().apply_reference(slot, static_cast<int32_t>(input), value, milliamps ? 1 : 0),
          "apply a reference to that input", slot);
}

void Session::restore_input(int slot, unsigned input)
{
    check(surface().restore_input(slot, static_cast<int32_t>(input)), "restore that input", slot);
}

void Session::fire_trigger(int slot) { check(surface().fire_trigger(slot), "fire the trigger", slot); }

}  // namespace k5216a_tool
