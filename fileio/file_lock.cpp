// file_lock.cpp - the shared lock file: POSIX flock, Windows LockFileEx.
#include "file_lock.h"

#include "whole_file.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#if defined(_WIN32)
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <sys/file.h>
#  include <unistd.h>
#endif

namespace k5216a_files {

namespace {

constexpr size_t kCountBytes = 8;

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

#if defined(_WIN32)
std::string system_reason()
{
    char text[256] = "";
    ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ::GetLastError(), 0, text,
                     sizeof text, nullptr);
    std::string s = text;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.'))
        s.pop_back();
    return s;
}

OVERLAPPED at(DWORD offset)
{
    OVERLAPPED ov{};
    ov.Offset = offset;
    return ov;
}
#else
std::string system_reason() { return std::strerror(errno); }
#endif

}  // namespace

SharedLock::SharedLock(fs::path path) : path_(std::move(path)) {}

SharedLock::~SharedLock() { close(); }

// Opened for each call and closed after it: a program never keeps the
// file open between its transfers, so that the folder can be removed (on
// Windows an open file cannot). A reader does not make the file: a folder
// it may not write stays as it is.
bool SharedLock::open_for_reading()
{
#if defined(_WIN32)
    HANDLE h = ::CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    handle_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
    return handle_ != nullptr;
#else
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    return fd_ >= 0;
#endif
}

void SharedLock::open_for_writing()
{
#if defined(_WIN32)
    HANDLE h = ::CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw FileError("cannot write " + path_.string() + ": " + system_reason());
    handle_ = h;
#else
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw FileError("cannot write " + path_.string() + ": " + system_reason());
#endif
}

void SharedLock::close()
{
#if defined(_WIN32)
    if (handle_)
        ::CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
#else
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
#endif
}

void SharedLock::acquire()
{
    open_for_writing();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
#if defined(_WIN32)
        OVERLAPPED ov = at(kCountBytes);
        if (::LockFileEx(static_cast<HANDLE>(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                         &ov))
            return;
        const bool busy = ::GetLastError() == ERROR_LOCK_VIOLATION || ::GetLastError() == ERROR_IO_PENDING;
#else
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
            return;
        const bool busy = errno == EWOULDBLOCK || errno == EINTR;
#endif
        if (!busy || std::chrono::steady_clock::now() >= deadline) {
            const std::string why = busy ? "another process held it for " + std::to_string(kWaitMs / 1000) + " s"
                                         : system_reason();
            close();
            throw FileError("cannot lock " + path_.string() + ": " + why);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void SharedLock::release()
{
#if defined(_WIN32)
    OVERLAPPED ov = at(kCountBytes);
    ::UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &ov);
#else
    ::flock(fd_, LOCK_UN);
#endif
    close();
}

bool SharedLock::read_count(uint64_t &count)
{
    uint8_t b[kCountBytes] = {};
#if defined(_WIN32)
    OVERLAPPED ov = at(0);
    DWORD got = 0;
    if (!::ReadFile(static_cast<HANDLE>(handle_), b, kCountBytes, &got, &ov) && ::GetLastError() != ERROR_HANDLE_EOF)
        return false;
    const bool whole = got == kCountBytes;
#else
    ssize_t got = 0;
    do
        got = ::pread(fd_, b, kCountBytes, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return false;
    const bool whole = static_cast<size_t>(got) == kCountBytes;
#endif
    count = whole ? decode(b) : 0;   // a new lock file: no change yet
    return true;
}

uint64_t SharedLock::changes()
{
    uint64_t count = 0;
    const bool read = open_for_reading() && read_count(count);
    close();
    return read ? count : 0;
}

uint64_t SharedLock::step()
{
    uint64_t count = 0;
    if (!read_count(count))
        throw FileError("cannot read " + path_.string() + ": " + system_reason());
    ++count;
    uint8_t b[kCountBytes];
    encode(count, b);
#if defined(_WIN32)
    OVERLAPPED ov = at(0);
    DWORD put = 0;
    const bool written = ::WriteFile(static_cast<HANDLE>(handle_), b, kCountBytes, &put, &ov) && put == kCountBytes;
#else
    const bool written = ::pwrite(fd_, b, kCountBytes, 0) == static_cast<ssize_t>(kCountBytes);
#endif
    if (!written)
        throw FileError("cannot write " + path_.string() + ": " + system_reason());
    return count;
}

}  // namespace k5216a_files
