// lock_file.h - a lock file, by the operating system's own calls: opened,
// locked exclusively if free now, written and read at its start, and
// released by an unlock or by closing it. The shared lock of the simulated
// bench's EEPROM images (file_lock.h) and the tool's state-folder locks are
// built on it.
#ifndef K5216A_LOCK_FILE_H
#define K5216A_LOCK_FILE_H

#include "system_error.h"   // the reason a call below failed

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace k5216a_files {

namespace fs = std::filesystem;

class LockFile {
public:
    enum class Access {
        read,                  // an existing file, for reading only
        read_write,            // for reading and writing, made when missing
        read_write_if_allowed  // as read_write; where the folder or the file may not be written, an
                               // existing file for reading only, and none where there is none
    };
    // Whether other processes may delete or rename the file while it is
    // open (Windows; elsewhere they always may).
    enum class Removal { refused, allowed };
    enum class Locked { yes, busy, failed };

    LockFile() = default;
    ~LockFile() { close(); }
    LockFile(const LockFile &) = delete;
    LockFile &operator=(const LockFile &) = delete;

    // False when the file cannot be opened (system_error() says why); true
    // too where read_write_if_allowed found none (then is_open() is false).
    bool open(const fs::path &path, Access access, Removal removal);
    bool is_open() const;
    void close();   // releases the lock

    // The exclusive lock if free now: busy while another holder has it. On
    // Windows it is the byte at `offset` (a locked range keeps others from
    // reading it: a byte past the file's text leaves that readable); on
    // POSIX the whole file (flock, which keeps no reader out).
    Locked try_lock(uint64_t offset);
    void unlock(uint64_t offset);

    // Up to `size` bytes from the file's start; `got` of them were there.
    bool read_start(void *data, size_t size, size_t &got);
    // `size` bytes over the file's start, then the file cut to their length
    // (a file emptied first would have its block freed and taken again).
    bool write_over(const void *data, size_t size);

private:
#if defined(_WIN32)
    void *handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

}  // namespace k5216a_files

#endif
