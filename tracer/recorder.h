// recorder.h - the tracing host's record of every host call: a bounded
// buffer of encoded records written through to the trace file whenever it
// fills, on a timer and at exit.
#ifndef ORVTRACE_RECORDER_H
#define ORVTRACE_RECORDER_H

#include "k5216a_trace.h"

#include <cstdint>

namespace orvtrace {

// Records per buffer: what a crash can lose at most, besides the calls of the
// last flush period.
constexpr size_t kBufferRecords = 4096;
constexpr unsigned kFlushPeriodMs = 100;

// Appends one record with the calling thread's number and the time now.
// Opens the trace file on the first call.
void record(k5216a_trace::Kind kind, uint32_t a, uint32_t b, uint32_t result);

// Writes what the buffer holds to the file (and on to the system).
void flush();

#if defined(_WIN32)
// The DLL is being unloaded at the end of the process: the rest to the file.
void finish();
#endif

}  // namespace orvtrace

#if defined(_WIN32)
#  define ORVTRACE_CONTROL
#else
#  define ORVTRACE_CONTROL __attribute__((visibility("default")))
#endif
#if defined(ORVTRACE_IN_PROCESS)
extern "C" {
// The in-process tracer of the tests only: end the current trace file and go
// on in a new one (nullptr: stop recording). Not in the drop-in library.
ORVTRACE_CONTROL void orvtrace_record_to(const char *path);
}
#endif

#endif
