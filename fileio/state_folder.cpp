// state_folder.cpp - the state folder's rule and the names of its images.
#include "state_folder.h"

#include "whole_file.h"

#include <cstdlib>

namespace k5216a_files {

namespace {

// Arrays rather than pointers, because eeprom_image_serial takes their lengths with sizeof, less
// the terminating NUL: 7 and 4.
const char kImagePrefix[] = "eeprom-";
const char kImageSuffix[] = ".bin";

// An unset variable and an empty one both come back empty, so named_folder passes on to its next
// choice for either.
std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

// The folder as named: the option, the environment, the system's default.
fs::path named_folder(const std::string &option)
{
    if (!option.empty())
        return option;
    // Taken as it stands, relative or not, unlike XDG_STATE_HOME below.
    if (std::string dir = env("K5216A_STATE"); !dir.empty())
        return dir;
#if defined(_WIN32)
    if (std::string local = env("LOCALAPPDATA"); !local.empty())
        return fs::path(local) / "k5216a";
    throw FileError("no state folder: LOCALAPPDATA is not set; give --state DIR or set K5216A_STATE");
#else
    // The XDG base directory rules ignore a relative XDG_STATE_HOME.
    if (std::string xdg = env("XDG_STATE_HOME"); !xdg.empty() && fs::path(xdg).is_absolute())
        return fs::path(xdg) / "k5216a";
    if (std::string home = env("HOME"); !home.empty())
        return fs::path(home) / ".local" / "state" / "k5216a";
    throw FileError("no state folder: HOME is not set; give --state DIR or set K5216A_STATE");
#endif
}

}  // namespace

fs::path state_folder(const std::string &option) { return named_folder(option).make_preferred(); }

fs::path eeprom_image_file(const fs::path &state, uint32_t serial)
{
    return state / (kImagePrefix + std::to_string(serial) + kImageSuffix);
}

std::optional<std::string> eeprom_image_serial(const fs::path &path)
{
    const std::string name = path.filename().string();
    const size_t prefix = sizeof kImagePrefix - 1, suffix = sizeof kImageSuffix - 1;
    // The length test comes first, so that the subtractions below cannot wrap, and it demands at
    // least one character between prefix and suffix: "eeprom-.bin" has 11 = 7 + 4 and is refused.
    // "eeprom-1001.bin" has 15, which leaves the 4 characters from position 7, "1001".
    if (name.size() <= prefix + suffix || name.rfind(kImagePrefix, 0) != 0 ||
        name.compare(name.size() - suffix, suffix, kImageSuffix) != 0)
        return std::nullopt;
    std::string serial = name.substr(prefix, name.size() - prefix - suffix);
    // Digits only, so a name such as "eeprom-1001-old.bin" is not taken for an image.
    if (serial.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return serial;
}

}  // namespace k5216a_files
