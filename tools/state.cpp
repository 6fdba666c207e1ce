// state.cpp - the state folder and file handling.
#include "state.h"

#include "results.h"
#include "whole_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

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

// The whole lock file, exclusively; `wait` false: only if free now.
bool lock_whole_file(HANDLE file, bool wait)
{
    OVERLAPPED at{};
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    return ::LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &at) != 0;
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

State::State(fs::path dir) : dir_(std::move(dir))
{
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec || !fs::is_directory(dir_))
        throw ToolError("cannot use the state folder " + dir_.string() + ": " +
                        (ec ? ec.message() : "not a folder"));
    const fs::path lock = dir_ / ".lock";
#ifdef _WIN32
    // Not inherited by the programs the tool starts (gnuplot).
    HANDLE file = ::CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw ToolError(system_error("cannot open", lock));
    if (!lock_whole_file(file, false)) {
        std::cerr << "k5216a: waiting for another run on " << dir_.string() << "\n";
        if (!lock_whole_file(file, true)) {
            std::string e = system_error("cannot lock", lock);
            ::CloseHandle(file);
            throw ToolError(e);
        }
    }
    lock_ = file;
#else
    lock_fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock_fd_ < 0)
        throw ToolError(errno_error("cannot open", lock));
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        std::cerr << "k5216a: waiting for another run on " << dir_.string() << "\n";
        if (::flock(lock_fd_, LOCK_EX) != 0) {
            std::string e = errno_error("cannot lock", lock);
            ::close(lock_fd_);
            throw ToolError(e);
        }
    }
#endif
}

State::~State()
{
#ifdef _WIN32
    if (lock_)
        ::CloseHandle(static_cast<HANDLE>(lock_));   // releases the lock
#else
    if (lock_fd_ >= 0)
        ::close(lock_fd_);   // releases the lock
#endif
}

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
