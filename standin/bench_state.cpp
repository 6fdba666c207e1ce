// bench_state.cpp - the state folder and whole-file handling.
#include "bench_state.h"

#include "whole_file.h"

#include <cstdlib>

namespace orvsim {

namespace {

// Finds the bench file in force, reads it into a BenchSpec and turns a BenchSpec back into text.
// File access goes through k5216a_files; where its FileError is caught here, it is rethrown as
// BenchError with the same text. An environment variable that is unset reads as an empty string,
// so unset and empty count alike when the bench is chosen.
std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

fs::path state_folder(const std::string &option)
{
    try {
        return k5216a_files::state_folder(option);
    } catch (const k5216a_files::FileError &e) {
        throw BenchError(e.what());
    }
}

fs::path bench_file(const fs::path &state) { return state / "bench.json"; }

// A file named by K5216A_BENCH is returned without a check that it exists, so a mistyped name
// fails in read_bench_file() instead of falling back to another bench. The exists() call with an
// error code reports a failed lookup as false rather than throwing.
BenchChoice bench_in_force(const std::optional<fs::path> &state)
{
    if (std::string named = env("K5216A_BENCH"); !named.empty())
        return BenchChoice{fs::path(named), true};
    std::error_code ec;
    if (state && fs::exists(bench_file(*state), ec))
        return BenchChoice{bench_file(*state), false};
    return BenchChoice{};
}

std::string BenchChoice::origin() const
{
    if (named)
        return "in force: named by K5216A_BENCH (a state folder's bench.json is not used)";
    return file ? "in force: the state folder's bench file (K5216A_BENCH names none)"
                : "in force: the default bench (the state folder has no bench.json, K5216A_BENCH names none)";
}

BenchSpec read_bench_file(const fs::path &path)
{
    const std::string where = "bench file " + path.string();
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st))
        throw BenchError(where + ": no such file");
    if (fs::is_directory(st))
        throw BenchError(where + ": not a file (a directory)");
    // Stays outside the try below: only parse and field errors get the prefix, as in "bench file
    // b.json: modules[0].inputs[1].hz: must be above 0".
    const std::vector<uint8_t> bytes = read_whole_file(path, kMaxBenchFileBytes);
    try {
        return bench_from_json(parse_bench_json(std::string(bytes.begin(), bytes.end())));
    } catch (const BenchError &e) {
        throw BenchError(where + ": " + e.what());
    }
}

// Indents by two spaces and ends the last line with a newline.
std::string bench_text(const BenchSpec &bench) { return bench_to_json(bench).dump(2) + "\n"; }

std::vector<uint8_t> read_whole_file(const fs::path &path, size_t max_bytes)
{
    try {
        return k5216a_files::read_whole(path, max_bytes);
    } catch (const k5216a_files::FileError &e) {
        throw BenchError(e.what());
    }
}

void replace_file(const fs::path &path, const void *data, size_t size)
{
    try {
        k5216a_files::replace(path, data, size);
    } catch (const k5216a_files::FileError &e) {
        throw BenchError(e.what());
    }
}

void remove_stale_temporaries(const fs::path &state) { k5216a_files::remove_stale_temporaries(state); }

}  // namespace orvsim
