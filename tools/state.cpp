// state.cpp - the state folder and file handling.
#include "state.h"

#include "bench_state.h"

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

std::string system_error(const std::string &what, const fs::path &path)
{
    return what + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

fs::path State::resolve(const std::string &option)
{
    try {
        return orvsim::state_folder(option);
    } catch (const orvsim::BenchError &e) {
        throw ToolError(e.what());
    }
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

fs::path State::bench_path() const { return orvsim::bench_file(dir_); }

fs::path State::eeprom_path(uint32_t serial) const { return orvsim::eeprom_image_file(dir_, serial); }

BenchSpec State::load_bench() const
{
    const fs::path path = bench_path();
    if (!fs::exists(path)) {
        BenchSpec bench = default_bench();
        save_bench(bench);
        return bench;
    }
    try {
        return orvsim::read_bench_file(path);
    } catch (const orvsim::BenchError &e) {
        throw ToolError(std::string(e.what()) + " (fix it, or run `k5216a bench reset`)");
    }
}

void State::save_bench(const BenchSpec &bench) const { write_file(bench_path(), orvsim::bench_text(bench)); }

void State::reset() const
{
    std::error_code ec;
    fs::remove(bench_path(), ec);
    for (const fs::directory_entry &e : fs::directory_iterator(dir_)) {
        if (orvsim::is_eeprom_image_file(e.path()))
            fs::remove(e.path(), ec);
    }
}

std::vector<uint8_t> read_file(const fs::path &path)
{
    try {
        return orvsim::read_whole_file(path);
    } catch (const orvsim::BenchError &e) {
        throw ToolError(e.what());
    }
}

void write_file(const fs::path &path, const void *data, size_t size)
{
    try {
        orvsim::replace_file(path, data, size);
    } catch (const orvsim::BenchError &e) {
        throw ToolError(e.what());
    }
}

void write_file(const fs::path &path, const std::string &text) { write_file(path, text.data(), text.size()); }

}  // namespace k5216a_tool
