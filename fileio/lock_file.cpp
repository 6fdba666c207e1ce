// lock_file.cpp - the lock file: POSIX open and flock, Windows CreateFileW
// and LockFileEx.
#include "lock_file.h"

#include <cerrno>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <sys/file.h>
#  include <unistd.h>
#endif

namespace k5216a_files {

#if defined(_WIN32)

namespace {

// Splits the 64-bit offset into the two 32-bit halves that Win32 takes: 8 gives Offset 8 and
// OffsetHigh 0. try_lock and unlock must be given the same offset, since UnlockFileEx releases
// just the range that was locked.
OVERLAPPED at(uint64_t offset)
{
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return ov;
}

// With `write`, OPEN_ALWAYS makes a missing file; without it, OPEN_EXISTING fails instead, so a
// reader leaves no file behind.
HANDLE open_file(const fs::path &path, bool write, LockFile::Removal removal)
{
    const DWORD share =
        FILE_SHARE_READ | FILE_SHARE_WRITE | (removal == LockFile::Removal::allowed ? FILE_SHARE_DELETE : 0);
    return ::CreateFileW(path.c_str(), write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, share, nullptr,
                         write ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

bool LockFile::open(const fs::path &path, Access access, Removal removal)
{
    // Reopening drops the old handle and its lock first. It also leaves handle_ null, which the
    // early `return true` below relies on to make is_open() false.
    close();
    HANDLE h = open_file(path, access != Access::read, removal);
    if (h == INVALID_HANDLE_VALUE && access == Access::read_write_if_allowed) {
        h = open_file(path, false, removal);
        if (h == INVALID_HANDLE_VALUE && (::GetLastError() == ERROR_FILE_NOT_FOUND ||
                                          ::GetLastError() == ERROR_ACCESS_DENIED ||
                                          ::GetLastError() == ERROR_WRITE_PROTECT))
            return true;
    }
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null, so it is mapped to the null
    // that is_open() and close() test for.
    handle_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
    return handle_ != nullptr;
}

bool LockFile::is_open() const { return handle_ != nullptr; }

void LockFile::close()
{
    if (handle_)
        ::CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

LockFile::Locked LockFile::try_lock(uint64_t offset)
{
    OVERLAPPED ov = at(offset);
    // LOCKFILE_FAIL_IMMEDIATELY makes the call return instead of waiting; SharedLock::acquire does
    // the waiting by polling until its deadline.
    if (::LockFileEx(static_cast<HANDLE>(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov))
        return Locked::yes;
    const bool busy = ::GetLastError() == ERROR_LOCK_VIOLATION || ::GetLastError() == ERROR_IO_PENDING;
    return busy ? Locked::busy : Locked::failed;
}

void LockFile::unlock(uint64_t offset)
{
    OVERLAPPED ov = at(offset);
    ::UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &ov);
}

bool LockFile::read_start(void *data, size_t size, size_t &got)
{
    OVERLAPPED ov = at(0);
    DWORD n = 0;
    // A read at or past the end through an OVERLAPPED offset fails with ERROR_HANDLE_EOF. That is
    // an empty file, not an error: n stays 0 and the call succeeds.
    if (!::ReadFile(static_cast<HANDLE>(handle_), data, static_cast<DWORD>(size), &n, &ov) &&
        ::GetLastError() != ERROR_HANDLE_EOF)
        return false;
    got = n;
    return true;
}

bool LockFile::write_over(const void *data, size_t size)
{
    const HANDLE h = static_cast<HANDLE>(handle_);
    DWORD put = 0;
    // The order matters: WriteFile starts at the file pointer, so it is rewound first, and
    // SetEndOfFile cuts at the pointer, which the write has moved to `size`. Writing 8 bytes over
    // 20 leaves 8.
    return ::SetFilePointer(h, 0, nullptr, FILE_BEGIN) == 0 &&
           ::WriteFile(h, data, static_cast<DWORD>(size), &put, nullptr) && put == size && ::SetEndOfFile(h);
}

#else

bool LockFile::open(const fs::path &path, Access access, Removal)
{
    close();
    if (access == Access::read) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        return fd_ >= 0;
    }
    // O_CLOEXEC matters for the lock too: flock belongs to the open file description, so a program
    // started with an inherited copy would keep it held after close().
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // Just a refusal to write leads to the read-only attempt; other errors, such as a missing
    // folder, make open() fail.
    if (fd_ < 0 && access == Access::read_write_if_allowed && (errno == EROFS || errno == EACCES || errno == EPERM)) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // No file to read is a success here, with fd_ left at -1 so that is_open() tells the
        // caller.
        if (fd_ < 0 && errno == ENOENT)
            return true;
    }
    return fd_ >= 0;
}

bool LockFile::is_open() const { return fd_ >= 0; }

void LockFile::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

LockFile::Locked LockFile::try_lock(uint64_t)
{
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
        return Locked::yes;
    // An interrupted call counts as busy, so a polling caller simply tries again instead of
    // reporting an error.
    return errno == EWOULDBLOCK || errno == EINTR ? Locked::busy : Locked::failed;
}

void LockFile::unlock(uint64_t) { ::flock(fd_, LOCK_UN); }

bool LockFile::read_start(void *data, size_t size, size_t &got)
{
    ssize_t n = 0;
    do
        n = ::pread(fd_, data, size, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return false;
    // May be less than `size`: a newly made file gives 0, which SharedLock::read_count takes as a
    // count of 0.
    got = static_cast<size_t>(n);
    return true;
}

bool LockFile::write_over(const void *data, size_t size)
{
    // A short write counts as a failure, and the file is cut only after the whole write succeeded.
    return ::pwrite(fd_, data, size, 0) == static_cast<ssize_t>(size) &&
           ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

#endif

}  // namespace k5216a_files
