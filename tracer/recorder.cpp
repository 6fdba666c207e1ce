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
#  include <windows.h>
#  include <process.h>
#  define orvtrace_getpid _getpid
#else
#  include <fcntl.h>
#  include <unistd.h>
#  define orvtrace_getpid getpid
#endif

namespace orvtrace {

namespace {

using namespace k5216a_trace;
using Steady = std::chrono::steady_clock;

// The trace file through the system's own calls, not the C library's
// streams: when a Windows process ends, its other threads are stopped
// wherever they are, and a stream lock held by the flush thread would hold
// the process's exit for ever.
class File {
public:
    bool open(const std::string &path)
    {
#if defined(_WIN32)
        handle_ = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        return handle_ != INVALID_HANDLE_VALUE;
#else
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return fd_ >= 0;
#endif
    }
    bool is_open() const
    {
#if defined(_WIN32)
        return handle_ != INVALID_HANDLE_VALUE;
#else
        return fd_ >= 0;
#endif
    }
    // Whole or nothing more: a short write goes on where it stopped.
    void write(const uint8_t *data, size_t size)
    {
        while (size > 0 && is_open()) {
#if defined(_WIN32)
            DWORD done = 0;
            if (!WriteFile(handle_, data, static_cast<DWORD>(size), &done, nullptr) || done == 0)
                return;
#else
            const ssize_t done = ::write(fd_, data, size);
            if (done <= 0)
                return;
#endif
            data += done;
            size -= static_cast<size_t>(done);
        }
    }
    void close()
    {
#if defined(_WIN32)
        if (is_open())
            CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
#else
        if (is_open())
            ::close(fd_);
        fd_ = -1;
#endif
    }

private:
#if defined(_WIN32)
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
};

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
        if (!file_.is_open())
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
        if (flusher_.joinable())
            flusher_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        close_locked();
    }

    // The end of a Windows process: its other threads are gone, stopped
    // wherever they were, so the flush thread is left alone. No other thread
    // runs any more, so the rest is written even when the flush thread died
    // holding the lock between two of its writes; only a thread stopped
    // inside a write leaves the buffer alone (its records are on their way).
    void finish_at_process_end()
    {
        const bool locked = mutex_.try_lock();
        if (locked || !writing_.load())
            close_locked();
        if (locked)
            mutex_.unlock();
    }

private:
    void open_locked(const std::string &path)
    {
        opened_ = true;
        if (!file_.open(path)) {
            std::fprintf(stderr, "ORVSDK tracer: cannot write the trace file %s (ORVSDK_TRACE_FILE); "
                                 "host calls go on unrecorded\n", path.c_str());
            return;
        }
        const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        const auto header = encode_header(static_cast<uint64_t>(wall.count()));
        file_.write(header.data(), header.size());
        if (!flusher_.joinable())
            flusher_ = std::thread([this] { flush_loop(); });
    }

    void write_locked()
    {
        writing_.store(true);
        if (used_ > 0)
            file_.write(buffer_, used_ * kRecordSize);
        used_ = 0;
        writing_.store(false);
    }

    void close_locked()
    {
        write_locked();
        file_.close();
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
    std::atomic<bool> writing_{false};   // a write of the buffer is under way
    const Steady::time_point start_;
    bool opened_ = false;
    File file_;
    size_t used_ = 0;
    uint8_t buffer_[kBufferRecords * kRecordSize];
};

#if defined(_WIN32)
// Never destroyed on Windows (finish() writes its rest): a destructor would
// have to join or detach a flush thread that the process's end has killed.
std::atomic<Recorder *> g_recorder{nullptr};
Recorder &recorder()
{
    static Recorder *r = [] {
        Recorder *made = new Recorder;
        g_recorder.store(made);
        return made;
    }();
    return *r;
}
#else
Recorder &recorder()
{
    static Recorder r;
    return r;
}
#endif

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

#if defined(_WIN32)
void finish()
{
    if (Recorder *r = g_recorder.load())
        r->finish_at_process_end();
}
#endif

}  // namespace orvtrace

#if defined(ORVTRACE_IN_PROCESS)
void orvtrace_record_to(const char *path) { orvtrace::recorder().restart(path); }
#endif
