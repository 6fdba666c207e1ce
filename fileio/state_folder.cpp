// state_folder.cpp - the state folder's rule.
#include "state_folder.h"

#include "whole_file.h"

#include <cstdlib>

namespace k5216a_files {

namespace {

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

}  // namespace k5216a_files
