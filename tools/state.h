// state.h - the state folder: the EEPROM backups of the tool, and on the
// stand-in host the bench file and the modules' EEPROM images, kept between
// runs so that what one run stores the next one reads.
#ifndef K5216A_TOOL_STATE_H
#define K5216A_TOOL_STATE_H

#include "results.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace k5216a_tool {

namespace fs = std::filesystem;

// A lock another run still holds after the wait (its message names the
// holder): exit code 1, as a ToolError.
class InUseError : public ToolError {
public:
    using ToolError::ToolError;
};

class State {
public:
    // The folder: the --state option, else the one the rule of
    // k5216a_files::state_folder() finds (the stand-in host finds a plain
    // program's folder by it too; the tool hands it the folder it chose).
    // Throws ToolError when there is none.
    static fs::path resolve(const std::string &option);

    // Creates the folder where it is missing (an existing read-only folder
    // is taken as it is). `holder` names this run in the locks it takes
    // ("k5216a monitor --slot 0 (pid 4711)"); a lock another run holds is
    // waited for at most `wait_s` seconds.
    State(fs::path dir, std::string holder, double wait_s);
    ~State();
    State(const State &) = delete;
    State &operator=(const State &) = delete;

    const fs::path &dir() const { return dir_; }

    // Locks held until the run ends, so that runs that work on one module,
    // or change the bench file, take turns, and all others run side by
    // side: a slot's (every command that opens its module: Init, EEPROM
    // words) and the bench file's (the commands that change it). Throws
    // ToolError naming the holder when it is still held after the wait.
    void lock_slot(int slot);
    void lock_bench();

private:
    class Lock;
    void take(const std::string &name, const std::string &what);

    fs::path dir_;
    std::string holder_;
    double wait_s_;
    std::map<std::string, std::unique_ptr<Lock>> held_;
};

// Files given by the user or kept in the state folder, whole. A write goes
// to a temporary file beside the target (named after the process and the
// write), renamed over it when complete: a reader sees the old or the new
// file, never a part of one. A read takes a regular file of at most
// max_bytes (a FIFO or a device is refused, not waited on). Both throw
// ToolError naming the file and the reason.
std::vector<uint8_t> read_file(const fs::path &path, size_t max_bytes);
void write_file(const fs::path &path, const void *data, size_t size);
void write_file(const fs::path &path, const std::string &text);

}  // namespace k5216a_tool

#endif
