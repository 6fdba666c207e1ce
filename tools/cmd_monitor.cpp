// cmd_monitor.cpp - k5216a monitor: a live panel of the inputs, fed by a
// running BurstScan. Each channel shows its present value (its latest
// sample), min, max and mean since the start, and a bar across its
// range; a count at an end of the range marks the channel over range. On a
// terminal the panel is redrawn in place ten times a second and `q` or
// Ctrl-C ends it with the terminal as it was; otherwise one line per refresh.
// Several slots show a panel each, one below the other; on a terminal too
// short for them all, the last row names the slots left out (still read).
// The samples come from the acquisition engine's ring of each slot.
#include "channel_stats.h"
#include "cli.h"
#include "commands.h"
#include "format.h"
#include "interrupt.h"
#include "progress.h"
#include "ranges.h"
#include "results.h"
#include "scan_plan.h"

#include "orv_k5216A_acq.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace k5216a_tool {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRefresh = std::chrono::milliseconds(100);
constexpr double kPerChannelHz = 1000;   // the scan behind the panel
constexpr int kBarWidth = 31;            // odd: the middle column is zero; narrower on a narrow terminal
constexpr int kBarNarrowest = 11;        // below that the min and max columns give way
constexpr size_t kChannelColumn = 4, kRangeColumn = 9, kValueColumn = 13;
constexpr size_t kMarkColumn = 12;       // "  OVER RANGE"
constexpr int kHeaderRows = 4;           // title, rate and keys, blank, column heads

constexpr auto kLook = std::chrono::milliseconds(10);   // the longest wait for a slot's samples

struct MonitorOptions {
    std::vector<std::string> slots;   // --slot: "0", "0,1", "1:0,1:10V" (scan_plan.h)
    std::vector<int> channels;   // every input when empty
    std::vector<int> ranges;
    int refreshes = 0;           // 0: until q or Ctrl-C
};

// What a channel's line shows between refreshes.
struct ChannelView {
    double now = NAN;            // the latest sample at the last refresh
    uint64_t over_seen = 0;      // the channel's over-range samples by then

    // The refresh's present value; true when a sample since the last
    // refresh was over range.
    bool refresh(const Stats &s, double latest)
    {
        now = latest;
        const bool was_over = s.over != over_seen;
        over_seen = s.over;
        return was_over;
    }
};

// "[..............|####..........]": zero in the middle, the value's side filled.
std::string bar(double value, double full_scale, int width)
{
    std::string b(static_cast<size_t>(width), '.');
    const int mid = width / 2;
    b[mid] = '|';
    if (std::isnan(value))
        return "[" + b + "]";
    const double f = std::clamp(value / full_scale, -1.0, 1.0);
    const int to = mid + static_cast<int>(std::lround(f * mid));
    for (int i = std::min(mid, to); i <= std::max(mid, to); ++i)
        if (i != mid)
            b[static_cast<size_t>(i)] = '#';
    return "[" + b + "]";
}

std::string value_text(double v, const char *unit)
{
    return std::isnan(v) ? std::string("-") : fixed(v, 5) + " " + unit;
}

// The keyboard without line buffering or echo, for `q`; as it was on the way out.
class Terminal {
public:
    Terminal()
    {
#ifdef _WIN32
        // The panel is a line per refresh on a Windows console; `q` is read
        // from the console's keyboard all the same.
        DWORD mode = 0;
        const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
        if (in != INVALID_HANDLE_VALUE && in != nullptr && ::GetConsoleMode(in, &mode))
            keyboard_ = in;
#else
        interactive_ = ::isatty(0) == 1 && ::isatty(1) == 1;
        if (!interactive_)
            return;
        ::tcgetattr(0, &saved_);
        termios raw = saved_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(0, TCSANOW, &raw);
        // The alternate screen, no cursor, no wrap: a line the terminal cut
        // short as it shrank mid-redraw cannot scroll the screen.
        std::fputs("\033[?1049h\033[?25l\033[?7l", stdout);
        std::fflush(stdout);
#endif
    }
    ~Terminal()
    {
#ifndef _WIN32
        if (!interactive_)
            return;
        std::fputs("\033[?7h\033[?25h\033[?1049l", stdout);
        std::fflush(stdout);
        ::tcsetattr(0, TCSANOW, &saved_);
#endif
    }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    // A panel redrawn in place (else: one line per refresh).
    bool interactive() const { return interactive_; }
    // The terminal's columns and rows now (80 x 24 where it does not say),
    // read at every refresh, so that the panel follows a resize.
    static std::pair<size_t, size_t> size() { return terminal_size(1); }
    // True when `q` was pressed since the last call.
    bool quit_pressed()
    {
#ifdef _WIN32
        DWORD waiting = 0;
        while (keyboard_ && ::GetNumberOfConsoleInputEvents(keyboard_, &waiting) && waiting > 0) {
            INPUT_RECORD event{};
            DWORD got = 0;
            if (!::ReadConsoleInputW(keyboard_, &event, 1, &got) || got == 0)
                return false;
            const KEY_EVENT_RECORD &key = event.Event.KeyEvent;
            if (event.EventType == KEY_EVENT && key.bKeyDown && (key.uChar.UnicodeChar == L'q' || key.uChar.UnicodeChar == L'Q'))
                return true;
        }
#else
        if (!interactive_)
            return false;
        pollfd p{0, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            char c = 0;
            if (::read(0, &c, 1) != 1)
                return false;
            if (c == 'q' || c == 'Q')
                return true;
        }
#endif
        return false;
    }

private:
    bool interactive_ = false;
#ifdef _WIN32
    HANDLE keyboard_ = nullptr;   // the console's input, else null
#else
    termios saved_{};
#endif
};

// A line cut to the terminal's width, so that nothing wraps; a colour
// sequence takes no column, and one cut short is ended.
std::string fit(const std::string &text, size_t width)
{
    std::string out;
    size_t cols = 0;
    bool coloured = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\033') {   // ESC [ parameters, then its final letter
            const size_t end = text.find_first_of("ABCDEFGHJKSTfhlm", i);
            const std::string seq = text.substr(i, end == std::string::npos ? std::string::npos : end - i + 1);
            coloured = seq != "\033[0m";
            out += seq;
            i += seq.size() - 1;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) != 0x80 && ++cols > width - 1)
            break;
        out += text[i];
    }
    return coloured ? out + "\033[0m" : out;
}

// A line drawn at its own row (1: the top) of a terminal `width` wide, the
// rest of the row cleared: never a line feed, so the screen never scrolls.
std::string at_row(int row, const std::string &text, size_t width)
{
    return "\033[" + std::to_string(row) + ";1H" + fit(text, width) + "\033[K";
}

// What a panel shows of a slot's scan list.
struct ScanColumn {
    int16_t channel = 0;
    int16_t gain_code = 0;
};
struct ScanHeader {
    std::vector<ScanColumn> columns;
    std::string module;
};

// Where a panel goes on the terminal at a refresh: its first row (1: the
// top), the rows it may use, whether a blank row follows it (another panel
// comes below) and the terminal's width.
struct Place {
    int first_row = 1;
    int rows = 0;
    bool separated = false;
    size_t width = 80;
};

class Panel {
public:
    // tag: what begins each of its lines off a terminal ("slot 2 " among
    // several slots).
    Panel(const OpenSlot &s, const ScanHeader &h, double rate, bool interactive, std::string tag = "")
        : slot_(s), header_(h), stats_(h.columns.size()), latest_(h.columns.size(), NAN), views_(h.columns.size()),
          rate_(rate), interactive_(interactive), tag_(std::move(tag)), start_(Clock::now()), next_(start_ + kRefresh)
    {
    }
    // Rows the whole panel takes on a terminal: its heads and a row per channel.
    int rows_wanted() const { return kHeaderRows + static_cast<int>(views_.size()); }

    void take(const int16_t *raw, const float *values, size_t n)
    {
        const size_t entries = latest_.size();
        for (size_t k = n > entries ? n - entries : 0; k < n; ++k)   // each entry's last sample
            latest_[(stats_.entry() + k) % entries] = values[k];
        stats_.add(raw, values, n);
    }
    bool due() const { return Clock::now() >= next_; }
    // Redraws the panel (at `place` on a terminal, else as one line).
    void refresh(const Place &place)
    {
        next_ += kRefresh;
        if (Clock::now() > next_)   // fell behind: no burst of catch-up refreshes
            next_ = Clock::now() + kRefresh;
        ++refreshes_;
        std::vector<bool> over(views_.size());
        for (size_t e = 0; e < views_.size(); ++e)
            over[e] = views_[e].refresh(stats_[e], latest_[e]);
        const std::string text = interactive_ ? panel(over, place) : line(over);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    int refreshes() const { return refreshes_; }

private:
    double elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    // The columns a terminal of `width` has room for: every value and a bar
    // of up to kBarWidth; on a narrow one (80 columns) min and max give way
    // to a bar of at least kBarNarrowest.
    struct Layout {
        bool min_max = true;
        int bar = kBarWidth;
    };
    static Layout layout(size_t width)
    {
        const size_t usable = width > 1 ? width - 1 : 1;   // the last column would wrap
        const auto bar_room = [usable](size_t values) {
            const size_t fixed = kChannelColumn + kRangeColumn + values * kValueColumn + 2 + 2 + kMarkColumn;
            return usable > fixed ? static_cast<int>(usable - fixed) : 0;
        };
        Layout l;
        int room = bar_room(4);
        if (room < kBarNarrowest) {
            l.min_max = false;
            room = bar_room(2);
        }
        l.bar = std::max(3, std::min(kBarWidth, room % 2 ? room : room - 1));
        return l;
    }

    // Each line at its own row (never a line feed, so the screen never
    // scrolls), cut to the width, the rest of its row cleared; the rows
    // between the panel's last line and the end of its place are cleared.
    // Channels without a row are counted on the panel's last row (below the
    // title: a place too short for the heads gives up their rows first).
    std::string panel(const std::vector<bool> &over, const Place &place) const
    {
        const size_t width = place.width;
        const Layout l = layout(width);
        std::vector<std::string> lines;
        lines.push_back("k5216a monitor  slot " + std::to_string(slot_.slot) + ", " + header_.module);
        lines.push_back(fixed(rate_, 1) + " Hz per channel, " + fixed(elapsed(), 1) + " s; q or Ctrl-C ends it");
        lines.emplace_back();
        std::string heads = pad("ch", kChannelColumn) + pad("range", kRangeColumn) + right("now", kValueColumn);
        if (l.min_max)
            heads += right("min", kValueColumn) + right("max", kValueColumn);
        heads += right("mean", kValueColumn) + "  " + pad(l.bar >= kBarWidth ? "-full scale ... 0 ... +full scale" : "-fs ... 0 ... +fs",
                                                          static_cast<size_t>(l.bar) + 2);
        lines.push_back(heads);
        const int usable = place.rows - (place.separated ? 1 : 0);   // the separating row stays blank
        const int room = usable - kHeaderRows;                          // rows for the channels
        const size_t shown = room >= static_cast<int>(views_.size()) ? views_.size()
                                                                      : static_cast<size_t>(std::max(room - 1, 0));
        for (size_t e = 0; e < shown; ++e) {
            const Stats &v = stats_[e];
            const double now = views_[e].now;
            const Range &rg = range(header_.columns[e].gain_code);
            std::ostringstream row;
            row << pad(std::to_string(header_.columns[e].channel), kChannelColumn) << pad(rg.label, kRangeColumn)
                << right(value_text(now, rg.unit), kValueColumn);
            if (l.min_max)
                row << right(value_text(v.n ? v.min : NAN, rg.unit), kValueColumn)
                    << right(value_text(v.n ? v.max : NAN, rg.unit), kValueColumn);
            row << right(value_text(v.n ? v.mean() : NAN, rg.unit), kValueColumn) << "  "
                << bar(now, rg.full_scale, l.bar);
            if (over[e])
                row << "  \033[1;31mOVER RANGE\033[0m";
            else if (v.over && l.min_max)
                row << "  (over range " << v.over << "x)";
            lines.push_back(row.str());
        }
        if (shown < views_.size()) {
            const size_t at = std::min(lines.size(), static_cast<size_t>(std::max(usable - 1, 1)));
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at),
                         "(" + std::to_string(views_.size() - shown) + (shown ? " more" : "") +
                             " channels: a taller terminal shows them)");
        }
        lines.resize(static_cast<size_t>(std::max(usable, 0)));
        std::string out;
        for (int r = 0; r < place.rows; ++r)
            out += at_row(place.first_row + r, r < usable ? lines[static_cast<size_t>(r)] : "", width);
        return out;
    }

    std::string line(const std::vector<bool> &over) const
    {
        std::ostringstream out;
        out << tag_ << fixed(elapsed(), 3) << " s";
        for (size_t e = 0; e < views_.size(); ++e) {
            const Stats &v = stats_[e];
            const double now = views_[e].now;
            const char *unit = range(header_.columns[e].gain_code).unit;
            out << " | ch" << header_.columns[e].channel << " " << value_text(now, unit);
            if (v.n)
                out << " (min " << fixed(v.min, 5) << " max " << fixed(v.max, 5) << " mean "
                    << fixed(v.mean(), 5) << ")";
            if (over[e])
                out << " OVER RANGE";
        }
        out << "\n";
        return out.str();
    }

    OpenSlot slot_;
    ScanHeader header_;
    ListStats stats_;
    std::vector<double> latest_;   // each entry's latest sample
    std::vector<ChannelView> views_;
    double rate_;
    bool interactive_;
    std::string tag_;
    int refreshes_ = 0;
    Clock::time_point start_, next_;
};

// The panels' places on the terminal at a refresh, and the row of the line
// that names the slots left out (0: every panel has a place, or the
// terminal has not a row to spare).
struct Screen {
    std::vector<Place> places;   // the panels drawn: the first ones, top to bottom
    int notice_row = 0;
    size_t width = 80, height = 24;
};

// The terminal's rows shared among the panels, top to bottom: each gets
// what it wants when all fit; else each first gets its heads and one row (a
// channel, or the line that says how many more there are), then the rows
// left go one at a time to the panels still short, in turn. When not every
// panel gets that much, the last row says which slots are left out, and the
// panels that find no room above it are not drawn (the first always is,
// its title on the first row). The last one drawn takes the rows left below
// it, which it clears.
Screen share_rows(size_t width, size_t height, const std::vector<int> &wanted)
{
    const auto least = [&wanted](size_t i) { return std::min(wanted[i], kHeaderRows + 1); };
    const auto fitting = [&wanted, &least](int rows) {   // the panels that get their least in `rows`
        size_t n = 1;
        for (int used = least(0); n < wanted.size() && used + 1 + least(n) <= rows; ++n)   // 1: the blank row above
            used += 1 + least(n);
        return n;
    };
    Screen screen;
    screen.width = width;
    screen.height = height;
    int left = static_cast<int>(height);
    size_t n = fitting(left);   // the panels drawn
    if (n < wanted.size() && left > 1) {
        screen.notice_row = left--;
        n = fitting(left);
    }
    const auto separator = [n](size_t i) { return i + 1 < n ? 1 : 0; };
    std::vector<int> rows(n, 0);
    for (size_t i = 0; i < n; ++i) {
        rows[i] = std::min(least(i) + separator(i), left);
        left -= rows[i];
    }
    for (bool grew = true; grew && left > 0;) {
        grew = false;
        for (size_t i = 0; i < n && left > 0; ++i)
            if (rows[i] < wanted[i] + separator(i)) {
                ++rows[i];
                --left;
                grew = true;
            }
    }
    int first = 1;
    for (size_t i = 0; i < n; ++i) {
        screen.places.push_back({first, rows[i], separator(i) == 1, width});
        first += rows[i];
    }
    screen.places.back().rows += left;
    return screen;
}

// The screen's last row when panels have no place: the slots left out (their
// samples are still read) and what brings them back.
std::string left_out_notice(const Screen &screen, const std::vector<int> &slots)
{
    const size_t drawn = screen.places.size();
    if (screen.notice_row == 0 || drawn >= slots.size())
        return "";
    std::string names = slots.size() - drawn > 1 ? "slots " : "slot ";
    for (size_t i = drawn; i < slots.size(); ++i)
        names += (i > drawn ? ", " : "") + std::to_string(slots[i]);
    return at_row(screen.notice_row,
                  "\033[7m" + names + ": no room; make it taller (terminal " + std::to_string(screen.width) + "x" +
                      std::to_string(screen.height) + ")\033[0m",
                  screen.width);
}

// Takes what the slot's ring holds into its panel; false once the slot's
// stream has ended and everything was taken.
bool drain(orv_k5216A_acq *acq, int index, Panel &panel, std::chrono::milliseconds wait)
{
    constexpr int32_t kTake = 8192;
    static thread_local int16_t raw[kTake];
    static thread_local float values[kTake];
    for (;;) {
        int32_t n = 0;
        const int32_t r = orv_k5216A_acq_read(acq, index, raw, values, kTake, static_cast<uint32_t>(wait.count()), &n);
        if (r == ORV_K5216A_ACQ_END)
            return false;
        if (r != ORV_K5216A_ACQ_OK)
            return true;
        panel.take(raw, values, static_cast<size_t>(n));
        wait = std::chrono::milliseconds(0);
    }
}

int run_monitor(Context &ctx, const MonitorOptions &o)
{
    std::vector<SlotPlan> plans;
    for (const SlotChoice &c : parse_slots(o.slots)) {
        const OpenSlot s = ctx.open_slot(c.slot);
        std::vector<int> channels = c.own_list ? c.channels : o.channels;
        if (channels.empty())
            for (unsigned ch = 0; ch < s.channels; ++ch)
                channels.push_back(static_cast<int>(ch));
        plans.push_back(make_plan(s, channels, c.own_list ? c.ranges : o.ranges));
    }
    std::vector<orv_k5216A_acq_slot_config> configs;
    for (const SlotPlan &p : plans) {
        const double rate = std::min(kTopRateHz, kPerChannelHz * static_cast<double>(p.channels.size()));
        configs.push_back(slot_config(p, rate, Readout::Poll, 0));
        configs.back().ring_samples = static_cast<uint32_t>(rate);   // a second of samples
    }
    orv_k5216A_acq_config config{};
    config.slots = configs.data();
    config.slot_count = static_cast<int32_t>(configs.size());
    config.stop_all = 1;
    Acquisition acq(config);

    install_interrupt_handler();
    bool quit = false;
    {
        Terminal terminal;
        std::vector<std::unique_ptr<Panel>> panels;
        std::vector<int> wanted, slots;   // each panel's rows and slot
        for (size_t i = 0; i < plans.size(); ++i) {
            ScanHeader h;
            for (size_t e = 0; e < plans[i].channels.size(); ++e)
                h.columns.push_back({plans[i].channels[e], plans[i].gains[e]});
            h.module = plans[i].module;
            const double per_channel = acq.status(static_cast<int>(i)).achieved_rate /
                                       static_cast<double>(plans[i].channels.size());
            const std::string tag = plans.size() > 1 ? "slot " + std::to_string(plans[i].open.slot) + " " : "";
            panels.push_back(std::make_unique<Panel>(plans[i].open, h, per_channel, terminal.interactive(), tag));
            wanted.push_back(panels.back()->rows_wanted());
            slots.push_back(plans[i].open.slot);
        }
        acq.start();
        bool flowing = true;
        while (flowing && !quit && !interrupted()) {
            for (size_t i = 0; i < panels.size(); ++i)
                flowing = drain(acq.get(), static_cast<int>(i), *panels[i], i == 0 ? kLook : std::chrono::milliseconds(0)) &&
                          flowing;
            if (!panels.front()->due())
                continue;
            const auto [width, height] = Terminal::size();   // read at every refresh: a resize is followed
            const Screen screen = share_rows(width, height, wanted);
            for (size_t i = 0; i < panels.size(); ++i)
                if (!terminal.interactive() || i < screen.places.size())
                    panels[i]->refresh(i < screen.places.size() ? screen.places[i] : Place{});
            if (terminal.interactive()) {
                const std::string notice = left_out_notice(screen, slots);
                std::fwrite(notice.data(), 1, notice.size(), stdout);
                std::fflush(stdout);
            }
            if (terminal.quit_pressed() || (o.refreshes && panels.front()->refreshes() >= o.refreshes))
                quit = true;
        }
        orv_k5216A_acq_stop(acq.get());
        orv_k5216A_acq_wait(acq.get(), 2000);   // the readers see the stop within 0.1 s
        for (size_t i = 0; i < plans.size(); ++i) {
            const orv_k5216A_acq_slot_status st = acq.status(static_cast<int>(i));
            if (st.stop == ORV_K5216A_ACQ_STOP_OVERFLOW || st.stop == ORV_K5216A_ACQ_STOP_STALLED) {
                std::cout.flush();
                const std::string which = plans.size() > 1 ? "slot " + std::to_string(st.slot) + ": " : "";
                throw ToolError(which + (st.stop == ORV_K5216A_ACQ_STOP_OVERFLOW
                                             ? "the module's FIFO overflowed; the monitor stopped"
                                             : "the samples stopped coming; the monitor stopped"));
            }
        }
    }
    return quit ? 0 : kExitInterrupted;
}

}  // namespace

void add_monitor_command(CLI::App &app, Command &chosen)
{
    auto o = std::make_shared<MonitorOptions>();
#ifdef _WIN32
    // A Windows console has the lines, not the panel.
    const char *what = "A live view of a module's inputs: value, min, max and mean, ten times a second, a line per "
                       "refresh; q or Ctrl-C ends it";
    const char *several = "several: 0,1 (a line each)";
#else
    const char *what = "A live panel of a module's inputs: value, min, max, mean and a bar across the range, ten "
                       "times a second, fitted to the terminal; q or Ctrl-C ends it (not on a terminal: one line per "
                       "refresh)";
    const char *several = "several: 0,1 (a panel each, one below the other; the last row names those a short "
                          "terminal has no room for)";
#endif
    CLI::App *cmd = app.add_subcommand("monitor", what);
    cmd->add_option("--slot,-s", o->slots,
                    std::string("slot of the module, 0 to 7; ") + several +
                        ", or a slot with its own list: 1:0,1,2 or 1:0,1:10V,5V (channels, then ranges)")
        ->required()->check(CLI::Validator(check_slot_value, ""))->type_name("SLOT");
    add_channel_list_option(cmd, o->channels, "channels to show, e.g. 0,1,2 or 0-3 (default: every input)");
    cmd->add_option("--ranges", o->ranges, "range per channel, or one for all: 10V, 5V, 2.5V, 1.25V, 20mA")
        ->delimiter(',')->transform(range_validator())->type_name("LIST");
    cmd->add_option("--refreshes", o->refreshes, "end after this many refreshes (default: at q or Ctrl-C)")
        ->check(whole_number(1, 1000000))->type_name("N");
    cmd->callback([&chosen, o] { chosen = [o](Context &ctx) { return run_monitor(ctx, *o); }; });
}

}  // namespace k5216a_tool
