// bench_autobench.cpp - the stand-in host's own bench, measured:
//   1. time from process start to the first reading of a plain program on
//      the automatic bench (this program run again as a child, timed from
//      its spawn to the arrival of its reading), against the sleep floor of
//      Init and the first ReadAI on a voltage module (Init's three FIFO
//      clears and the new selection's one, each 2 x 10 ms: 80 ms);
//   2. the same for the tool, `k5216a read --slot 0 --channel 0 --range 10V`
//      (the k5216a beside this program, timed from its spawn to its reading,
//      and to its exit), against its own floor: the tool's Init and its
//      reading sleep ten 10 ms FIFO waits (100 ms);
//   3. the same for Python, `k5216a.Module(0).read(0, "10V")` (the package
//      of this source tree, on the library beside this program), against
//      its floor: Module's Init, the jumper and firmware reads and the
//      reading sleep twelve 10 ms FIFO waits (120 ms);
//   4. the cost of storing an EEPROM write cycle through to the state
//      folder (whole-file replace) against the write cycle's own duration
//      on the model (from the commit of the page to the end of the
//      library's acknowledge polling), in real time.
// Usage: bench_autobench   (prints Markdown table rows; benchmarks/run.sh)
#include "bench_plug.h"
#include "orv_host.h"
#include "orv_k5216A.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace {

namespace fs = std::filesystem;

int64_t monotonic_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The child: a plain program's first reading.
int child()
{
    float v = 0;
    if (orv_k5216A_Init(0) != ORV_K5216A_OK || orv_k5216A_ReadAI(0, 0, ORV_K5216A_GAIN_5V, &v) != ORV_K5216A_OK)
        return 1;
    std::printf("%f\n", static_cast<double>(v));
    return 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

constexpr int kRuns = 21;

struct Times {
    double reading_ms = -1;   // spawn to the arrival of the line with the reading
    double exit_ms = -1;      // spawn to the exit
};

// One run of `program args...` on the automatic bench of `state`, with the
// environment `env` added: the milliseconds from its spawn to the arrival of
// its output's line `reading_line` (1: the first) and to its exit; -1 when
// it fails.
Times spawned(const char *program, std::vector<std::string> args, const fs::path &state, int reading_line,
              const std::vector<std::pair<std::string, std::string>> &env)
{
    ::setenv("K5216A_STATE", state.c_str(), 1);
    ::unsetenv("K5216A_BENCH");
    for (const auto &[name, value] : env)
        ::setenv(name.c_str(), value.c_str(), 1);
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int64_t t0 = monotonic_ns();
    const int spawned = posix_spawn(&pid, program, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    for (const auto &[name, value] : env)
        ::unsetenv(name.c_str());
    if (spawned != 0) {
        ::close(fds[0]);
        return {};
    }
    int64_t reading = -1;
    int lines = 0;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
        lines += static_cast<int>(std::count(buf, buf + n, '\n'));
        if (reading < 0 && lines >= reading_line)
            reading = monotonic_ns();
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const int64_t t1 = monotonic_ns();
    if (reading < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return {static_cast<double>(reading - t0) / 1e6, static_cast<double>(t1 - t0) / 1e6};
}

// The medians of kRuns runs (-1 when one fails).
Times median_times(const char *program, const std::vector<std::string> &args, const fs::path &state,
                   int reading_line, const std::vector<std::pair<std::string, std::string>> &env = {})
{
    std::vector<double> reading, exit;
    for (int i = 0; i < kRuns; ++i) {
        const Times t = spawned(program, args, state, reading_line, env);
        if (t.reading_ms < 0)
            return {};
        reading.push_back(t.reading_ms);
        exit.push_back(t.exit_ms);
    }
    return {median(reading), median(exit)};
}

// The folder of this program, where the build puts k5216a too.
fs::path own_folder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

struct CycleCost {
    double store_us = 0;   // one merge of a write cycle into the image (lock, read, replace)
    double cycle_us = 0;   // commit to the end of the acknowledge polling
};

// Word writes on a module of the bench; the write-cycle hook times the
// commit and, when asked, stores the image as the automatic bench does.
CycleCost write_cycles(const fs::path &state, bool store)
{
    orvhost::reset();
    orvhost::set_clock(orvhost::ClockMode::RealTime);
    orvsim::BenchSpec bench;
    bench.slots[0] = orvsim::ModuleSpec{};
    orvsim::PluggedBench::Options options;
    options.state = state;
    orvsim::PluggedBench plugged(bench, options);
    fs::create_directories(state);
    const fs::path image = orvsim::eeprom_image_file(state, 1);
    int64_t committed = 0, stored_ns = 0;
    orvsim::EepromStore shared(image);
    plugged.model(0)->eeprom().on_write_cycle([&](orvsim::EepromImage &img, unsigned page_base, uint16_t mask) {
        const int64_t t = monotonic_ns();
        if (store)
            shared.store_cycle(img, page_base, mask);
        committed = monotonic_ns();
        stored_ns += committed - t;
        return true;
    });
    orv_k5216A_Init(0);
    constexpr int kWords = 200;
    double cycle_ns = 0;
    for (int i = 0; i < kWords; ++i) {
        orv_k5216A_EEP_WriteWord(0, 7, (2 * i) & 0xFF, i);   // the last cycle's polls end the call
        cycle_ns += static_cast<double>(monotonic_ns() - committed);
    }
    CycleCost c;
    c.store_us = static_cast<double>(stored_ns) / (2.0 * kWords) / 1e3;
    c.cycle_us = cycle_ns / kWords / 1e3;
    return c;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return child();
    char tmpl[] = "/tmp/k5216a-autobench-XXXXXX";
    if (!::mkdtemp(tmpl))
        return 1;
    const fs::path dir = tmpl;
    const Times first = median_times("/proc/self/exe", {"bench_autobench", "--child"}, dir / "state", 1);
    constexpr double kFloorMs = 80.0;   // Init's three FIFO clears and the first selection's, 20 ms each
    const std::string tool = (own_folder() / "k5216a").string();
    // Its reading is the second line, after the one that names it.
    const Times by_tool =
        median_times(tool.c_str(), {"k5216a", "read", "--slot", "0", "--channel", "0", "--range", "10V"}, dir / "tool", 2);
    constexpr double kToolFloorMs = 100.0;   // ten 10 ms FIFO waits
    const Times by_python = median_times(
        "/usr/bin/python3", {"python3", "-c", "import k5216a; print(k5216a.Module(0).read(0, '10V'))"}, dir / "python",
        1, {{"PYTHONPATH", K5216A_SOURCE_DIR "/python"}, {"K5216A_LIBRARY", (own_folder() / "liborv_k5216A.so").string()}});
    constexpr double kPythonFloorMs = 120.0;   // twelve 10 ms FIFO waits
    const CycleCost plain = write_cycles(dir / "plain", false);
    const CycleCost through = write_cycles(dir / "through", true);
    std::error_code ec;
    fs::remove_all(dir, ec);
    std::printf("| a plain C program (Init + ReadAI), spawn to its reading | %.1f ms | sleep floor %.0f ms | %.2f |\n",
                first.reading_ms, kFloorMs, first.reading_ms / kFloorMs);
    if (by_tool.reading_ms < 0)
        std::printf("| `k5216a read --slot 0 --channel 0 --range 10V` | (no %s) | | |\n", tool.c_str());
    else
        std::printf("| `k5216a read --slot 0 --channel 0 --range 10V`, spawn to its reading (to its exit: %.1f ms) | "
                    "%.1f ms | sleep floor %.0f ms | %.2f |\n",
                    by_tool.exit_ms, by_tool.reading_ms, kToolFloorMs, by_tool.reading_ms / kToolFloorMs);
    if (by_python.reading_ms < 0)
        std::printf("| Python `k5216a.Module(0).read(0, \"10V\")` | (did not run: /usr/bin/python3) | | |\n");
    else
        std::printf("| Python `k5216a.Module(0).read(0, \"10V\")`, spawn to its reading (to its exit: %.1f ms) | "
                    "%.1f ms | sleep floor %.0f ms | %.2f |\n",
                    by_python.exit_ms, by_python.reading_ms, kPythonFloorMs, by_python.reading_ms / kPythonFloorMs);
    std::printf("| EEPROM write cycle stored through (2048-byte replace) | %.1f us | the cycle on the model %.1f us "
                "(%.1f us with the store) | %.2f |\n",
                through.store_us, plain.cycle_us, through.cycle_us, through.store_us / plain.cycle_us);
    return 0;
}
