// whole_file.cpp - whole-file reads and replacements.
#include "whole_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#if defined(_WIN32)
#  include <process.h>
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <signal.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace k5216a_files {

namespace {

#if defined(_WIN32)
constexpr int kRenameAttempts = 1000;   // about a second
#endif

// A failed stream call, by errno.
FileError failure(const char *what, const fs::path &path)
{
    return FileError(std::string(what) + " " + path.string() + ": " + std::strerror(errno));
}

long process_id()
{
#if defined(_WIN32)
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(::getpid());
#endif
}

// "X.tmp<PID>-<N>" (temporary_beside): the writer's process id.
std::optional<long> temporary_writer(const fs::path &file)
{
    const std::string name = file.filename().string();
    const size_t at = name.rfind(".tmp");
    if (at == std::string::npos || at == 0)
        return std::nullopt;
    const char *p = name.c_str() + at + 4;
    long pid = 0;
    const char *digits = p;
    while (*p >= '0' && *p <= '9' && pid < 0x7FFFFFFF)
        pid = pid * 10 + (*p++ - '0');
    if (p == digits || *p++ != '-' || !(*p >= '0' && *p <= '9'))
        return std::nullopt;
    while (*p >= '0' && *p <= '9')
        ++p;
    return *p == '\0' ? std::optional<long>(pid) : std::nullopt;
}

bool process_runs(long pid)
{
#if defined(_WIN32)
    HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return ::GetLastError() != ERROR_INVALID_PARAMETER;   // no such process
    const bool runs = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    ::CloseHandle(h);
    return runs;
#else
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

[[noreturn]] void refuse_read(const fs::path &path, const std::string &why)
{
    throw FileError("cannot read " + path.string() + ": " + why);
}

std::string larger_than(size_t max_bytes) { return "larger than " + std::to_string(max_bytes) + " bytes"; }

// What a path names that is not a regular file, for the refusals.
const char *kind_text(fs::file_type type)
{
    switch (type) {
    case fs::file_type::directory:
        return "a directory, not a regular file";
    case fs::file_type::fifo:
        return "a FIFO, not a regular file";
    case fs::file_type::character:
        return "a character device, not a regular file";
    case fs::file_type::block:
        return "a block device, not a regular file";
    case fs::file_type::socket:
        return "a socket, not a regular file";
    default:
        return "not a regular file";
    }
}

// Why the path cannot be taken as a regular file (it names a device, a
// FIFO, a directory or a link to one of them), or null: it names a regular
// file, or nothing yet.
const char *not_a_regular_file(const fs::path &path)
{
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    return fs::exists(st) && !fs::is_regular_file(st) ? kind_text(st.type()) : nullptr;
}

#if !defined(_WIN32)
const char *special_kind(mode_t mode)
{
    if (S_ISDIR(mode))
        return kind_text(fs::file_type::directory);
    if (S_ISFIFO(mode))
        return kind_text(fs::file_type::fifo);
    if (S_ISCHR(mode))
        return kind_text(fs::file_type::character);
    if (S_ISBLK(mode))
        return kind_text(fs::file_type::block);
    if (S_ISSOCK(mode))
        return kind_text(fs::file_type::socket);
    return kind_text(fs::file_type::unknown);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};
#endif

}  // namespace

fs::path temporary_beside(const fs::path &path)
{
    static std::atomic<unsigned> writes{0};
    fs::path tmp = path;
    tmp += ".tmp" + std::to_string(process_id()) + "-" + std::to_string(writes.fetch_add(1));
    return tmp;
}

#if defined(_WIN32)
std::vector<uint8_t> read_whole(const fs::path &path, size_t max_bytes)
{
    if (const char *why = not_a_regular_file(path))
        refuse_read(path, why);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw failure("cannot read", path);
    std::vector<uint8_t> bytes;
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
        if (bytes.size() > max_bytes)
            refuse_read(path, larger_than(max_bytes));
    }
    if (in.bad())
        throw failure("cannot read", path);
    return bytes;
}
#else
// Opened without waiting (a FIFO without a writer would block the open),
// then checked on the descriptor itself, so that what is read is what was
// checked.
std::vector<uint8_t> read_whole(const fs::path &path, size_t max_bytes)
{
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        throw failure("cannot read", path);
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0)
        throw failure("cannot read", path);
    if (!S_ISREG(st.st_mode))
        refuse_read(path, special_kind(st.st_mode));
    if (static_cast<uintmax_t>(st.st_size) > max_bytes)
        refuse_read(path, larger_than(max_bytes));
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    for (;;) {   // up to one byte more than the limit: a file that grew is refused too
        if (got == bytes.size()) {
            if (got > max_bytes)
                refuse_read(path, larger_than(max_bytes));
            bytes.resize(std::min(got * 2, max_bytes + 1));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw failure("cannot read", path);
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got > max_bytes)
        refuse_read(path, larger_than(max_bytes));
    bytes.resize(got);
    return bytes;
}
#endif

void replace(const fs::path &path, const void *data, size_t size)
{
    // A replacement renames a new file over the path: over a device, a FIFO
    // or a link to one that would put a file in its place (a backup written
    // to /dev/stdout would replace the system's link), so nothing is written.
    if (const char *why = not_a_regular_file(path))
        throw FileError("cannot write " + path.string() + ": " + why);
    const fs::path tmp = temporary_beside(path);
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            throw failure("cannot write", path);
        out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
        out.flush();
        if (!out) {
            const FileError why = failure("cannot write", path);
            std::error_code ec;
            fs::remove(tmp, ec);
            throw why;
        }
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
#if defined(_WIN32)
    // Windows refuses to replace a file while another process has it open
    // (a reader of the old contents, for microseconds): try again a while.
    for (int attempt = 0; ec && attempt < kRenameAttempts; ++attempt) {
        ::Sleep(1);
        fs::rename(tmp, path, ec);
    }
#endif
    if (ec) {
        const std::string why = ec.message();
        fs::remove(tmp, ec);
        throw FileError("cannot write " + path.string() + ": " + why);
    }
}

void remove_stale_temporaries(const fs::path &folder)
{
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::optional<long> writer = temporary_writer(it->path());
        std::error_code ignored;
        if (writer && *writer != process_id() && !process_runs(*writer) && it->is_regular_file(ignored))
            fs::remove(it->path(), ignored);
    }
}

}  // namespace k5216a_files
