// file_lock.h - a lock file shared by processes that change one file
// together (the simulated bench's EEPROM images): an exclusive lock taken
// for each change, and a count of the changes made under it, which a
// process reads to learn whether another one changed the file since it last
// looked (a file's times are too coarse for that: two changes can fall in
// one clock tick).
//
// The count is the lock file's first 8 bytes (little-endian); the lock is
// taken on a byte past them (POSIX: flock on the whole file, which does not
// keep a reader out), so that reading the count never waits.
#ifndef K5216A_FILE_LOCK_H
#define K5216A_FILE_LOCK_H

#include "lock_file.h"

#include <cstdint>
#include <filesystem>

namespace k5216a_files {

namespace fs = std::filesystem;

class SharedLock {
public:
    // How long a change waits for another process's change, at most.
    static constexpr unsigned kWaitMs = 10000;

    explicit SharedLock(fs::path path);   // opened for each call only
    SharedLock(const SharedLock &) = delete;
    SharedLock &operator=(const SharedLock &) = delete;

    const fs::path &path() const { return path_; }

    // The count of changes; 0 while the lock file does not exist or cannot
    // be read.
    uint64_t changes();

    // Runs `change` under the exclusive lock, then adds one to the count;
    // the count the change made. FileError ("cannot write PATH: ...") when
    // the lock file cannot be made or locked, or the count not stepped;
    // what `change` throws goes through (the count stays).
    template <typename Change>
    uint64_t change(Change &&change)
    {
        Held held(*this);
        change();
        return step();
    }

private:
    class Held {
    public:
        explicit Held(SharedLock &lock) : lock_(lock) { lock_.acquire(); }
        ~Held() { lock_.release(); }
        Held(const Held &) = delete;
        Held &operator=(const Held &) = delete;

    private:
        SharedLock &lock_;
    };

    void acquire();
    void release();
    uint64_t step();
    bool read_count(uint64_t &count);

    fs::path path_;
    LockFile file_;
};

}  // namespace k5216a_files

#endif
