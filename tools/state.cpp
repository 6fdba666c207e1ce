// state.cpp - the state folder and file handling.
#include "state.h"

#include "results.h"
#include "lock_file.h"
#include "state_folder.h"
#include "whole_file.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

namespace k5216a_tool {

fs::path State::resolve(const std::string &option)
{
    try {
        return k5216a_files::state_folder(option);
    } catch (const k5216a_files::FileError &e) {
        throw ToolError(e.what());
    }
}

// ---- the folder's locks -----------------------------------------------------------------

// One lock file, held from a successful take() until destroyed (closing
// it releases the lock).
class State::Lock {
public:
    // Opens the file; a read-only folder gives a read-only file to lock, or
    // none at all where the file was never made there (then nobody can
    // hold it).
    explicit Lock(fs::path path) : path_(std::move(path))
    {
        using k5216a_files::LockFile;
        if (!file_.open(path_, LockFile::Access::read_write_if_allowed, LockFile::Removal::refused))
            throw ToolError("cannot open " + path_.string() + ": " + k5216a_files::system_error());
    }

    // The lock if free now; once taken, the file names its holder (a
    // read-only file keeps the last one's text).
    bool take(const std::string &holder)
    {
        if (!file_.is_open())
            return true;
        if (file_.try_lock(kLockedByte) != k5216a_files::LockFile::Locked::yes)
            return false;
        file_.write_over(holder.data(), holder.size());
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
    // Windows: the byte locked, far past the text (who holds it), which
    // stays readable.
    static constexpr uint64_t kLockedByte = uint64_t{1} << 32;

    fs::path path_;
    k5216a_files::LockFile file_;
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
