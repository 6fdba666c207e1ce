// recorder.cpp - the trace file and its buffer.
//
// What a crash keeps: every record up to the last write, which happens when
// a buffer of kBufferRecords records fills, every kFlushPeriodMs on the
// flush thread, and at exit. The file always ends on a whole record, or with
// one partial record that the reader drops. Memory stays at one buffer.
#include "recorder.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#if defined(_WIN32)
#  include <process.h>
#  define orvtrace_getpid _getpid
#else
#  include <unistd.h>
#  define orvtrace_getpid getpid
#endif

namespace orvtrace {

namespace {

using namespace k5216a_trace;
using Steady = std::chrono::steady_clock;

std::string trace_path()
{
    if (const char *p = std::getenv("ORVSDK_TRACE_FILE"); p && *p)
        return p;
    return "orvsdk-trace-" + std::to_string(orvtrace_getpid()) + ".k5t";
}

class Recorder {
public:
    Recorder() : start_(Steady::now()) {}

    void append(Kind kind, uint16_t thread, uint32_t a, uint32_t b, uint32_t result)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!opened_)
            open_locked(trace_path());
        if (!file_)
            return;
        const uint64_t t = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - start_).count());
        encode_record({kind, thread, a, b, result, t}, &buffer_[used_ * kRecordSize]);
        if (++used_ == kBufferRecords)
            write_locked();
    }

    void flush()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        write_locked();
    }

    void restart(const char *path)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        close_locked();
        opened_ = path == nullptr;   // nullptr: stay closed
        if (path)
            open_locked(path);
    }

    // At exit: the flush thread stops and the rest goes to the file.
    ~Recorder()
    {
        stopping_.store(true);
        wake_.notify_all();
#if defined(_WIN32)
        // A DLL's destructors run after the process's other threads have
        // gone; the flush thread may have died anywhere, so it is left.
        if (flusher_.joinable())
            flusher_.detach();
        if (mutex_.try_lock()) {
            close_locked();
            mutex_.unlock();
        }
#else
        if (flusher_.joinable())
            flusher_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        close_locked();
#endif
    }

private:
    void open_locked(const std::string &path)
    {
        opened_ = true;
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_) {
            std::fprintf(stderr, "ORVSDK tracer: cannot write the trace file %s (ORVSDK_TRACE_FILE); "
                                 "host calls go on unrecorded\n", path.c_str());
            return;
        }
        const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        const auto header = encode_header(static_cast<uint64_t>(wall.count()));
        std::fwrite(header.data(), 1, header.size(), file_);
        std::fflush(file_);
        if (!flusher_.joinable())
            flusher_ = std::thread([this] { flush_loop(); });
    }

    void write_locked()
    {
        if (file_ && used_ > 0) {
            std::fwrite(buffer_, kRecordSize, used_, file_);
            std::fflush(file_);
        }
        used_ = 0;
    }

    void close_locked()
    {
        write_locked();
        if (file_)
            std::fclose(file_);
        file_ = nullptr;
    }

    void flush_loop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_.load()) {
            wake_.wait_for(lock, std::chrono::milliseconds(kFlushPeriodMs));
            write_locked();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread flusher_;
    std::atomic<bool> stopping_{false};
    const Steady::time_point start_;
    bool opened_ = false;
    std::FILE *file_ = nullptr;
    size_t used_ = 0;
    uint8_t buffer_[kBufferRecords * kRecordSize];
};

Recorder &recorder()
{
    static Recorder r;
    return r;
}

std::atomic<uint16_t> g_next_thread{0};

uint16_t thread_number()
{
    thread_local const uint16_t number = g_next_thread.fetch_add(1);
    return number;
}

}  // namespace

void record(Kind kind, uint32_t a, uint32_t b, uint32_t result)
{
    recorder().append(kind, thread_number(), a, b, result);
}

void flush() { recorder().flush(); }

}  // namespace orvtrace

#if defined(ORVTRACE_IN_PROCESS)
void orvtrace_record_to(const char *path) { orvtrace::recorder().restart(path); }
#endif
