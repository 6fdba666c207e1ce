// session.cpp - the bench on the backplane.
#include "session.h"

#include "results.h"

#include "orv_host.h"

#include <cerrno>
#include <cstring>
#include <iostream>

namespace k5216a_tool {

Session::Session(const State &state, BenchSpec bench)
{
    orvhost::reset();
    orvhost::set_clock(orvhost::ClockMode::RealTime);
    orvhost::set_delivery(orvhost::Delivery::Thread);
    orvsim::PluggedBench::Options options;
    options.state = state.dir();
    options.write_through = true;
    options.warn = [](const std::string &line) { std::cerr << "k5216a: " << line << "\n"; };
    plugged_ = std::make_unique<orvsim::PluggedBench>(std::move(bench), options);
}

Session::~Session()
{
    orvhost::reset();   // takes the modules out; waits for a running interrupt handler
    plugged_.reset();
}

void Session::persist()
{
    try {
        plugged_->persist();
    } catch (const orvsim::BenchError &e) {
        throw ToolError(e.what());
    }
}

void Session::record_bus(int slot, const fs::path &vcd)
{
    if (!plugged_->record_bus(slot, vcd))
        throw ToolError("cannot write the bus recording " + vcd.string() + ": " + std::strerror(errno));
}

}  // namespace k5216a_tool
