// eeprom_writer.cpp - a plain program on the stand-in's own bench, for the
// test of two programs writing one module's EEPROM at once
// (tests/test_shared_eeprom.cpp):
//
//   eeprom_writer PARITY ROUNDS GO DONE OTHER_DONE
//
// waits until the file GO exists, then writes ROUNDS times the 16 words of
// block 7 of slot 0's EEPROM that are its own (word index 2k + PARITY,
// value PARITY << 15 | round << 5 | k), makes the file DONE, waits for
// OTHER_DONE and prints the 32 words of the block as it reads them then.
#include "orv_k5216A.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

bool wait_for(const char *file)
{
    for (int ms = 0; ms < 60000; ms += 2) {
        if (std::filesystem::exists(file))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::fprintf(stderr, "eeprom_writer: %s never came\n", file);
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 6)
        return 2;
    const int parity = std::atoi(argv[1]), rounds = std::atoi(argv[2]);
    if (!wait_for(argv[3]) || orv_k5216A_Init(0) != ORV_K5216A_OK)
        return 1;
    for (int round = 0; round < rounds; ++round)
        for (int k = 0; k < 16; ++k) {
            const int32_t rc = orv_k5216A_EEP_WriteWord(0, 7, 2 * (2 * k + parity), parity << 15 | round << 5 | k);
            if (rc != ORV_K5216A_OK) {
                std::fprintf(stderr, "eeprom_writer: write %d of round %d: %d\n", k, round, static_cast<int>(rc));
                return 1;
            }
        }
    std::ofstream(argv[4]) << "done\n";
    if (!wait_for(argv[5]))
        return 1;
    for (int j = 0; j < 32; ++j)
        std::printf("%04x%s", static_cast<unsigned>(orv_k5216A_EEP_ReadWord(0, 7, 2 * j)), j < 31 ? " " : "\n");
    return 0;
}
