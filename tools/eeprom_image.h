// eeprom_image.h - a module's whole EEPROM (a 24C16: eight blocks of 256
// bytes) as the tool moves it through the library's word operations, what
// its layout tells of the module it comes from, and the copy the tool keeps
// before it overwrites anything on a module.
#ifndef K5216A_TOOL_EEPROM_IMAGE_H
#define K5216A_TOOL_EEPROM_IMAGE_H

#include "state.h"

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace k5216a_tool {

constexpr int kEepromBlocks = 8;
constexpr int kEepromBlockBytes = 256;
constexpr size_t kImageBytes = kEepromBlocks * kEepromBlockBytes;
constexpr int kImageWords = static_cast<int>(kImageBytes / 2);
constexpr uint16_t kErasedWord = 0xFFFF;

using Image = std::vector<uint8_t>;

// Word w of the image (0 to 1023): its block and byte address there.
inline int block_of(int word) { return word * 2 / kEepromBlockBytes; }
inline int address_of(int word) { return word * 2 % kEepromBlockBytes; }
uint16_t image_word(const Image &image, int word);
// "block 1 byte 36"
std::string where(int word);

uint16_t read_word(int slot, int word);
void write_word(int slot, int word, uint16_t value);
// The whole EEPROM word by word, with a progress bar labelled `label`.
Image read_image(int slot, const char *label);

// The kind of module an image's layout shows, where it shows one: the
// layout word that only a voltage module's Init writes (62), or the five
// user range pairs all holding one valid pair, as storing current channel 0
// leaves them.
enum class ImageKind { Unknown, Voltage, Current };
ImageKind layout_kind(const Image &image);
// How many of the gain words of one image (the five range pairs and the
// seven current channel pairs) equal those of another: an image of the same
// module shares most; one of another module (whose factory coefficients
// come from its own serial number) few.
int shared_gains(const Image &a, const Image &b);
// The image word of a user gain word: range gain code i on a voltage module,
// channel i (0-7) on a current one (channel 0 shares range pair 4).
int user_gain_word(bool current, int i);
// Whether the library takes a gain word from the EEPROM as it is; it
// replaces one outside its window by the range's nominal gain.
bool gain_plausible(uint16_t gain);
// The same read from the module: only the words the layout shows it by.
ImageKind module_layout_kind(int slot);
bool all_erased(const Image &image);
// Whether orv_k5216A_Init will write this EEPROM: the store check of a
// voltage module whose layout word is erased copies the word at byte 70 to
// byte 62 when that one is 0, and sets the layout word.
bool init_will_write(int slot);

// The module an EEPROM belongs to, for the names of its copies.
struct ModuleIdentity {
    int slot = 0;
    bool current = false;
    std::optional<uint32_t> serial;   // where the host tells it
};

// Stores the module's whole image in the state folder (backups/) the first
// time before() is called, and says so on standard output; every EEPROM
// write of a command comes after before(). The file name holds the slot, the
// kind, the serial where known and the time, e.g.
// backups/eeprom-slot0-voltage-serial1001-20261224T001502Z.bin.
class BackupBeforeWrite {
public:
    // The copy is named on `say`: standard output, or standard error for a
    // command whose output is data.
    BackupBeforeWrite(const State &state, ModuleIdentity module, std::ostream &say = std::cout)
        : state_(state), module_(std::move(module)), say_(&say)
    {
    }
    void before();
    // The same with the image the command has just read from the module.
    void keep(const Image &image);
    const fs::path &path() const { return path_; }
    bool taken() const { return !path_.empty(); }

private:
    const State &state_;
    ModuleIdentity module_;
    std::ostream *say_;
    fs::path path_;
};

// Copies every module's EEPROM image that the state folder stores
// (eeprom-<serial>.bin) to backups/eeprom-serial<serial>-<UTC time>.bin,
// before `bench reset` takes them away; the copies' paths.
std::vector<fs::path> keep_stored_images(const State &state);

}  // namespace k5216a_tool

#endif
