// test_lock_file.cpp - the lock file under the EEPROM images' shared lock and
// the tool's state-folder locks: one holder at a time, the text readable
// while it is held, written over and cut to its length, and left as it is
// by a file opened for reading.
#include "lock_file.h"
#include "whole_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using k5216a_files::LockFile;

std::string text_of(const fs::path &path)
{
    const std::vector<uint8_t> bytes = k5216a_files::read_whole(path, 4096);
    return std::string(bytes.begin(), bytes.end());
}

class LockFileAt : public ::testing::TestWithParam<uint64_t> {
protected:
    void SetUp() override
    {
        for (unsigned n = 0;; ++n) {
            dir_ = fs::temp_directory_path() /
                   ("k5216a-lock-" + std::to_string(std::random_device{}()) + "-" + std::to_string(n));
            if (fs::create_directory(dir_))
                break;
        }
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

// The locked byte of the shared lock (past its 8-byte count) and of the
// tool's locks (past any holder's text).
TEST_P(LockFileAt, OneHolderAtATimeAndTheTextStaysReadable)
{
    const uint64_t at = GetParam();
    const fs::path path = dir_ / "x.lock";
    LockFile reader;
    EXPECT_FALSE(reader.open(path, LockFile::Access::read, LockFile::Removal::allowed)) << "a reader makes no file";
    EXPECT_FALSE(fs::exists(path));

    LockFile first, second;
    ASSERT_TRUE(first.open(path, LockFile::Access::read_write, LockFile::Removal::allowed))
        << k5216a_files::system_error();
    ASSERT_TRUE(second.open(path, LockFile::Access::read_write_if_allowed, LockFile::Removal::refused))
        << k5216a_files::system_error();
    ASSERT_TRUE(second.is_open());
    ASSERT_EQ(first.try_lock(at), LockFile::Locked::yes);
    EXPECT_EQ(second.try_lock(at), LockFile::Locked::busy);

    const std::string longer = "k5216a monitor --slot 0 (pid 4711)", shorter = "k5216a info (pid 12)";
    ASSERT_TRUE(first.write_over(longer.data(), longer.size())) << k5216a_files::system_error();
    ASSERT_TRUE(first.write_over(shorter.data(), shorter.size())) << k5216a_files::system_error();
    EXPECT_EQ(text_of(path), shorter) << "written over, then cut to its length";

    ASSERT_TRUE(reader.open(path, LockFile::Access::read, LockFile::Removal::allowed))
        << k5216a_files::system_error();
    char start[64] = {};
    size_t got = 0;
    ASSERT_TRUE(reader.read_start(start, sizeof start, got)) << "read while the lock is held";
    EXPECT_EQ(std::string(start, got), shorter);
    EXPECT_FALSE(reader.write_over("x", 1)) << "a file opened for reading is not written";
    EXPECT_EQ(text_of(path), shorter);

    first.unlock(at);
    EXPECT_EQ(second.try_lock(at), LockFile::Locked::yes) << "free after an unlock";
    second.close();
    EXPECT_EQ(first.try_lock(at), LockFile::Locked::yes) << "free after the holder's close";
}

INSTANTIATE_TEST_SUITE_P(Offsets, LockFileAt, ::testing::Values(uint64_t{8}, uint64_t{1} << 32));

}  // namespace
