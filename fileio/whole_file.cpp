// whole_file.cpp - whole-file reads and replacements.
#include "whole_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#if defined(_WIN32)
#  include <process.h>
#else
#  include <unistd.h>
#endif

namespace k5216a_files {

namespace {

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

}  // namespace

fs::path temporary_beside(const fs::path &path)
{
    static std::atomic<unsigned> writes{0};
    fs::path tmp = path;
    tmp += ".tmp" + std::to_string(process_id()) + "-" + std::to_string(writes.fetch_add(1));
    return tmp;
}

std::vector<uint8_t> read_whole(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw failure("cannot read", path);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw failure("cannot read", path);
    return bytes;
}

void replace(const fs::path &path, const void *data, size_t size)
{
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
    if (ec) {
        const std::string why = ec.message();
        fs::remove(tmp, ec);
        throw FileError("cannot write " + path.string() + ": " + why);
    }
}

}  // namespace k5216a_files
