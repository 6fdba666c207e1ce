// state.h - the state folder: the bench file and the modules' EEPROM images,
// kept between runs so that what one run stores the next one reads.
#ifndef K5216A_TOOL_STATE_H
#define K5216A_TOOL_STATE_H

#include "bench.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace k5216a_tool {

namespace fs = std::filesystem;

class State {
public:
    // The folder: the --state option, else the stand-in host's rules
    // (orvsim::state_folder: $K5216A_STATE, else the XDG state folder or
    // %LOCALAPPDATA%\k5216a).
    static fs::path resolve(const std::string &option);

    // Creates the folder and holds its lock until destroyed, so that two
    // runs on one folder take turns.
    explicit State(fs::path dir);
    ~State();
    State(const State &) = delete;
    State &operator=(const State &) = delete;

    const fs::path &dir() const { return dir_; }
    fs::path bench_path() const;
    // A module's EEPROM image (2048 bytes) by its serial number.
    fs::path eeprom_path(uint32_t serial) const;

    // The bench file; the default bench (written out) when there is none.
    BenchSpec load_bench() const;
    void save_bench(const BenchSpec &bench) const;
    // Back to the factory state: the bench file and every EEPROM image go.
    void reset() const;

private:
    fs::path dir_;
    int lock_fd_ = -1;
};

// Files given by the user or kept in the state folder. Writes go to a
// temporary file beside the target, renamed over it when complete.
std::vector<uint8_t> read_file(const fs::path &path);
void write_file(const fs::path &path, const void *data, size_t size);
void write_file(const fs::path &path, const std::string &text);

}  // namespace k5216a_tool

#endif
