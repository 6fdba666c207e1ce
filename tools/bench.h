// bench.h - the simulated bench as the tool's commands see it: its format,
// checks and signals live with the simulation (sim/bench_spec.h).
#ifndef K5216A_TOOL_BENCH_H
#define K5216A_TOOL_BENCH_H

#include "bench_spec.h"

namespace k5216a_tool {

using orvsim::BenchSpec;
using orvsim::FrontEndError;
using orvsim::json;
using orvsim::ModuleSpec;
using orvsim::SignalParam;
using orvsim::bench_from_json;
using orvsim::bench_to_json;
using orvsim::default_bench;
using orvsim::describe_signal;
using orvsim::error_key_name;
using orvsim::make_signal;
using orvsim::module_errors;
using orvsim::module_kind;
using orvsim::signal_kinds;
using orvsim::signal_params;
using orvsim::signal_unit;
using orvsim::validate_signal;

constexpr int kSlots = orvsim::kBenchSlots;

}  // namespace k5216a_tool

#endif
