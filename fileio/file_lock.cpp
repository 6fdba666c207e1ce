// file_lock.cpp - the shared lock file, a count in a LockFile.
#include "file_lock.h"

#include "whole_file.h"

#include <chrono>
#include <string>
#include <thread>

namespace k5216a_files {

namespace {

constexpr size_t kCountBytes = 8;
constexpr uint64_t kLockedByte = kCountBytes;   // Windows: the byte locked, past the count

uint64_t decode(const uint8_t *b)
{
    uint64_t v = 0;
    for (size_t i = kCountBytes; i-- > 0;)
        v = v << 8 | b[i];
    return v;
}

void encode(uint64_t v, uint8_t *b)
{
    for (size_t i = 0; i < kCountBytes; ++i, v >>= 8)
        b[i] = static_cast<uint8_t>(v);
}

}  // namespace

SharedLock::SharedLock(fs::path path) : path_(std::move(path)) {}

// Opened for each call and closed after it: a program never keeps the
// file open between its transfers, so that the folder can be removed (on
// Windows an open file cannot). A reader does not make the file: a folder
// it may not write stays as it is.
void SharedLock::acquire()
{
    if (!file_.open(path_, LockFile::Access::read_write, LockFile::Removal::allowed))
        throw FileError("cannot write " + path_.string() + ": " + system_error());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
        const LockFile::Locked locked = file_.try_lock(kLockedByte);
        if (locked == LockFile::Locked::yes)
            return;
        const bool busy = locked == LockFile::Locked::busy;
        if (!busy || std::chrono::steady_clock::now() >= deadline) {
            const std::string why = busy ? "another process held it for " + std::to_string(kWaitMs / 1000) + " s"
                                         : system_error();
            file_.close();
            throw FileError("cannot lock " + path_.string() + ": " + why);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void SharedLock::release()
{
    file_.unlock(kLockedByte);
    file_.close();
}

bool SharedLock::read_count(uint64_t &count)
{
    uint8_t b[kCountBytes] = {};
    size_t got = 0;
    if (!file_.read_start(b, kCountBytes, got))
        return false;
    count = got == kCountBytes ? decode(b) : 0;   // a new lock file: no change yet
    return true;
}

uint64_t SharedLock::changes()
{
    uint64_t count = 0;
    const bool read = file_.open(path_, LockFile::Access::read, LockFile::Removal::allowed) && read_count(count);
    file_.close();
    return read ? count : 0;
}

uint64_t SharedLock::step()
{
    uint64_t count = 0;
    if (!read_count(count))
        throw FileError("cannot read " + path_.string() + ": " + system_error());
    ++count;
    uint8_t b[kCountBytes];
    encode(count, b);
    if (!file_.write_over(b, kCountBytes))
        throw FileError("cannot write " + path_.string() + ": " + system_error());
    return count;
}

}  // namespace k5216a_files
