// auto_bench.cpp - the stand-in host's own bench for a plain program.
#include "auto_bench.h"

#include "orv_host.h"

#include "bench_plug.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

namespace orvhost::detail {

std::atomic<BenchOwner> g_bench_owner{BenchOwner::Nobody};

namespace {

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

std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

// The bench file named by K5216A_BENCH, else the state folder's, else the
// default bench. nullopt: a bad file (said on stderr; the backplane stays
// empty).
std::optional<orvsim::BenchSpec> choose_bench(const std::optional<orvsim::fs::path> &state)
{
    try {
        if (std::string named = env("K5216A_BENCH"); !named.empty())
            return orvsim::read_bench_file(named);
        std::error_code ec;
        if (state && orvsim::fs::exists(orvsim::bench_file(*state), ec))
            return orvsim::read_bench_file(orvsim::bench_file(*state));
        return orvsim::default_bench();
    } catch (const std::exception &e) {
        say(std::string(e.what()) + "; no module is plugged");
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

}  // namespace

void set_up_automatic_bench()
{
    std::lock_guard<std::mutex> lock(g_bench_mutex);
    if (g_bench_owner.load() != BenchOwner::Nobody)
        return;
    t_setting_up = true;
    try {
        set_clock(ClockMode::RealTime);
        set_delivery(Delivery::Thread);
        const std::optional<orvsim::fs::path> state = find_state_folder();
        if (std::optional<orvsim::BenchSpec> bench = choose_bench(state)) {
            orvsim::PluggedBench::Options options;
            options.state = state;
            options.write_through = true;
            options.warn = say;
            g_bench = std::make_unique<orvsim::PluggedBench>(std::move(*bench), options);
            for (int slot = 0; slot < kSlots; ++slot)
                if (!g_bench->problem(slot).empty())
                    say(g_bench->problem(slot) + "; the slot stays empty");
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
