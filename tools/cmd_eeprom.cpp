// cmd_eeprom.cpp - k5216a eeprom dump | backup FILE | restore FILE: the
// module's serial EEPROM through the library's word operations.
#include "cli.h"
#include "commands.h"
#include "format.h"
#include "progress.h"
#include "results.h"
#include "state.h"

#include "orv_k5216A.h"

#include <cstdio>
#include <iostream>

namespace k5216a_tool {

namespace {

// The whole 24C16: eight blocks of 256 bytes, moved as 16-bit words.
constexpr int kBlocks = 8;
constexpr int kBlockBytes = 256;
constexpr size_t kImageBytes = kBlocks * kBlockBytes;
constexpr int kWords = static_cast<int>(kImageBytes / 2);

struct EepromOptions {
    int slot = 0;
    std::string file;
    bool verify = false;
};

int block_of(int word) { return word * 2 / kBlockBytes; }
int address_of(int word) { return word * 2 % kBlockBytes; }

uint16_t read_word(int slot, int word)
{
    return static_cast<uint16_t>(
        check("orv_k5216A_EEP_ReadWord", orv_k5216A_EEP_ReadWord(slot, block_of(word), address_of(word))));
}

uint16_t image_word(const std::vector<uint8_t> &image, int word)
{
    return static_cast<uint16_t>(image[2 * word] | image[2 * word + 1] << 8);
}

std::string where(int word) { return "block " + std::to_string(block_of(word)) + " byte " + std::to_string(address_of(word)); }

std::vector<uint8_t> read_image(int slot, const char *label)
{
    std::vector<uint8_t> image(kImageBytes);
    Progress progress(label, kWords, "words");
    for (int w = 0; w < kWords; ++w) {
        const uint16_t v = read_word(slot, w);
        image[2 * w] = static_cast<uint8_t>(v);
        image[2 * w + 1] = static_cast<uint8_t>(v >> 8);
        progress.update(w + 1);
    }
    return image;
}

int run_dump(Context &ctx, const EepromOptions &o)
{
    ctx.open_eeprom(o.slot);
    std::cout << "# slot " << o.slot << ", EEPROM block 0 by orv_k5216A_DumpEEP: [byte address][word], "
                 "erased words left out\n";
    std::cout.flush();
    check("orv_k5216A_DumpEEP", orv_k5216A_DumpEEP(o.slot));
    std::fflush(stdout);
    return 0;
}

int run_backup(Context &ctx, const EepromOptions &o)
{
    ctx.open_eeprom(o.slot);
    const std::vector<uint8_t> image = read_image(o.slot, "backup ");
    write_file(o.file, image.data(), image.size());
    std::cout << "slot " << o.slot << ": " << kImageBytes << " bytes (8 blocks) saved to " << o.file << "\n";
    return 0;
}

int run_restore(Context &ctx, const EepromOptions &o)
{
    ctx.open_eeprom(o.slot);
    const std::vector<uint8_t> image = read_file(o.file);
    if (image.size() != kImageBytes)
        throw ToolError(o.file + ": " + std::to_string(image.size()) + " bytes, not a " +
                        std::to_string(kImageBytes) + "-byte EEPROM image");
    // Words that already hold the image's value are not written: a real
    // EEPROM's write cycles are slow, and its cells wear.
    int written = 0;
    {
        Progress progress("restore", kWords, "words");
        for (int w = 0; w < kWords; ++w) {
            const uint16_t want = image_word(image, w);
            if (read_word(o.slot, w) != want) {
                check("orv_k5216A_EEP_WriteWord",
                      orv_k5216A_EEP_WriteWord(o.slot, block_of(w), address_of(w), want));
                ++written;
            }
            progress.update(w + 1);
        }
    }
    std::cout << "slot " << o.slot << ": restored from " << o.file << ", " << written << " of " << kWords
              << " words written (the others held the image's value already)\n";
    if (!o.verify)
        return 0;
    const std::vector<uint8_t> back = read_image(o.slot, "verify ");
    int wrong = 0, first = -1;
    for (int w = 0; w < kWords; ++w) {
        if (image_word(back, w) == image_word(image, w))
            continue;
        if (wrong++ == 0)
            first = w;
    }
    if (wrong == 0) {
        std::cout << "verified: the EEPROM holds the image\n";
        return 0;
    }
    std::cout << "verify FAILED: " << wrong << " words differ, the first at " << where(first) << " ("
              << hex(image_word(back, first), 4) << ", the image holds " << hex(image_word(image, first), 4) << ")\n";
    return 1;
}

}  // namespace

void add_eeprom_command(CLI::App &app, Command &chosen)
{
    CLI::App *cmd = app.add_subcommand("eeprom", "The module's calibration EEPROM: dump, backup and restore");
    cmd->require_subcommand(1, 1);

    auto o = std::make_shared<EepromOptions>();
    CLI::App *dump = cmd->add_subcommand("dump", "Print the words of block 0 (orv_k5216A_DumpEEP)");
    add_slot_option(dump, o->slot);
    dump->callback([&chosen, o] { chosen = [o](Context &ctx) { return run_dump(ctx, *o); }; });

    CLI::App *backup = cmd->add_subcommand("backup", "Save all 8 blocks (2048 bytes) to a file");
    backup->add_option("file", o->file, "image file to write")->required()->type_name("FILE");
    add_slot_option(backup, o->slot);
    backup->callback([&chosen, o] { chosen = [o](Context &ctx) { return run_backup(ctx, *o); }; });

    CLI::App *restore = cmd->add_subcommand("restore", "Write a 2048-byte image back, word by word");
    restore->add_option("file", o->file, "image file to read")->required()->check(CLI::ExistingFile)->type_name("FILE");
    add_slot_option(restore, o->slot);
    restore->add_flag("--verify", o->verify, "read the EEPROM back and compare it with the file");
    restore->callback([&chosen, o] { chosen = [o](Context &ctx) { return run_restore(ctx, *o); }; });
}

}  // namespace k5216a_tool
