// replay_host.cpp - the replay host library: a drop-in ORVSDK
// (bin/replay/libORVSDK.so, bin/replay/ORVSDK.dll) that answers every
// register read of a program from a recorded trace (ORVSDK_REPLAY_FILE) and
// checks every register access against it (k5216a_trace::Replay). Any
// program of the library, the k5216a tool among them, runs on it unchanged;
// at its end the replay reports how many accesses matched and the first one
// that differed, on the standard error or in the file ORVSDK_REPLAY_REPORT.
// With ORVSDK_REPLAY_EXIT=N a divergence, or a trace that cannot be read,
// ends the program with exit code N (1 to 255) instead of its own, so that a
// script or a test run fails on it.
//
// Slot s answers at 0x100 * (s + 1), as on the stand-in; a port outside the
// slots reads 0xFF. The interrupt attach succeeds, but no stub and no timer
// callback ever runs: a recording whose callbacks did work replays only up
// to them.
#include "ORVSDK.h"
#include "k5216a_trace.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#endif
#include <memory>
#include <string>

namespace {

constexpr uint32_t kWindow = 0x100;
constexpr int kSlots = 8;

class ReplayHost {
public:
    ReplayHost()
    {
        const char *file = std::getenv("ORVSDK_REPLAY_FILE");
        path_ = file ? file : "";
        try {
            if (path_.empty())
                throw std::runtime_error("ORVSDK_REPLAY_FILE names no trace file");
            replay_ = std::make_unique<k5216a_trace::Replay>(k5216a_trace::read_trace(path_));
        } catch (const std::exception &e) {
            error_ = e.what();
            report("ORVSDK replay: " + error_ + "; the backplane reads as empty");
        }
    }

    ~ReplayHost()
    {
        if (!replay_) {
            fail_the_run();
            return;
        }
        std::string text = "ORVSDK replay: " + path_ + ": " + std::to_string(replay_->matched()) + " of " +
                           std::to_string(replay_->recorded()) + " accesses matched";
        const auto d = replay_->divergence();
        if (d)
            text += "; " + d->text();
        else
            text += ", no divergence";
        report(text);
        if (d)
            fail_the_run();
    }

    int32_t read(uint32_t offset)
    {
        const int slot = slot_of(offset);
        return replay_ && slot >= 0 ? replay_->read(slot, offset % kWindow) : 0xFF;
    }
    void write(uint32_t offset, int32_t value)
    {
        const int slot = slot_of(offset);
        if (replay_ && slot >= 0)
            replay_->write(slot, offset % kWindow, static_cast<uint8_t>(value));
    }

private:
    static int slot_of(uint32_t offset)
    {
        return offset >= kWindow && offset < kWindow * (kSlots + 1) ? static_cast<int>(offset / kWindow) - 1 : -1;
    }
    // The program's end with ORVSDK_REPLAY_EXIT's code, where it names one.
    // This runs as the host library is unloaded at the program's end: its
    // output is flushed first, then nothing else runs.
    static void fail_the_run()
    {
        const char *code = std::getenv("ORVSDK_REPLAY_EXIT");
        const int n = code ? std::atoi(code) : 0;
        if (n < 1 || n > 255)
            return;
        std::fflush(nullptr);
#if defined(_WIN32)
        ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(n));
#else
        std::_Exit(n);
#endif
    }
    static void report(const std::string &text)
    {
        const char *to = std::getenv("ORVSDK_REPLAY_REPORT");
        std::FILE *f = to && *to ? std::fopen(to, "w") : nullptr;
        std::fprintf(f ? f : stderr, "%s\n", text.c_str());
        if (f)
            std::fclose(f);
    }

    std::string path_, error_;
    std::unique_ptr<k5216a_trace::Replay> replay_;
};

ReplayHost &host()
{
    static ReplayHost h;
    return h;
}

}  // namespace

extern "C" {

ORVSDK_API uint32_t ORVSDK_CALL _orv_get_slot_offset(int32_t slot)
{
    host();
    return slot >= 0 && slot < kSlots ? kWindow * static_cast<uint32_t>(slot + 1) : 0;
}
ORVSDK_API int32_t ORVSDK_CALL _orv_inp(uint32_t offset) { return host().read(offset); }
ORVSDK_API void ORVSDK_CALL _orv_outp(uint32_t offset, int32_t value) { host().write(offset, value); }
ORVSDK_API int32_t ORVSDK_CALL orv_SetBPTimerOut(uint32_t, uint32_t, orv_HostHandler) { return 1; }
ORVSDK_API int32_t ORVSDK_CALL orv_SetBPTimerInterruptPriority(int32_t, int32_t) { return 1; }
ORVSDK_API int32_t ORVSDK_CALL orv_KillBPTimer(int32_t) { return 1; }
ORVSDK_API int32_t ORVSDK_CALL orv_PrepareSlotInterrupt(int32_t, int32_t) { return 1; }
ORVSDK_API int32_t ORVSDK_CALL orv_AttachSlotHandler(int32_t, orv_HostHandler) { return 1; }
ORVSDK_API int32_t ORVSDK_CALL orv_SetSlotHandlerParam(int32_t, int32_t) { return 1; }
ORVSDK_API int32_t ORVSDK_CALL orv_SwitchSlotInterrupt(int32_t, int32_t) { return 1; }
ORVSDK_API int32_t ORVSDK_CALL orv_DetachSlotHandler(int32_t) { return 1; }

}  // extern "C"
