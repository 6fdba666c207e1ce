// bench_state.h - the state folder of the simulated bench: its bench file and
// the EEPROM image of every module it has seen (by serial number), kept
// between runs so that what one program stores the next one reads. The
// stand-in host and the k5216a tool find it by the same rules.
#ifndef K5216A_SIM_BENCH_STATE_H
#define K5216A_SIM_BENCH_STATE_H

#include "bench_spec.h"
#include "state_folder.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvsim {

namespace fs = std::filesystem;

// The folder: `option` when not empty, else the one the rule of
// k5216a_files::state_folder() finds, as for the k5216a tool. Throws
// BenchError when there is none.
fs::path state_folder(const std::string &option = "");

fs::path bench_file(const fs::path &state);                      // bench.json

// The bench file in force, for every program alike: the one $K5216A_BENCH
// names, else the state folder's bench.json, else none (the default bench).
struct BenchChoice {
    std::optional<fs::path> file;
    bool named = false;       // by $K5216A_BENCH
    std::string origin() const;   // "in force: named by K5216A_BENCH ...", ...
};
BenchChoice bench_in_force(const std::optional<fs::path> &state);
using k5216a_files::eeprom_image_file;     // eeprom-SERIAL.bin
using k5216a_files::eeprom_image_serial;   // "SERIAL" of it, else nullopt

// A bench file holds at most 8 modules of at most 16 inputs.
constexpr size_t kMaxBenchFileBytes = 1u << 20;

// Reads and checks a bench file (a regular file of at most
// kMaxBenchFileBytes); BenchError "bench file PATH: FIELD: what".
BenchSpec read_bench_file(const fs::path &path);
std::string bench_text(const BenchSpec &bench);                  // the file's JSON

// Whole files. A read takes a regular file of at most max_bytes. A write
// goes to a temporary file beside the target (named after the process and
// the write), which is then renamed over the target: a reader sees the old
// or the new file, never a part of one. Both throw BenchError naming the
// file and the reason.
std::vector<uint8_t> read_whole_file(const fs::path &path, size_t max_bytes);
void replace_file(const fs::path &path, const void *data, size_t size);
// Removes the temporary files of writers that were killed before their
// rename (those of running processes stay).
void remove_stale_temporaries(const fs::path &state);

}  // namespace orvsim

#endif
