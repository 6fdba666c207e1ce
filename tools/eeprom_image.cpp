// eeprom_image.cpp - whole EEPROM images and their copies.
#include "eeprom_image.h"

#include "format.h"
#include "progress.h"
#include "results.h"
#include "state_folder.h"

#include "orv_k5216A.h"

#include <algorithm>
#include <ctime>
#include <iostream>

namespace k5216a_tool {

namespace {

// Block 0 fields that tell the kind of module (the library's layout).
constexpr int kLayoutWord = 254 / 2;
constexpr uint16_t kLayoutRepaired = 62;
// The constants count 16-bit words while the layout is given in byte addresses, hence the halving:
// byte 62 is word 31 and byte 70 is word 35.
constexpr int kStoreCheckTarget = 62 / 2, kStoreCheckSource = 70 / 2;
constexpr int kUserRangePairs = 5;   // gain codes 0-4 at bytes 0-19
constexpr uint16_t kGainLow = ORV_K5216A_GAIN_WINDOW_LOW, kGainHigh = ORV_K5216A_GAIN_WINDOW_HIGH;

}  // namespace

uint16_t image_word(const Image &image, int word)
{
    // The low byte comes first: bytes 0x06, 0x20 at 2 * word give 0x2006. The image must reach
    // past byte 2 * word + 1, as nothing is checked here.
    return static_cast<uint16_t>(image[2 * word] | image[2 * word + 1] << 8);
}

std::string where(int word) { return "block " + std::to_string(block_of(word)) + " byte " + std::to_string(address_of(word)); }

uint16_t read_word(int slot, int word)
{
    // The result goes through check at its full width; narrowed to 16 bits first, an error code
    // could pass for a stored word.
    return static_cast<uint16_t>(
        check("orv_k5216A_EEP_ReadWord", orv_k5216A_EEP_ReadWord(slot, block_of(word), address_of(word))));
}

void write_word(int slot, int word, uint16_t value)
{
    check("orv_k5216A_EEP_WriteWord", orv_k5216A_EEP_WriteWord(slot, block_of(word), address_of(word), value));
}

// Makes one library read for each of the 1024 words and stores the low byte first, the order
// image_word expects.
Image read_image(int slot, const char *label)
{
    Image image(kImageBytes);
    Progress progress(label, kImageWords, "words");
    for (int w = 0; w < kImageWords; ++w) {
        const uint16_t v = read_word(slot, w);
        image[2 * w] = static_cast<uint8_t>(v);
        image[2 * w + 1] = static_cast<uint8_t>(v >> 8);
        progress.update(w + 1);
    }
    return image;
}

ImageKind layout_kind(const Image &image)
{
    // The layout word settles the matter alone; the range pairs are compared only when it does not
    // hold 62.
    if (image_word(image, kLayoutWord) == kLayoutRepaired)
        return ImageKind::Voltage;
    // Equal pairs are not enough: the gain they share must also lie in the library's window, so
    // five copies of an implausible word stay Unknown.
    const uint16_t gain = image_word(image, 0), offset = image_word(image, 1);
    if (!gain_plausible(gain))
        return ImageKind::Unknown;
    // Pair 0 is the reference, so the loop compares words 2 to 9 with words 0 and 1.
    for (int g = 1; g < kUserRangePairs; ++g)
        if (image_word(image, 2 * g) != gain || image_word(image, 2 * g + 1) != offset)
            return ImageKind::Unknown;
    return ImageKind::Current;
}

// Gives a word index, not a byte address, and does not check i. Current channel 3 gives 58 + 6 =
// word 64, which is byte 128 = 116 + 4 * 3; current channel 0 gives word 8, the gain of range pair
// 4.
int user_gain_word(bool current, int i)
{
    constexpr int kCurrentChannelGain = 116 / 2;   // channel k, 1-7, at 116 + 4k; channel 0 is range pair 4
    if (current)
        return i == 0 ? user_gain_word(false, kUserRangePairs - 1) : kCurrentChannelGain + 2 * i;
    return 2 * i;
}

int shared_gains(const Image &a, const Image &b)
{
    int shared = 0;
    for (int g = 0; g < kUserRangePairs; ++g)
        shared += image_word(a, user_gain_word(false, g)) == image_word(b, user_gain_word(false, g));
    // Starts at channel 1 because channel 0 is range pair 4, which the loop above has already
    // counted. Offsets are not compared.
    for (int k = 1; k < ORV_K5216A_CURRENT_CHANNELS; ++k)
        shared += image_word(a, user_gain_word(true, k)) == image_word(b, user_gain_word(true, k));
    return shared;
}

bool gain_plausible(uint16_t gain) { return gain >= kGainLow && gain <= kGainHigh; }

ImageKind module_layout_kind(int slot)
{
    // Words that are not loaded read as erased. layout_kind looks only at the layout word and
    // words 0 to 9, so 11 reads do instead of 1024; if it ever looks at another word, that word
    // must be loaded here too.
    Image image(kImageBytes, 0xFF);
    const auto load = [&](int w) {
        const uint16_t v = read_word(slot, w);
        image[2 * w] = static_cast<uint8_t>(v);
        image[2 * w + 1] = static_cast<uint8_t>(v >> 8);
    };
    load(kLayoutWord);
    for (int w = 0; w < 2 * kUserRangePairs; ++w)
        load(w);
    return layout_kind(image);
}

bool init_will_write(int slot)
{
    // The chain stops at the first condition that fails, so a module whose layout word is set
    // costs a single read.
    return read_word(slot, kLayoutWord) == kErasedWord && read_word(slot, kStoreCheckTarget) == 0 &&
           read_word(slot, kStoreCheckSource) != 0;
}

bool all_erased(const Image &image)
{
    return std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0xFF; });
}

// Must run ahead of a command's first write, or the copy would hold changed words. If reading or
// storing throws, taken() stays false and the next call tries again.
void BackupBeforeWrite::before()
{
    if (!taken())
        keep(read_image(module_.slot, "backup "));
}

namespace {

// Stores an image in the state folder's backups/ as NAME-<UTC time>.bin
// (with a number after the time for two copies within one second).
fs::path store_copy(const State &state, const std::string &name, const Image &image)
{
    const std::string stamped = name + "-" + utc_text(std::time(nullptr), "%Y%m%dT%H%M%SZ");
    const fs::path dir = state.dir() / "backups";
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The message says the module is untouched, which holds only while callers make the copy
    // before they write.
    if (ec)
        throw ToolError("cannot keep a copy of the EEPROM in " + dir.string() + ": " + ec.message() +
                        "; nothing was written to the module");
    fs::path path = dir / (stamped + ".bin");
    // The first name has no number, so a second copy in the same second ends in "-2.bin", a third
    // in "-3.bin".
    for (int n = 2; fs::exists(path); ++n)
        path = dir / (stamped + "-" + std::to_string(n) + ".bin");
    try {
        write_file(path, image.data(), image.size());
    } catch (const ToolError &e) {
        throw ToolError(std::string(e.what()) + "; nothing was written to the module");
    }
    return path;
}

}  // namespace

void BackupBeforeWrite::keep(const Image &image)
{
    // The first copy stands: a later image may already contain the command's own writes.
    if (taken())
        return;
    std::string name = "eeprom-slot" + std::to_string(module_.slot) + (module_.current ? "-current" : "-voltage");
    if (module_.serial)
        name += "-serial" + std::to_string(*module_.serial);
    // path_ is set only once the file is stored, and taken() depends on it.
    path_ = store_copy(state_, name, image);
    *say_ << "backup   slot " << module_.slot << "'s EEPROM as it was: " << path_.string() << std::endl;
}

std::vector<fs::path> keep_stored_images(const State &state)
{
    std::vector<fs::path> kept;
    std::error_code ec;
    for (fs::directory_iterator it(state.dir(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::optional<std::string> serial = k5216a_files::eeprom_image_serial(it->path());
        std::error_code kind;
        if (!serial || !it->is_regular_file(kind))
            continue;
        const Image image = read_file(it->path(), kImageBytes);
        kept.push_back(store_copy(state, "eeprom-serial" + *serial, image));
    }
    // Directory iteration has no defined order; sorting gives callers a stable list.
    std::sort(kept.begin(), kept.end());
    return kept;
}

}  // namespace k5216a_tool
