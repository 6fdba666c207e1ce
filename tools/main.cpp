// main.cpp - k5216a: the k5216A driver library on a simulated bench.
//
// Exit codes: 0 done; 1 the command failed (a library error, a file, a bad
// bench file, a scan that lost samples); 2 a wrong argument.
#include "cli.h"
#include "commands.h"
#include "console_text.h"
#include "results.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

using namespace k5216a_tool;

#ifdef _WIN32
constexpr char kDefaultStateHelp[] = "(default: %K5216A_STATE%, else %LOCALAPPDATA%\\k5216a)";
#else
constexpr char kDefaultStateHelp[] = "(default: $K5216A_STATE, else $XDG_STATE_HOME/k5216a, else ~/.local/state/k5216a)";
#endif

// This run as the locks it holds name it: "k5216a monitor --slot 0 (pid 4711)".
std::string this_run(int argc, char **argv)
{
    std::string text = "k5216a";
    for (int i = 1; i < argc; ++i)
        text += std::string(" ") + argv[i];
#ifdef _WIN32
    const unsigned long pid = ::GetCurrentProcessId();
#else
    const long pid = static_cast<long>(::getpid());
#endif
    return text + " (pid " + std::to_string(pid) + ")";
}

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// "k5216a scan" for the deepest subcommand that was named.
// The command that was parsed deepest: the app itself, "trace", "trace show".
const CLI::App *deepest_command(const CLI::App &app)
{
    const CLI::App *at = &app;
    for (;;) {
        const CLI::App *next = nullptr;
        for (const CLI::App *s : at->get_subcommands([](const CLI::App *) { return true; }))
            if (s->parsed())
                next = s;
        if (!next)
            return at;
        at = next;
    }
}

std::string command_path(const CLI::App &app)
{
    std::string path;
    for (const CLI::App *at = deepest_command(app); at; at = at->get_parent())
        path = path.empty() ? at->get_name() : at->get_name() + " " + path;
    return path;
}

// A word where a command has its own commands and none of them is that
// word ("k5216a trace replay"): the word, else "".
std::string unknown_command_word(const CLI::App &app)
{
    const CLI::App *at = deepest_command(app);
    if (at->get_subcommands([](const CLI::App *) { return true; }).empty())
        return "";
    for (const CLI::App *a = at; a; a = a->get_parent())
        for (const std::string &word : a->remaining())
            if (!word.empty() && word[0] != '-')
                return word;
    return "";
}

// One line: what was wrong and where to look.
std::string one_line(std::string text)
{
    for (char &c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

int usage_error(const CLI::App &app, const std::string &what)
{
    const std::string path = command_path(app);
    std::cerr << path << ": " << one_line(what) << " (see " << path << " --help)\n";
    return kExitUsage;
}

void report(const std::exception &e)
{
    std::cout.flush();
    std::cerr << "k5216a: " << one_line(e.what()) << "\n";
}

// The library's FIFO waits are sleeps of 10 ms, a dozen of them in a
// command's start: each ends when asked, not up to the system's default
// timer slack (50 us) later.
void exact_sleeps()
{
#ifdef __linux__
    ::prctl(PR_SET_TIMERSLACK, 1UL);
#endif
}

// The commands, in the order the help lists them.
struct CommandEntry {
    const char *name;
    void (*add)(CLI::App &, Command &);
};
constexpr CommandEntry kCommands[] = {
    {"demo", add_demo_command},       {"info", add_info_command},       {"read", add_read_command},
    {"scan", add_scan_command},       {"monitor", add_monitor_command}, {"eeprom", add_eeprom_command},
    {"calibrate", add_calibrate_command}, {"bench", add_bench_command},   {"trace", add_trace_command},
};
// The command the words name, when only the app's own options (with their
// values) come before it; null otherwise (help, a word that names no
// command, an option the parser is to report), and then every command is
// built.
const char *named_command(const CLI::App &app, int argc, char **argv)
{
    const auto takes_value = [&app](const std::string &word) {
        const CLI::Option *o = app.get_option_no_throw(word);
        return o && o->get_type_size() > 0;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (takes_value(word)) {
            ++i;
            continue;
        }
        if (word.rfind("--", 0) == 0 && takes_value(word.substr(0, word.find('='))))
            continue;
        for (const CommandEntry &c : kCommands)
            if (word == c.name)
                return c.name;
        return nullptr;
    }
    return nullptr;
}

int run(Context &ctx, const Command &command, const CLI::App &app)
{
    int code = kExitFailure;
    try {
        code = command(ctx);
    } catch (const UsageError &e) {
        code = usage_error(app, e.what());
    } catch (const std::exception &e) {
        report(e);
    }
    // What the module's EEPROM took stays stored, also after a failure.
    try {
        ctx.finish();
    } catch (const std::exception &e) {
        report(e);
        code = code == 0 ? kExitFailure : code;
    }
    // Output that did not reach standard output (a full disk) fails the command.
    std::cout.flush();
    if (!std::cout || std::fflush(stdout) != 0) {
        std::cerr << "k5216a: cannot write standard output: " << std::strerror(errno) << "\n";
        code = code == 0 ? kExitFailure : code;
    }
    return code;
}

}  // namespace

int main(int argc, char **argv)
{
    const ConsoleText console;
    CLI::App app{"k5216a - the k5216A driver library at work on a simulated bench of three modules.\n"
                 "Start with `k5216a demo`, `k5216a info` and `k5216a bench`.",
                 "k5216a"};
    app.set_version_flag("--version", "k5216a " K5216A_TOOL_VERSION);
    app.require_subcommand(1, 1);
    app.fallthrough();

    GlobalOptions globals;
    app.add_option("--state", globals.state,
                   std::string("state folder with the bench and the modules' EEPROM images ") + kDefaultStateHelp)
        ->type_name("DIR");
    app.add_option("--record-bus", globals.record_bus,
                   "record the EEPROM bus lines of the first module the command opens to a VCD file "
                   "(PulseView; sigrok-cli -I vcd -i FILE -P i2c:scl=scl:sda=sda)")
        ->type_name("FILE.vcd");
    app.add_option("--wait", globals.wait,
                   "how long to wait for another run that holds the module or the bench file this command needs "
                   "(5s unless given; 0: not at all)")
        ->type_name("TIME");

    // Only the command that is run is built (its options are most of the
    // start's work); help and wrong words see them all.
    Command command;
    const char *named = named_command(app, argc, argv);
    for (const CommandEntry &c : kCommands)
        if (!named || std::strcmp(named, c.name) == 0)
            c.add(app, command);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // A word that names no command is reported as such, not as a
        // missing command or an unexpected argument.
        const std::string word = unknown_command_word(app);
        if (!word.empty())
            return usage_error(app, "no command " + word);
        return usage_error(app, e.what());
    }
    globals.holder = this_run(argc, argv);
    exact_sleeps();
    Context ctx(globals);
    return run(ctx, command, app);
}
