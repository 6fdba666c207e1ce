// counting_module.h - the module the scan benchmarks read: a fresh
// backplane on the real-time clock, one single-ended module whose inputs
// count, initialised.
#ifndef K5216A_BENCHMARKS_COUNTING_MODULE_H
#define K5216A_BENCHMARKS_COUNTING_MODULE_H

#include "k5216a_model.h"
#include "orv_host.h"
#include "orv_k5216A.h"

#include <memory>

inline std::shared_ptr<orvsim::K5216AControl> plug_counting_module(int32_t slot)
{
    orvhost::reset();
    orvhost::set_clock(orvhost::ClockMode::RealTime);
    orvsim::ModuleConfig cfg;
    cfg.single_ended = true;
    auto m = orvsim::plug_module(slot, cfg);
    m->set_all_signals(orvsim::Signal::counting());
    orv_k5216A_Init(slot);
    return m;
}

#endif
