// state.cpp - the state folder and file handling.
#include "state.h"

#include "results.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace k5216a_tool {

namespace {

std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

std::string system_error(const std::string &what, const fs::path &path)
{
    return what + " " + path.string() + ": " + std::strerror(errno);
}

const char kImagePrefix[] = "eeprom-";
const char kImageSuffix[] = ".bin";

}  // namespace

fs::path State::resolve(const std::string &option)
{
    if (!option.empty())
        return option;
    if (std::string dir = env("K5216A_STATE"); !dir.empty())
        return dir;
    // The XDG base directory rules ignore a relative XDG_STATE_HOME.
    if (std::string xdg = env("XDG_STATE_HOME"); !xdg.empty() && fs::path(xdg).is_absolute())
        return fs::path(xdg) / "k5216a";
    if (std::string home = env("HOME"); !home.empty())
        return fs::path(home) / ".local" / "state" / "k5216a";
    throw ToolError("no state folder: HOME is not set; give --state DIR or set K5216A_STATE");
}

State::State(fs::path dir) : dir_(std::move(dir))
{
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec || !fs::is_directory(dir_))
        throw ToolError("cannot use the state folder " + dir_.string() + ": " +
                        (ec ? ec.message() : "not a folder"));
    const fs::path lock = dir_ / ".lock";
    lock_fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock_fd_ < 0)
        throw ToolError(system_error("cannot open", lock));
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
        std::cerr << "k5216a: waiting for another run on " << dir_.string() << "\n";
        if (::flock(lock_fd_, LOCK_EX) != 0) {
            std::string e = system_error("cannot lock", lock);
            ::close(lock_fd_);
            throw ToolError(e);
        }
    }
}

State::~State()
{
    if (lock_fd_ >= 0)
        ::close(lock_fd_);   // releases the lock
}

fs::path State::eeprom_path(uint32_t serial) const
{
    return dir_ / (kImagePrefix + std::to_string(serial) + kImageSuffix);
}

BenchSpec State::load_bench() const
{
    const fs::path path = bench_path();
    if (!fs::exists(path)) {
        BenchSpec bench = default_bench();
        save_bench(bench);
        return bench;
    }
    std::vector<uint8_t> bytes = read_file(path);
    json j = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    const std::string hint = " (fix it, or run `k5216a bench reset`)";
    if (j.is_discarded())
        throw ToolError("bench file " + path.string() + ": not valid JSON" + hint);
    try {
        return bench_from_json(j);
    } catch (const ToolError &e) {
        throw ToolError("bench file " + path.string() + ": " + e.what() + hint);
    }
}

void State::save_bench(const BenchSpec &bench) const
{
    write_file(bench_path(), bench_to_json(bench).dump(2) + "\n");
}

void State::reset() const
{
    std::error_code ec;
    fs::remove(bench_path(), ec);
    for (const fs::directory_entry &e : fs::directory_iterator(dir_)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(kImagePrefix, 0) == 0 && e.path().extension() == kImageSuffix)
            fs::remove(e.path(), ec);
    }
}

std::vector<uint8_t> read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ToolError(system_error("cannot read", path));
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw ToolError(system_error("cannot read", path));
    return bytes;
}

void write_file(const fs::path &path, const void *data, size_t size)
{
    fs::path tmp = path;
    tmp += ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            throw ToolError(system_error("cannot write", path));
        out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
        out.flush();
        if (!out) {
            std::error_code ec;
            fs::remove(tmp, ec);
            throw ToolError(system_error("cannot write", path));
        }
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        const std::string why = ec.message();
        fs::remove(tmp, ec);
        throw ToolError("cannot write " + path.string() + ": " + why);
    }
}

void write_file(const fs::path &path, const std::string &text) { write_file(path, text.data(), text.size()); }

}  // namespace k5216a_tool
