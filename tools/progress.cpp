// progress.cpp - the progress bar.
#include "progress.h"

#include <cstdio>

#include <unistd.h>

namespace k5216a_tool {

namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedraw = std::chrono::milliseconds(100);

}  // namespace

Progress::Progress(std::string label, uint64_t total, std::string unit)
    : label_(std::move(label)), unit_(std::move(unit)), total_(total), shown_(::isatty(2) == 1)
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
    if (total_ == 0) {   // no end known: the count alone
        std::fprintf(stderr, "\r%s  %llu %s", label_.c_str(), static_cast<unsigned long long>(done), unit_.c_str());
        std::fflush(stderr);
        drawn_ = true;
        return;
    }
    if (done > total_)
        done = total_;
    const int filled = static_cast<int>(done * kBarWidth / total_);
    const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '.');
    std::fprintf(stderr, "\r%s [%s] %3d%%  %llu/%llu %s", label_.c_str(), bar.c_str(),
                 static_cast<int>(done * 100 / total_),
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_), unit_.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::finish()
{
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }
}

}  // namespace k5216a_tool
