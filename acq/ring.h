// ring.h - a slot's bounded ring of samples, raw and calibrated, between
// the slot's reader thread and the caller's orv_k5216A_acq_read().
//
// The reader waits for room when the ring is full (the module's FIFO takes
// up the slack); the caller takes whole rows while the stream runs, and the
// last, partial row once it has ended. Every wait is in steps of at most
// kStep, so that a stop request is seen.
#ifndef K5216A_ACQ_RING_H
#define K5216A_ACQ_RING_H

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace k5216a_acq {

class Ring {
public:
    enum class Taken { Samples, Timeout, End };

    Ring(size_t capacity, size_t entries) : raw_(capacity), values_(capacity), entries_(entries) {}

    // Stores n samples, waiting for room while the caller takes them; gives
    // up on what does not fit once `stopped` says so, and returns how many
    // samples that left out.
    size_t push(const int16_t *raw, const float *values, size_t n, const std::function<bool()> &stopped)
    {
        while (n > 0) {
            std::unique_lock<std::mutex> lock(m_);
            while (head_ - tail_ == raw_.size()) {
                if (stopped())
                    return n;
                room_.wait_for(lock, kStep);
            }
            const size_t take = std::min<size_t>(n, raw_.size() - static_cast<size_t>(head_ - tail_));
            copy_in(raw, values, take);
            head_ += take;
            lock.unlock();
            data_.notify_all();
            raw += take;
            values += take;
            n -= take;
        }
        return 0;
    }

    // Nothing more will come.
    void end()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            ended_ = true;
        }
        data_.notify_all();
    }

    Taken pull(int16_t *raw, float *values, size_t limit, std::chrono::milliseconds timeout, size_t *count)
    {
        *count = 0;
        std::unique_lock<std::mutex> lock(m_);
        data_.wait_for(lock, timeout, [&] { return ended_ || takeable(limit) > 0; });
        const size_t n = takeable(limit);
        if (n == 0)
            return ended_ ? Taken::End : Taken::Timeout;
        copy_out(raw, values, n);
        tail_ += n;
        *count = n;
        lock.unlock();
        room_.notify_all();
        return Taken::Samples;
    }

private:
    static constexpr std::chrono::milliseconds kStep{100};

    // Samples a pull of `limit` may take now: whole rows while the stream
    // runs (when the limit holds one), everything at its end.
    size_t takeable(size_t limit) const
    {
        const size_t there = std::min<size_t>(limit, static_cast<size_t>(head_ - tail_));
        if (ended_ || limit < entries_)
            return there;
        return there / entries_ * entries_;
    }

    // The ring's stretch of n samples from position `from` in at most two
    // pieces, one up to the ring's end and one from its start: f(offset in
    // the stretch, index in the ring, length) for each.
    template <typename F>
    void pieces(uint64_t from, size_t n, F f) const
    {
        const size_t at = static_cast<size_t>(from % raw_.size());
        const size_t first = std::min(n, raw_.size() - at);
        f(size_t{0}, at, first);
        if (first < n)
            f(first, size_t{0}, n - first);
    }

    void copy_in(const int16_t *raw, const float *values, size_t n)
    {
        pieces(head_, n, [&](size_t k, size_t at, size_t len) {
            std::copy_n(raw + k, len, raw_.begin() + static_cast<std::ptrdiff_t>(at));
            std::copy_n(values + k, len, values_.begin() + static_cast<std::ptrdiff_t>(at));
        });
    }

    void copy_out(int16_t *raw, float *values, size_t n) const
    {
        pieces(tail_, n, [&](size_t k, size_t at, size_t len) {
            if (raw)
                std::copy_n(raw_.begin() + static_cast<std::ptrdiff_t>(at), len, raw + k);
            if (values)
                std::copy_n(values_.begin() + static_cast<std::ptrdiff_t>(at), len, values + k);
        });
    }

    std::mutex m_;
    std::condition_variable data_, room_;
    std::vector<int16_t> raw_;
    std::vector<float> values_;
    size_t entries_;
    uint64_t head_ = 0, tail_ = 0;   // samples stored and taken since the start
    bool ended_ = false;
};

}  // namespace k5216a_acq

#endif
