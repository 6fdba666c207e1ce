// test_tool_monitor.cpp - k5216a monitor as a person sees it: in a terminal
// (tmux, the screen read back with capture-pane) against the bench's
// signals, ended by q with the terminal restored; and one line per refresh
// when its output is not a terminal.
#include <gtest/gtest.h>

#if defined(K5216A_TOOL)

#include "tool_runner.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

// The panel is read back from a terminal through tmux: a test without it
// is skipped (GTEST_SKIP returns from the test's own body, hence a macro).
#ifdef _WIN32
#define SKIP_WITHOUT_TMUX() GTEST_SKIP() << "the panel is read back from a terminal through tmux, which Windows does not have"
#else
#define SKIP_WITHOUT_TMUX()                                      \
    do {                                                         \
        if (std::system("command -v tmux >/dev/null 2>&1") != 0) \
            GTEST_SKIP() << "tmux is not installed";             \
    } while (0)
#endif

namespace {

using k5216a_tool_test::contains;
using k5216a_tool_test::Outcome;
using k5216a_tool_test::read_text;
using k5216a_tool_test::ToolRunner;

// The numbers of a panel row or a line, in the order they appear.
std::vector<double> numbers_in(const std::string &text)
{
    std::vector<double> v;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        word.erase(std::remove_if(word.begin(), word.end(), [](char c) { return c == '(' || c == ')'; }), word.end());
        char *end = nullptr;
        const double d = std::strtod(word.c_str(), &end);
        if (end != word.c_str() && *end == '\0')
            v.push_back(d);
    }
    return v;
}

std::string line_starting(const std::string &screen, const std::string &start)
{
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(start, 0) == 0)
            return line;
    return "";
}

// The rows of a captured screen, top first.
std::vector<std::string> rows_of(const std::string &screen)
{
    std::vector<std::string> rows;
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);)
        rows.push_back(line);
    return rows;
}

// A tmux server of the test's own, on a socket in the test's folder: one of
// its own for each, so that a test's next server never meets the last one
// shutting down.
class Tmux {
public:
    explicit Tmux(const ToolRunner &tool)
        : socket_(tool.file("tmux" + std::to_string(++servers_) + ".sock").string()), dir_(tool.dir().string())
    {
    }
    ~Tmux() { sh("kill-server"); }
    Tmux(const Tmux &) = delete;
    Tmux &operator=(const Tmux &) = delete;

    int sh(const std::string &args) const
    {
        return std::system(("tmux -S '" + socket_ + "' " + args + " >/dev/null 2>&1").c_str());
    }
    std::string screen() const
    {
        const std::string file = dir_ + "/screen.txt";
        std::system(("tmux -S '" + socket_ + "' capture-pane -p > '" + file + "' 2>/dev/null").c_str());
        return read_text(file);
    }
    // `k5216a monitor ARGS` in a session of `width` x `height` (its shell
    // kept after it ends), and its screen once it shows `drawn`; "" when the
    // session did not start.
    std::string monitor(const ToolRunner &tool, const std::string &args, int width, int height,
                        const std::string &drawn) const
    {
        std::ofstream(tool.file("run.sh")) << "'" K5216A_TOOL "' --state '" << tool.state().string()
                                           << "' monitor " << args << "\nsleep 60\n";
        const bool started = sh("new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) +
                                " \"sh '" + tool.file("run.sh").string() + "'\"") == 0;
        return started ? screen_with(drawn) : "";
    }
    // The screen once it shows `text` (waiting boundedly), else the last one.
    std::string screen_with(const std::string &text) const
    {
        std::string s;
        for (int i = 0; i < 1500; ++i) {   // 15 s at most: a sign the monitor did not start
            s = screen();
            if (contains(s, text))
                break;
            k5216a_tool_test::pause_ms(10);
        }
        return s;
    }

private:
    static inline int servers_ = 0;
    std::string socket_, dir_;
};

TEST(ToolMonitor, PanelInATerminalShowsTheBenchsSignalsAndQRestoresIt)
{
    SKIP_WITHOUT_TMUX();
    ToolRunner tool;
    {
        std::ofstream script(tool.file("run.sh"));
        script << "'" K5216A_TOOL "' --state '" << tool.state().string()
               << "' monitor --slot 0 --channels 0,3,1 --ranges 10V,5V,1.25V\n"
               << "code=$?\n"
               << "stty -a > '" << tool.file("stty.txt").string() << "'\n"
               << "echo \"EXIT=$code\"\n"
               << "sleep 60\n";
    }
    Tmux tmux(tool);
    ASSERT_EQ(tmux.sh("new-session -d -x 160 -y 30 \"sh '" + tool.file("run.sh").string() + "'\""), 0);
    // Slot 0: 1.25 V DC on input 0, -2 V with 5 mV of noise on input 3, a
    // 4 V sine (10 Hz) on input 1, over the 1.25 V range most of the time.
    // Its minimum reaches the range's end half a period after its maximum:
    // wait for that screen (no other line can show -1.25 V).
    const std::string screen = tmux.screen_with("-1.25000 V");
    EXPECT_TRUE(contains(screen, "k5216a monitor  slot 0, voltage module, 8 differential inputs")) << screen;
    EXPECT_TRUE(contains(screen, "q or Ctrl-C ends it")) << screen;
    const std::vector<double> dc = numbers_in(line_starting(screen, "0 "));   // channel, now, min, max, mean
    ASSERT_EQ(dc.size(), 5u) << screen;
    for (size_t i = 1; i < 5; ++i)
        EXPECT_NEAR(dc[i], 1.25, 0.001) << screen;
    const std::vector<double> noisy = numbers_in(line_starting(screen, "3 "));
    ASSERT_EQ(noisy.size(), 5u) << screen;
    for (size_t i = 1; i < 5; ++i)
        EXPECT_NEAR(noisy[i], -2.0, 0.05) << screen;
    const std::string sine = line_starting(screen, "1 ");
    EXPECT_TRUE(contains(sine, "OVER RANGE")) << screen;
    EXPECT_TRUE(contains(sine, "-1.25000 V")) << screen;   // its minimum: the range's end
    EXPECT_TRUE(contains(line_starting(screen, "0 "), "[...............|##.............]")) << screen;

    ASSERT_EQ(tmux.sh("send-keys q"), 0);
    const std::string after = tmux.screen_with("EXIT=");
    EXPECT_TRUE(contains(after, "EXIT=0")) << after;
    EXPECT_FALSE(contains(after, "k5216a monitor")) << after;   // the panel's screen is gone
    const std::string stty = read_text(tool.file("stty.txt"));
    EXPECT_TRUE(contains(stty, " icanon") && contains(stty, " echo ")) << stty;
}

// Sixteen channels fit an 80 x 24 terminal, title included, nothing wraps;
// a wider terminal gets the min and max columns back at the next refresh.
TEST(ToolMonitor, PanelFitsEightyByTwentyFourAndFollowsAResize)
{
    SKIP_WITHOUT_TMUX();
    ToolRunner tool;
    Tmux tmux(tool);
    std::string screen = tmux.monitor(tool, "--slot 1", 80, 24, "\n15 ");
    const std::vector<std::string> rows = rows_of(screen);
    ASSERT_GE(rows.size(), 20u) << screen;
    EXPECT_EQ(rows[0].rfind("k5216a monitor  slot 1, voltage module, 16 single-ended inputs", 0), 0u) << screen;
    EXPECT_TRUE(contains(rows[1], "q or Ctrl-C ends it")) << screen;
    EXPECT_EQ(rows[4].rfind("0 ", 0), 0u) << screen;    // channel 0 right below the heads: nothing wrapped
    EXPECT_EQ(rows[19].rfind("15 ", 0), 0u) << screen;
    EXPECT_EQ(numbers_in(rows[12]).size(), 3u) << screen;   // channel 8: channel, now, mean
    EXPECT_NEAR(numbers_in(rows[12])[1], 3.3, 0.001) << screen;

    ASSERT_EQ(tmux.sh("resize-window -x 130 -y 30"), 0);
    screen = tmux.screen_with("  max  ");
    EXPECT_EQ(numbers_in(line_starting(screen, "8 ")).size(), 5u) << screen;   // channel, now, min, max, mean
}

// The panels keep to the terminal however it is sized: nothing wraps or
// scrolls, so the first row is the first panel's title; a panel that fills
// the terminal exactly keeps it; several panels share the rows, each with its
// title and heads, and say how many channels a taller terminal would show.
// On a terminal too short for every panel's heads the last row names the
// slots left out; on one too short for even that, the first panel's title
// is all there is.
struct FitCase {
    const char *slots;
    int width, height;
    const char *drawn;                                  // on the screen once it is drawn
    std::vector<std::pair<size_t, std::string>> rows;   // a row and how it begins
};

TEST(ToolMonitor, PanelsKeepToTheTerminal)
{
    SKIP_WITHOUT_TMUX();
    const std::vector<FitCase> cases = {
        {"1", 80, 20, "\n15 ", {{0, "k5216a monitor  slot 1"}, {4, "0 "}, {19, "15 "}}},
        {"0", 40, 24, "\n7 ", {{0, "k5216a monitor  slot 0"}, {3, "ch "}, {4, "0 "}, {5, "1 "}, {11, "7 "}}},
        {"0,1,2", 80, 24, "(6 more",
         {{0, "k5216a monitor  slot 0"}, {4, "0 "}, {6, "2 "}, {7, "(5 more channels"},
          {9, "k5216a monitor  slot 1"}, {13, "0 "}, {15, "(14 more channels"},
          {17, "k5216a monitor  slot 2"}, {21, "0 "}, {23, "(6 more channels"}}},
        {"0,1,2", 80, 12, "no room",
         {{0, "k5216a monitor  slot 0"}, {4, "(8 channels"}, {6, "k5216a monitor  slot 1"}, {10, "(16 channels"},
          {11, "slot 2: no room; make it taller (terminal 80x12)"}}},
        {"0,1,2", 40, 8, "no room",
         {{0, "k5216a monitor  slot 0"}, {4, "0 "}, {6, "(6 more channels"},
          {7, "slots 1, 2: no room; make it taller (te"}}},   // cut to 39 columns like every line
        {"0,1,2", 40, 3, "no room",
         {{0, "k5216a monitor  slot 0"}, {1, "(8 channels"}, {2, "slots 1, 2: no room"}}},
        {"0,1,2", 40, 1, "k5216a monitor", {{0, "k5216a monitor  slot 0"}}},
        {"1", 80, 3, "(16 channels", {{0, "k5216a monitor  slot 1"}, {2, "(16 channels: a taller terminal"}}},
    };
    for (const FitCase &c : cases) {
        ToolRunner tool;
        Tmux tmux(tool);
        const std::string screen = tmux.monitor(tool, std::string("--slot ") + c.slots, c.width, c.height, c.drawn);
        const std::vector<std::string> rows = rows_of(screen);
        for (const auto &[row, start] : c.rows) {
            ASSERT_LT(row, rows.size()) << c.slots << " at " << c.width << "x" << c.height << "\n" << screen;
            EXPECT_EQ(rows[row].rfind(start, 0), 0u)
                << c.slots << " at " << c.width << "x" << c.height << ", row " << row << "\n" << screen;
        }
    }
}

// A panel left out comes back when the terminal grows, and the line that
// named it goes.
TEST(ToolMonitor, PanelLeftOutComesBackOnATallerTerminal)
{
    SKIP_WITHOUT_TMUX();
    ToolRunner tool;
    Tmux tmux(tool);
    std::string screen = tmux.monitor(tool, "--slot 0,1,2", 80, 12, "slot 2: no room");
    ASSERT_TRUE(contains(screen, "slot 2: no room")) << screen;
    EXPECT_FALSE(contains(screen, "slot 2, current module")) << screen;

    ASSERT_EQ(tmux.sh("resize-window -x 80 -y 24"), 0);
    screen = tmux.screen_with("slot 2, current module");
    const std::vector<std::string> rows = rows_of(screen);
    ASSERT_GE(rows.size(), 18u) << screen;
    EXPECT_EQ(rows[0].rfind("k5216a monitor  slot 0", 0), 0u) << screen;
    EXPECT_EQ(rows[17].rfind("k5216a monitor  slot 2", 0), 0u) << screen;
    EXPECT_FALSE(contains(screen, "no room")) << screen;
}

TEST(ToolMonitor, NotATerminalOneLinePerRefresh)
{
    ToolRunner tool;
    const Outcome r = tool.run({"monitor", "--slot", "2", "--channels", "0,1", "--refreshes", "4"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> lines = r.out_lines();
    ASSERT_EQ(lines.size(), 4u) << r.out;
    for (const std::string &line : lines) {
        // "0.100 s | ch0 4.00000 mA (min 4.00000 max 4.00000 mean 4.00000) | ch1 12.00000 mA (...)"
        EXPECT_TRUE(contains(line, " | ch0 ") && contains(line, " | ch1 ")) << line;
        const std::vector<double> v = numbers_in(line);
        ASSERT_EQ(v.size(), 9u) << line;   // the time, then now, min, max, mean of each channel
        for (size_t i = 1; i < 5; ++i)
            EXPECT_NEAR(v[i], 4.0, 0.002) << line;
        for (size_t i = 5; i < 9; ++i)
            EXPECT_NEAR(v[i], 12.0, 0.002) << line;
        EXPECT_FALSE(contains(line, "OVER")) << line;
    }
}

// A scan's progress line on a terminal narrower than it: the bar gives way
// and the line is cut short of the last column, so that its redraws stay on
// one row instead of leaving a wrapped copy each (the scan's own lines
// before it wrap as text does).
TEST(ToolMonitor, ScanProgressKeepsToANarrowTerminal)
{
    SKIP_WITHOUT_TMUX();
    ToolRunner tool;
    for (const int width : {40, 20}) {
        std::ofstream(tool.file("run.sh")) << "'" K5216A_TOOL "' --state '" << tool.state().string()
                                           << "' scan --slot 0 --channels 0 --rate 1000 --samples 10000000 --out "
                                              "/dev/null\nsleep 60\n";
        Tmux tmux(tool);
        ASSERT_EQ(tmux.sh("new-session -d -x " + std::to_string(width) + " -y 30 \"sh '" +
                          tool.file("run.sh").string() + "'\""),
                  0);
        ASSERT_TRUE(contains(tmux.screen_with("scan   0%"), "scan   0%")) << tmux.screen();
        // Redraws ten times a second: a line that wrapped would have left
        // copies by now.
        const std::string first = tmux.screen();
        std::string screen;
        for (int i = 0; i < 1500 && (screen = tmux.screen()) == first; ++i)   // 15 s at most
            k5216a_tool_test::pause_ms(10);
        k5216a_tool_test::pause_ms(500);
        screen = tmux.screen();
        int progress_rows = 0;
        for (const std::string &row : rows_of(screen)) {
            if (row.rfind("scan ", 0) != 0)
                continue;
            ++progress_rows;
            EXPECT_LT(row.size(), static_cast<size_t>(width)) << row;
        }
        EXPECT_EQ(progress_rows, 1) << screen;
    }
}

// A continuous scan's line has no bar: its count and the time so far.
TEST(ToolMonitor, ContinuousScanProgressSaysHowLongItRan)
{
    SKIP_WITHOUT_TMUX();
    ToolRunner tool;
    std::ofstream(tool.file("run.sh")) << "'" K5216A_TOOL "' --state '" << tool.state().string()
                                       << "' scan --slot 0 --channels 0 --rate 1000 --continuous --out /dev/null\n"
                                          "sleep 60\n";
    Tmux tmux(tool);
    ASSERT_EQ(tmux.sh("new-session -d -x 80 -y 30 \"sh '" + tool.file("run.sh").string() + "'\""), 0);
    const std::string screen = tmux.screen_with("samples in 0:00:0");
    EXPECT_TRUE(contains(screen, "samples in 0:00:0")) << screen;
}

TEST(ToolMonitor, WrongArgumentsExitTwo)
{
    ToolRunner tool;
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"monitor"}, {"monitor", "--slot", "0", "--channels", "8"},
          {"monitor", "--slot", "2", "--ranges", "10V"}, {"monitor", "--slot", "0", "--refreshes", "0"}})
        EXPECT_EQ(tool.run(args).exit_code, 2) << args.back();
}

}  // namespace

#else

TEST(ToolMonitor, NotBuiltHere) { GTEST_SKIP() << K5216A_TOOL_SKIP; }

#endif
