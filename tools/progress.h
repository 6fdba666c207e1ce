// progress.h - a progress bar on stderr, shown only when stderr is a
// terminal and redrawn at most ten times a second.
#ifndef K5216A_TOOL_PROGRESS_H
#define K5216A_TOOL_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace k5216a_tool {

// The columns and rows of the terminal on file descriptor `fd` (80 x 24
// where it does not say), read at each call, so that a caller follows a
// resize.
std::pair<size_t, size_t> terminal_size(int fd);

// A line of progress, cut to the terminal's width so that it never wraps.
class Progress {
public:
    // total 0: no end known, the count is shown without a bar, with the
    // time since the start.
    Progress(std::string label, uint64_t total, std::string unit);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    void update(uint64_t done);
    // Clears the bar's line.
    void finish();

private:
    void draw(uint64_t done);

    std::string label_, unit_;
    uint64_t total_;
    bool shown_;
    bool drawn_ = false;
    int width_ = 0;   // characters of the drawn line, its \r included
    std::chrono::steady_clock::time_point last_{};
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace k5216a_tool

#endif
