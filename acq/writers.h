// writers.h - a slot's writers on a thread of their own.
#ifndef K5216A_ACQ_WRITERS_H
#define K5216A_ACQ_WRITERS_H

#include "stream.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace k5216a_acq {

// The writers on a thread of their own, so that a slow disk never keeps the
// scan's thread from the FIFO. The samples wait in a queue of at most
// kQueuedSamples (8 s at the top rate, 12 MB in each of the queue's two
// buffers); when it is full the scan's thread waits for the disk, and the
// module's FIFO takes up the slack.
class Writers {
public:
    static constexpr size_t kQueuedSamples = size_t{1} << 21;   // the queue of one slot alone

    // `queued`: samples the queue holds at most (0: kQueuedSamples).
    explicit Writers(std::vector<std::unique_ptr<ScanWriter>> writers, size_t queued = 0)
        : writers_(std::move(writers)), queued_(queued ? queued : kQueuedSamples)
    {
        if (!writers_.empty())
            thread_ = std::thread([this] { work(); });
    }
    ~Writers() { stop(); }
    Writers(const Writers &) = delete;
    Writers &operator=(const Writers &) = delete;

    // The next samples (n may be 0: then only the flush is due); throws what
    // the writers' thread failed with.
    void write(const int16_t *raw, const float *values, size_t n)
    {
        if (writers_.empty())
            return;
        std::unique_lock<std::mutex> lock(m_);
        room_.wait(lock, [&] { return failure_ || raw_.empty() || raw_.size() + n <= queued_; });
        if (failure_)
            std::rethrow_exception(failure_);
        raw_.insert(raw_.end(), raw, raw + n);
        values_.insert(values_.end(), values, values + n);
        const Clock::time_point now = Clock::now();
        if (now - last_flush_ >= kFlushEvery) {
            flush_ = true;
            last_flush_ = now;
        }
        // The writers' thread wakes for a batch or a flush, not for every read.
        const bool wake = flush_ || raw_.size() >= kBatchSamples;
        lock.unlock();
        if (wake)
            ready_.notify_one();
    }
    // Everything queued out, then each writer's last word.
    void finish(const ScanEnd &end)
    {
        stop();
        if (failure_)
            std::rethrow_exception(failure_);
        for (const auto &w : writers_)
            w->finish(end);
    }
    // After a failure: what can still be written is, the first error counts.
    void finish_quietly(const ScanEnd &end) noexcept
    {
        stop();
        for (const auto &w : writers_) {
            try {
                w->finish(end);
            } catch (const std::exception &) {
            }
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kFlushEvery = std::chrono::seconds(1);
    static constexpr size_t kBatchSamples = size_t{1} << 14;

    void stop()
    {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(m_);
            stopping_ = true;
        }
        ready_.notify_one();
        thread_.join();
    }

    void work()
    {
        std::vector<int16_t> raw;
        std::vector<float> values;
        for (;;) {
            bool flush = false, last = false;
            {
                std::unique_lock<std::mutex> lock(m_);
                ready_.wait(lock, [&] { return stopping_ || flush_ || !raw_.empty(); });
                raw.swap(raw_);
                values.swap(values_);
                flush = flush_;
                flush_ = false;
                last = stopping_;
            }
            room_.notify_one();
            try {
                for (const auto &w : writers_)
                    w->write(raw.data(), values.data(), raw.size());
                if (flush)
                    for (const auto &w : writers_)
                        w->flush();
            } catch (...) {
                std::lock_guard<std::mutex> lock(m_);
                failure_ = std::current_exception();
                room_.notify_all();
                return;
            }
            raw.clear();
            values.clear();
            if (last)
                return;
        }
    }

    std::vector<std::unique_ptr<ScanWriter>> writers_;
    size_t queued_;
    std::mutex m_;
    std::condition_variable ready_, room_;
    std::vector<int16_t> raw_;     // queued for the writers' thread
    std::vector<float> values_;
    bool flush_ = false, stopping_ = false;
    std::exception_ptr failure_;
    Clock::time_point last_flush_ = Clock::now();
    std::thread thread_;   // last: it starts once the rest is there
};

}  // namespace k5216a_acq

#endif
