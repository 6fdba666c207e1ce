// test_shared_eeprom.cpp - two plain programs on one state folder write one
// module's EEPROM at once, word by word interleaved: the module is one
// device, so every write cycle of both is kept (in the image on disk and in
// what each program reads afterwards), as two programs sharing one real
// module would find it.
#define K5216A_TOOL K5216A_EEPROM_WRITER   // the runner runs the writer
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using k5216a_tool_test::ToolRunner;
namespace fs = std::filesystem;

constexpr int kRounds = 12;

// The block as both writers leave it: word 2k + p holds p << 15 | last round << 5 | k.
std::string expected_block()
{
    std::string line;
    for (int j = 0; j < 32; ++j) {
        char word[8];
        std::snprintf(word, sizeof word, "%04x", static_cast<unsigned>((j % 2) << 15 | (kRounds - 1) << 5 | j / 2));
        line += word;
        line += j < 31 ? " " : "";
    }
    return line;
}

TEST(SharedEeprom, TwoProgramsWritingInterleavedWordsKeepEveryWrite)
{
    ToolRunner first, second;
    const fs::path state = first.state();
    second.set_env("K5216A_STATE", state.string());
    first.set_env("K5216A_BENCH", "");
    second.set_env("K5216A_BENCH", "");
    const fs::path go = first.file("go"), done[2] = {first.file("done0"), first.file("done1")};
    const auto args = [&](int parity) {
        return std::vector<std::string>{std::to_string(parity), std::to_string(kRounds), go.string(),
                                        done[parity].string(), done[1 - parity].string()};
    };
    const auto p0 = first.start(args(0));
    const auto p1 = second.start(args(1));
    std::ofstream(go) << "go\n";
    const auto r0 = first.finish(p0), r1 = second.finish(p1);
    ASSERT_EQ(r0.exit_code, 0) << r0.err;
    ASSERT_EQ(r1.exit_code, 0) << r1.err;

    const std::string block = expected_block();
    EXPECT_EQ(r0.out_lines(), std::vector<std::string>{block}) << "the first program sees the second's writes";
    EXPECT_EQ(r1.out_lines(), std::vector<std::string>{block}) << "the second program sees the first's writes";
    std::ifstream in(state / "eeprom-1001.bin", std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(image.size(), 2048u);
    std::string stored;
    for (int j = 0; j < 32; ++j) {
        char word[8];
        std::snprintf(word, sizeof word, "%04x", image[7 * 256 + 2 * j] | image[7 * 256 + 2 * j + 1] << 8);
        stored += word;
        stored += j < 31 ? " " : "";
    }
    EXPECT_EQ(stored, block);
    for (const fs::directory_entry &e : fs::directory_iterator(state))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

}  // namespace
