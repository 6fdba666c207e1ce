// progress.cpp - the progress bar.
#include "progress.h"

#include <algorithm>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace k5216a_tool {

namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedraw = std::chrono::milliseconds(100);

bool stderr_is_terminal()
{
#ifdef _WIN32
    return ::_isatty(::_fileno(stderr)) != 0;   // a Windows console
#else
    return ::isatty(2) == 1;
#endif
}

// The text `format` makes of the arguments.
template <typename... Args>
std::string formatted(const char *format, Args... args)
{
    char text[256];
    const int n = std::snprintf(text, sizeof text, format, args...);
    return n < 0 ? std::string() : std::string(text, std::min(static_cast<size_t>(n), sizeof text - 1));
}

}  // namespace

std::pair<size_t, size_t> terminal_size(int fd)
{
#ifndef _WIN32
    winsize w{};
    if (::ioctl(fd, TIOCGWINSZ, &w) == 0 && w.ws_col > 0 && w.ws_row > 0)
        return {w.ws_col, w.ws_row};
#else
    (void)fd;
#endif
    return {80, 24};
}

Progress::Progress(std::string label, uint64_t total, std::string unit)
    : label_(std::move(label)), unit_(std::move(unit)), total_(total), shown_(stderr_is_terminal())
{
}

Progress::~Progress() { finish(); }

void Progress::update(uint64_t done)
{
    if (!shown_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_ < kRedraw && (total_ == 0 || done < total_))
        return;
    last_ = now;
    draw(done);
}

void Progress::draw(uint64_t done)
{
    const auto count = static_cast<unsigned long long>(done > total_ && total_ ? total_ : done);
    const size_t columns = terminal_size(2).first;
    std::string line;
    if (total_ == 0) {   // no end known: the count and the time it took
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_).count();
        line = formatted("%s  %llu %s in %lld:%02lld:%02lld", label_.c_str(), count, unit_.c_str(),
                         static_cast<long long>(s / 3600), static_cast<long long>(s / 60 % 60),
                         static_cast<long long>(s % 60));
    } else {
        const auto total = static_cast<unsigned long long>(total_);
        const int percent = static_cast<int>(count * 100 / total_);
        const int filled = static_cast<int>(count * kBarWidth / total_);
        const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '.');
        line = formatted("%s [%s] %3d%%  %llu/%llu %s", label_.c_str(), bar.c_str(), percent, count, total,
                         unit_.c_str());
        if (line.size() >= columns)   // the bar gives way first
            line = formatted("%s %3d%%  %llu/%llu %s", label_.c_str(), percent, count, total, unit_.c_str());
    }
    // Short of the last column: a line that wrapped would leave a copy of
    // itself on the screen at every redraw.
    if (line.size() >= columns)
        line.resize(columns > 1 ? columns - 1 : 0);
    std::fprintf(stderr, "\r%s", line.c_str());
    width_ = static_cast<int>(line.size()) + 1;
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::finish()
{
    if (drawn_) {
        // Spaces over the bar, not an escape sequence: a Windows console
        // without terminal sequences clears it the same way.
        std::fprintf(stderr, "\r%*s\r", width_ > 1 ? width_ - 1 : 0, "");
        std::fflush(stderr);
        drawn_ = false;
    }
}

}  // namespace k5216a_tool
