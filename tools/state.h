// state.h - the state folder: the EEPROM backups of the tool, and on the
// stand-in host the bench file and the modules' EEPROM images, kept between
// runs so that what one run stores the next one reads.
#ifndef K5216A_TOOL_STATE_H
#define K5216A_TOOL_STATE_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace k5216a_tool {

namespace fs = std::filesystem;

class State {
public:
    // The folder: the --state option, else $K5216A_STATE, else on Windows
    // %LOCALAPPDATA%\k5216a, elsewhere $XDG_STATE_HOME/k5216a (an absolute
    // one), else ~/.local/state/k5216a. The stand-in host finds a plain
    // program's folder by the same rules; the tool hands it the folder it
    // chose. Throws ToolError when there is none.
    static fs::path resolve(const std::string &option);

    // Creates the folder and holds its lock until destroyed, so that two
    // runs on one folder take turns.
    explicit State(fs::path dir);
    ~State();
    State(const State &) = delete;
    State &operator=(const State &) = delete;

    const fs::path &dir() const { return dir_; }

private:
    fs::path dir_;
#ifdef _WIN32
    void *lock_ = nullptr;   // HANDLE of the locked file
#else
    int lock_fd_ = -1;
#endif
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
