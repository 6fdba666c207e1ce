// state.cpp - the state folder and file handling.
#include "state.h"

#include "results.h"
#include "whole_file.h"

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace k5216a_tool {

namespace {

#ifdef _WIN32
std::string system_error(const std::string &what, const fs::path &path)
{
    const DWORD code = ::GetLastError();
    char text[256] = "";
    ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                     nullptr);
    std::string s = text;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    return what + " " + path.string() + ": " + (s.empty() ? "error " + std::to_string(code) : s);
}

// A byte of the lock file beyond its text, exclusively, if free now: the
// text (who holds it) stays readable, as Windows keeps others out of a
// locked range.
bool try_lock_file(HANDLE file)
{
    OVERLAPPED at{};
    at.OffsetHigh = 1;
    return ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}
#else
// A failed C library call, by errno.
std::string errno_error(const std::string &what, const fs::path &path)
{
    return what + " " + path.string() + ": " + std::strerror(errno);
}
#endif

std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

fs::path State::resolve(const std::string &option)
{
    if (!option.empty())
        return option;
    if (std::string dir = env("K5216A_STATE"); !dir.empty())
        return dir;
#ifdef _WIN32
    if (std::string local = env("LOCALAPPDATA"); !local.empty())
        return fs::path(local) / "k5216a";
    throw ToolError("no state folder: LOCALAPPDATA is not set; give --state DIR or set K5216A_STATE");
#else
    // The XDG base directory rules ignore a relative XDG_STATE_HOME.
    if (std::string xdg = env("XDG_STATE_HOME"); !xdg.empty() && fs::path(xdg).is_absolute())
        return fs::path(xdg) / "k5216a";
    if (std::string home = env("HOME"); !home.empty())
        return fs::path(home) / ".local" / "state" / "k5216a";
    throw ToolError("no state folder: HOME is not set; give --state DIR or set K5216A_STATE");
#endif
}

// ---- the folder's locks -----------------------------------------------------------------

// One lock file, held from a successful take() until destroyed.
class State::Lock {
public:
    // Opens the file; a read-only folder gives a read-only file to lock, or
    // none at all where the file was never made there (then nobody can
    // hold it).
    explicit Lock(fs::path path) : path_(std::move(path))
    {
#ifdef _WIN32
        file_ = ::CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file_ == INVALID_HANDLE_VALUE) {
            writable_ = false;
            file_ = ::CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        }
        if (file_ == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_NOT_FOUND &&
            ::GetLastError() != ERROR_ACCESS_DENIED && ::GetLastError() != ERROR_WRITE_PROTECT)
            throw ToolError(system_error("cannot open", path_));
#else
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0 && (errno == EROFS || errno == EACCES || errno == EPERM)) {
            writable_ = false;
            fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd_ < 0 && errno == ENOENT)
                return;
        }
        if (fd_ < 0)
            throw ToolError(errno_error("cannot open", path_));
#endif
    }
    ~Lock()
    {
#ifdef _WIN32
        if (file_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(file_);   // releases the lock
#else
        if (fd_ >= 0)
            ::close(fd_);   // releases the lock
#endif
    }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

    // The lock if free now; once taken, the file names its holder.
    bool take(const std::string &holder)
    {
#ifdef _WIN32
        if (file_ == INVALID_HANDLE_VALUE)
            return true;
        if (!try_lock_file(file_))
            return false;
        if (writable_) {
            DWORD written = 0;
            ::SetFilePointer(file_, 0, nullptr, FILE_BEGIN);
            ::SetEndOfFile(file_);
            ::WriteFile(file_, holder.data(), static_cast<DWORD>(holder.size()), &written, nullptr);
        }
#else
        if (fd_ < 0)
            return true;
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0)
            return false;
        // The holder's text over the last one's, then cut to its length: a
        // file emptied first would have its block freed and taken again.
        if (writable_ && ::pwrite(fd_, holder.data(), holder.size(), 0) == static_cast<ssize_t>(holder.size()))
            (void)!::ftruncate(fd_, static_cast<off_t>(holder.size()));
#endif
        return true;
    }

    // Who holds it, as the holder wrote it.
    static constexpr size_t kHolderBytes = 4096;
    std::string holder() const
    {
        std::string text;
        try {
            const std::vector<uint8_t> bytes = k5216a_files::read_whole(path_, kHolderBytes);
            text.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(bytes.size(), 200)));
        } catch (const k5216a_files::FileError &) {
        }
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text.empty() ? "another run" : text;
    }

private:
    fs::path path_;
    bool writable_ = true;
#ifdef _WIN32
    HANDLE file_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
};

State::State(fs::path dir, std::string holder, double wait_s)
    : dir_(std::move(dir)), holder_(std::move(holder)), wait_s_(wait_s)
{
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (!fs::is_directory(dir_))
        throw ToolError("cannot use the state folder " + dir_.string() + ": " +
                        (ec ? ec.message() : "not a folder"));
}

State::~State() = default;

void State::take(const std::string &name, const std::string &what)
{
    if (held_.count(name))
        return;
    auto lock = std::make_unique<Lock>(dir_ / name);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait_s_);
    bool said = false;
    while (!lock->take(holder_)) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw InUseError(what + " is in use by " + lock->holder() + " (state folder " + dir_.string() +
                            "); try again when it ends, or wait longer with --wait TIME");
        if (!said) {
            std::cerr << "k5216a: " << what << " is in use by " << lock->holder() << "; waiting up to "
                      << wait_s_ << " s (--wait)\n";
            said = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    held_.emplace(name, std::move(lock));
}

void State::lock_slot(int slot) { take(".lock-slot" + std::to_string(slot), "slot " + std::to_string(slot)); }

void State::lock_bench() { take(".lock", "the bench file"); }

std::vector<uint8_t> read_file(const fs::path &path, size_t max_bytes)
{
    try {
        return k5216a_files::read_whole(path, max_bytes);
    } catch (const k5216a_files::FileError &e) {
        throw ToolError(e.what());
    }
}

void write_file(const fs::path &path, const void *data, size_t size)
{
    try {
        k5216a_files::replace(path, data, size);
    } catch (const k5216a_files::FileError &e) {
        throw ToolError(e.what());
    }
}

void write_file(const fs::path &path, const std::string &text) { write_file(path, text.data(), text.size()); }

}  // namespace k5216a_tool
