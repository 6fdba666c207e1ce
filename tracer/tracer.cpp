// tracer.cpp - the tracing ORVSDK: exports the eleven host functions of
// ORVSDK.h, forwards each call to the real host library and records it
// (recorder.h). The callbacks that the library hands to the host (the timer
// callback, the slot interrupt stubs) reach the host wrapped, so that their
// runs appear in the trace, in order with the calls they make.
//
// The real host library: the file named by ORVSDK_TRACE_HOST, else
// ORVSDK_real.dll (Windows) or libORVSDK_real.so beside this library.
#include "ORVSDK.h"
#include "recorder.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace {

using k5216a_trace::Kind;

#if defined(_WIN32)
constexpr const char *kRealHostFile = "ORVSDK_real.dll";
constexpr char kPathSeparator = '\\';
#else
constexpr const char *kRealHostFile = "libORVSDK_real.so";
constexpr char kPathSeparator = '/';
#endif

// The real host's functions.
struct HostTable {
    uint32_t(ORVSDK_CALL *get_slot_offset)(int32_t);
    int32_t(ORVSDK_CALL *inp)(uint32_t);
    void(ORVSDK_CALL *outp)(uint32_t, int32_t);
    int32_t(ORVSDK_CALL *set_timer_out)(uint32_t, uint32_t, orv_HostHandler);
    int32_t(ORVSDK_CALL *set_timer_priority)(int32_t, int32_t);
    int32_t(ORVSDK_CALL *kill_timer)(int32_t);
    int32_t(ORVSDK_CALL *prepare_interrupt)(int32_t, int32_t);
    int32_t(ORVSDK_CALL *attach)(int32_t, orv_HostHandler);
    int32_t(ORVSDK_CALL *set_param)(int32_t, int32_t);
    int32_t(ORVSDK_CALL *switch_interrupt)(int32_t, int32_t);
    int32_t(ORVSDK_CALL *detach)(int32_t);
};

// Stand-ins for an absent real host: an empty backplane that refuses the
// interrupt attach, so the application sees no module and nothing crashes.
uint32_t ORVSDK_CALL absent_slot_offset(int32_t) { return 0; }
int32_t ORVSDK_CALL absent_inp(uint32_t) { return 0xFF; }
void ORVSDK_CALL absent_outp(uint32_t, int32_t) {}
int32_t ORVSDK_CALL absent_timer(uint32_t, uint32_t, orv_HostHandler) { return 0; }
int32_t ORVSDK_CALL absent_two(int32_t, int32_t) { return 0; }
int32_t ORVSDK_CALL absent_one(int32_t) { return 0; }
int32_t ORVSDK_CALL absent_attach(int32_t, orv_HostHandler) { return 0; }
constexpr HostTable kAbsentHost = {absent_slot_offset, absent_inp,   absent_outp, absent_timer,
                                   absent_two,         absent_one,   absent_two,  absent_attach,
                                   absent_two,         absent_two,   absent_one};

#if defined(ORVTRACE_IN_PROCESS)
// The in-process tracer of the tests: the host is the library already
// loaded in the process under the plain names.
void *open_host(std::string &where, std::string &why)
{
    where = "the process";
    why = "no host library is loaded";
    return RTLD_DEFAULT;
}
void *symbol(void *host, const char *name) { return dlsym(host, name); }
#elif defined(_WIN32)
std::string own_folder()
{
    HMODULE self = nullptr;
    char path[MAX_PATH] = {};
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&own_folder), &self) ||
        GetModuleFileNameA(self, path, MAX_PATH) == 0)
        return ".";
    std::string p = path;
    const size_t cut = p.find_last_of("\\/");
    return cut == std::string::npos ? "." : p.substr(0, cut);
}
void *open_host(std::string &where, std::string &why)
{
    HMODULE h = LoadLibraryExA(where.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!h)
        why = "Windows error " + std::to_string(GetLastError());
    return reinterpret_cast<void *>(h);
}
void *symbol(void *host, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(host), name));
}
#else
std::string own_folder()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&own_folder), &info) || !info.dli_fname)
        return ".";
    std::string p = info.dli_fname;
    const size_t cut = p.find_last_of('/');
    return cut == std::string::npos ? "." : p.substr(0, cut);
}
void *open_host(std::string &where, std::string &why)
{
    void *h = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char *e = dlerror();
        why = e ? e : "cannot load it";
    }
    return h;
}
void *symbol(void *host, const char *name) { return dlsym(host, name); }
#endif

template <typename F>
bool bind(void *host, const char *name, F &fn, std::string &why)
{
    fn = reinterpret_cast<F>(symbol(host, name));
    if (!fn)
        why = "it does not export " + std::string(name);
    return fn != nullptr;
}

HostTable load_host()
{
    std::string where;
#if !defined(ORVTRACE_IN_PROCESS)
    const char *setting = std::getenv("ORVSDK_TRACE_HOST");
    where = setting && *setting ? setting : own_folder() + kPathSeparator + kRealHostFile;
#endif
    std::string why;
    HostTable t{};
    void *host = open_host(where, why);
#if defined(ORVTRACE_IN_PROCESS)
    bool ok = true;   // RTLD_DEFAULT is a null handle
#else
    bool ok = host != nullptr;
#endif
    ok = ok && bind(host, "_orv_get_slot_offset", t.get_slot_offset, why);
    ok = ok && bind(host, "_orv_inp", t.inp, why);
    ok = ok && bind(host, "_orv_outp", t.outp, why);
    ok = ok && bind(host, "orv_SetBPTimerOut", t.set_timer_out, why);
    ok = ok && bind(host, "orv_SetBPTimerInterruptPriority", t.set_timer_priority, why);
    ok = ok && bind(host, "orv_KillBPTimer", t.kill_timer, why);
    ok = ok && bind(host, "orv_PrepareSlotInterrupt", t.prepare_interrupt, why);
    ok = ok && bind(host, "orv_AttachSlotHandler", t.attach, why);
    ok = ok && bind(host, "orv_SetSlotHandlerParam", t.set_param, why);
    ok = ok && bind(host, "orv_SwitchSlotInterrupt", t.switch_interrupt, why);
    ok = ok && bind(host, "orv_DetachSlotHandler", t.detach, why);
    if (ok && reinterpret_cast<void *>(t.inp) == reinterpret_cast<void *>(&_orv_inp)) {
        ok = false;
        why = "that is this tracing library itself";
    }
    if (ok)
        return t;
    std::fprintf(stderr,
                 "ORVSDK tracer: cannot use the real host library %s (set ORVSDK_TRACE_HOST to its path): %s; "
                 "the backplane reads as empty\n",
                 where.c_str(), why.c_str());
    return kAbsentHost;
}

const HostTable &host()
{
    static const HostTable table = load_host();
    return table;
}

uint32_t u32(int32_t v) { return static_cast<uint32_t>(v); }

// ---- callbacks --------------------------------------------------------------
// The timer callback and each slot's stub, called by the host through a
// wrapper that records the run around it.
std::atomic<orv_HostHandler> g_timer_callback{nullptr};
std::atomic<orv_HostHandler> g_slot_stub[8];

int32_t run_callback(orv_HostHandler fn, uint32_t who)
{
    orvtrace::record(Kind::CallbackEnter, who, 0, 0);
    const int32_t result = fn ? fn() : 0;
    orvtrace::record(Kind::CallbackReturn, who, 0, u32(result));
    return result;
}

int32_t ORVSDK_CALL timer_wrapper() { return run_callback(g_timer_callback.load(), k5216a_trace::kTimerCallback); }

template <int Slot>
int32_t ORVSDK_CALL stub_wrapper()
{
    return run_callback(g_slot_stub[Slot].load(), Slot);
}
constexpr orv_HostHandler kStubWrappers[8] = {stub_wrapper<0>, stub_wrapper<1>, stub_wrapper<2>, stub_wrapper<3>,
                                              stub_wrapper<4>, stub_wrapper<5>, stub_wrapper<6>, stub_wrapper<7>};

bool known_slot(int32_t slot) { return slot >= 0 && slot < 8; }

}  // namespace

extern "C" {

ORVSDK_API uint32_t ORVSDK_CALL _orv_get_slot_offset(int32_t slot)
{
    const uint32_t base = host().get_slot_offset(slot);
    orvtrace::record(Kind::GetSlotOffset, u32(slot), 0, base);
    return base;
}

ORVSDK_API int32_t ORVSDK_CALL _orv_inp(uint32_t offset)
{
    const int32_t v = host().inp(offset);
    orvtrace::record(Kind::Inp, offset, 0, u32(v));
    return v;
}

ORVSDK_API void ORVSDK_CALL _orv_outp(uint32_t offset, int32_t value)
{
    // Recorded before the write: a device may answer it with an interrupt
    // whose stub runs before this call returns.
    orvtrace::record(Kind::Outp, offset, u32(value), 0);
    host().outp(offset, value);
}

ORVSDK_API int32_t ORVSDK_CALL orv_SetBPTimerOut(uint32_t a, uint32_t b, orv_HostHandler on_timer)
{
    g_timer_callback.store(on_timer);
    const int32_t r = host().set_timer_out(a, b, on_timer ? timer_wrapper : nullptr);
    orvtrace::record(Kind::SetBPTimerOut, a, b, u32(r));
    return r;
}

ORVSDK_API int32_t ORVSDK_CALL orv_SetBPTimerInterruptPriority(int32_t timer, int32_t priority)
{
    const int32_t r = host().set_timer_priority(timer, priority);
    orvtrace::record(Kind::SetBPTimerInterruptPriority, u32(timer), u32(priority), u32(r));
    return r;
}

ORVSDK_API int32_t ORVSDK_CALL orv_KillBPTimer(int32_t timer)
{
    const int32_t r = host().kill_timer(timer);
    orvtrace::record(Kind::KillBPTimer, u32(timer), 0, u32(r));
    return r;
}

ORVSDK_API int32_t ORVSDK_CALL orv_PrepareSlotInterrupt(int32_t slot, int32_t mode)
{
    const int32_t r = host().prepare_interrupt(slot, mode);
    orvtrace::record(Kind::PrepareSlotInterrupt, u32(slot), u32(mode), u32(r));
    return r;
}

ORVSDK_API int32_t ORVSDK_CALL orv_AttachSlotHandler(int32_t slot, orv_HostHandler handler)
{
    // A slot outside 0 to 7 has no wrapper: the host gets the handler as it
    // came (and answers such a slot as it does).
    orv_HostHandler passed = handler;
    if (known_slot(slot) && handler) {
        g_slot_stub[slot].store(handler);
        passed = kStubWrappers[slot];
    }
    const int32_t r = host().attach(slot, passed);
    orvtrace::record(Kind::AttachSlotHandler, u32(slot), 0, u32(r));
    return r;
}

ORVSDK_API int32_t ORVSDK_CALL orv_SetSlotHandlerParam(int32_t slot, int32_t param)
{
    const int32_t r = host().set_param(slot, param);
    orvtrace::record(Kind::SetSlotHandlerParam, u32(slot), u32(param), u32(r));
    return r;
}

ORVSDK_API int32_t ORVSDK_CALL orv_SwitchSlotInterrupt(int32_t slot, int32_t on)
{
    orvtrace::record(Kind::SwitchSlotInterrupt, u32(slot), u32(on), 0);
    return host().switch_interrupt(slot, on);
}

ORVSDK_API int32_t ORVSDK_CALL orv_DetachSlotHandler(int32_t slot)
{
    const int32_t r = host().detach(slot);
    orvtrace::record(Kind::DetachSlotHandler, u32(slot), 0, u32(r));
    return r;
}

#if defined(_WIN32) && !defined(ORVTRACE_IN_PROCESS)
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_DETACH)
        orvtrace::finish();
    return TRUE;
}
#endif

}  // extern "C"
