// auto_bench.h - the bench the stand-in host sets up by itself for a plain
// program (inside the host library; not part of its control API).
//
// The first call of an ORVSDK function sets it up, once: the modules of the
// bench file named by $K5216A_BENCH, else of the state folder's bench.json,
// else of the built-in default bench, with their EEPROM images from the
// state folder (written through on every write cycle), the real-time clock
// (at the controller's pace when $K5216A_PORT_NS or the bench file's port_ns
// says so) and threaded interrupt delivery. A program that configures the backplane
// through the control API (reset, insert, remove, set_clock, set_delivery,
// advance, trace_enable, refuse_attach, fire_timer) takes it over: its first
// such call takes the automatic bench out again, or keeps it from ever
// being set up, so tests run on exactly the backplane they build.
#ifndef ORV_HOST_AUTO_BENCH_H
#define ORV_HOST_AUTO_BENCH_H

#include "first_call.h"

namespace orvhost::detail {

// The first-call hook of the host (first_call.h): the automatic bench's set-up
// on a host call, its removal on a configuring control call.
void set_up_automatic_bench();   // Caller::Host
void take_over_bench();          // Caller::Control

}  // namespace orvhost::detail

#endif
