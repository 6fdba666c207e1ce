// trace_scenarios.h - what an application does on the modules, as sequences
// of library calls that can run twice: once on a host (recorded through the
// tracing host library) and once on the replay device (from the recording).
// Each mirrors a command of the k5216a tool: info on every slot, a few polled
// readings, a short BurstScan read by polling, and an EEPROM backup.
#ifndef K5216A_TRACE_SCENARIOS_H
#define K5216A_TRACE_SCENARIOS_H

#include <cstdint>
#include <string>
#include <vector>

namespace k5216a_scenarios {

// One line per step: what the library answered.
using Log = std::vector<std::string>;

Log info();                    // Init on slots 0-7, then what `k5216a info` asks of each module
Log polled_read(int slot);     // Init, five ReadAI, a ReadAIHex and a ReadADRaw on channel 0, ±10 V
Log scan(int slot);            // Init, 2 channels at 250 kS/s, 2000 samples by ReadFIFO, stop
Log eeprom_backup(int slot);   // the 2048 bytes of all eight blocks, word by word

// The scenarios by name ("info", "read", "scan", "backup"); empty names none.
std::vector<std::string> names();
Log run(const std::string &name);

}  // namespace k5216a_scenarios

#endif
