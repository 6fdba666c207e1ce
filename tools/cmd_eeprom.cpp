// cmd_eeprom.cpp - k5216a eeprom dump | backup FILE | restore FILE: the
// module's serial EEPROM through the library's word operations.
#include "cli.h"
#include "commands.h"
#include "eeprom_image.h"
#include "format.h"
#include "interrupt.h"
#include "progress.h"
#include "results.h"
#include "state.h"

#include "orv_k5216A.h"

#include <cstdio>
#include <iostream>

namespace k5216a_tool {

namespace {

// What `eeprom restore` reads of its file at most: more than an image, so
// that a file of the wrong size is named by its size, and little enough
// that a device or a huge file never fills the memory.
constexpr size_t kRestoreReadBytes = 64 * 1024;

struct EepromOptions {
    int slot = 0;
    std::string file;
    bool verify = false;
    bool force = false;
};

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
    const Image image = read_image(o.slot, "backup ");
    write_file(o.file, image.data(), image.size());
    std::cout << "slot " << o.slot << ": " << kImageBytes << " bytes (8 blocks) saved to " << o.file << "\n";
    return 0;
}

// What makes an image wrong for this module; "" when it fits. --force
// writes it all the same.
std::string unfit(const Image &image, bool current)
{
    if (all_erased(image))
        return "every byte of it is erased (0xFF): restoring it would wipe the module's calibration";
    const ImageKind kind = layout_kind(image);
    if (kind == ImageKind::Current && !current)
        return "its layout is a current module's (the five range pairs hold current channel 0's), and the "
               "slot holds a voltage module";
    if (kind == ImageKind::Voltage && current)
        return "its layout is a voltage module's (the layout word 62 that only a voltage module's Init "
               "writes), and the slot holds a current module";
    return {};
}

int run_restore(Context &ctx, const EepromOptions &o)
{
    install_interrupt_handler();
    const ModuleIdentity module = ctx.open_eeprom(o.slot);
    const Image image = read_file(o.file, kRestoreReadBytes);
    if (image.size() != kImageBytes)
        throw ToolError(o.file + ": " + std::to_string(image.size()) + " bytes, not a " +
                        std::to_string(kImageBytes) + "-byte EEPROM image");
    if (const std::string why = unfit(image, module.current); !why.empty()) {
        if (!o.force)
            throw ToolError(o.file + " does not fit slot " + std::to_string(o.slot) + ": " + why +
                            "; nothing was written (--force writes it all the same)");
        std::cout << "warning  " << o.file << ": " << why << "; written all the same (--force)\n";
    }
    // Words that already hold the image's value are not written: a real
    // EEPROM's write cycles are slow, and its cells wear. What the module
    // holds is read first, and kept before the first word changes.
    const Image before = read_image(o.slot, "read   ");
    // An image without a layout mark does not tell the kind of its module;
    // one that shares few coefficients with this module's comes from
    // another, perhaps of the other kind, whose words lie in other fields.
    constexpr int kOwnImageGains = 6;   // of the 12 gain words
    if (!o.force && layout_kind(image) == ImageKind::Unknown && shared_gains(image, before) < kOwnImageGains) {
        std::cout << "warning  " << o.file << " has no layout mark and shares " << shared_gains(image, before)
                  << " of 12 gain words with slot " << o.slot << "'s EEPROM: it is another module's image; if that "
                  << "was not a " << (module.current ? "current" : "voltage")
                  << " module, its coefficients land in other fields\n";
        const std::optional<std::string> yes = read_answer("restore it onto slot " + std::to_string(o.slot) + "? [y/N] ");
        if (interrupted()) {
            std::cout << "slot " << o.slot << ": restore INTERRUPTED: nothing was written\n";
            return kExitInterrupted;
        }
        if (!yes || (*yes != "y" && *yes != "Y" && *yes != "yes"))
            throw ToolError(o.file + ": not restored onto slot " + std::to_string(o.slot) +
                            ", nothing was written (--force restores without asking)");
    }
    BackupBeforeWrite backup(ctx.state(), module);
    int written = 0, done = 0;
    // A restore that stops part way says where, what it wrote and where the
    // module's image from before is.
    const auto stopped = [&](const char *how) {
        std::cout << "slot " << o.slot << ": restore from " << o.file << " " << how << " " << where(done) << ": "
                  << written << " words written, the module holds a mix of its old contents and the image";
        if (backup.taken())
            std::cout << "; its image from before is " << backup.path().string();
        std::cout << "\n";
    };
    try {
        Progress progress("restore", kImageWords, "words");
        for (; done < kImageWords && !interrupted(); ++done) {
            const uint16_t want = image_word(image, done);
            if (image_word(before, done) != want) {
                backup.keep(before);
                write_word(o.slot, done, want);
                ++written;
            }
            progress.update(done + 1);
        }
    } catch (const LibraryError &) {   // the EEPROM did not take a word
        stopped("FAILED at");
        throw;
    }
    if (done < kImageWords) {
        stopped("INTERRUPTED before");
        return kExitInterrupted;
    }
    std::cout << "slot " << o.slot << ": restored from " << o.file << ", " << written << " of " << kImageWords
              << " words written (the others held the image's value already)\n";
    if (!o.verify)
        return 0;
    const Image back = read_image(o.slot, "verify ");
    int wrong = 0, first = -1;
    for (int w = 0; w < kImageWords; ++w) {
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

    CLI::App *restore = cmd->add_subcommand(
        "restore", "Write a 2048-byte image back, word by word, after keeping a copy of the module's own in the state "
                   "folder");
    restore->add_option("file", o->file, "image file to read")
        ->required()->check(existing_file())->type_name("FILE");
    add_slot_option(restore, o->slot);
    restore->add_flag("--verify", o->verify, "read the EEPROM back and compare it with the file");
    restore->add_flag("--force", o->force,
                      "write an image that is all erased or whose layout is the other kind of module's");
    restore->callback([&chosen, o] { chosen = [o](Context &ctx) { return run_restore(ctx, *o); }; });
}

}  // namespace k5216a_tool
