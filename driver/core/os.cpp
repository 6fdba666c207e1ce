// os.cpp - the library lock, Sleep, and the load and unload hooks.
#include "module.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <chrono>
#include <mutex>
#include <thread>
#endif

namespace k5216a {

#if defined(_WIN32)

static CRITICAL_SECTION g_lock;

void lock_create() { InitializeCriticalSection(&g_lock); }
void lock_delete() { DeleteCriticalSection(&g_lock); }
void lock_enter() { EnterCriticalSection(&g_lock); }
void lock_leave() { LeaveCriticalSection(&g_lock); }
void sleep_ms(unsigned ms) { Sleep(ms); }

#else

// Constructed by the load hook and destroyed by the unload hook, like the
// critical section of the Windows build.
alignas(std::mutex) static unsigned char g_lock_storage[sizeof(std::mutex)];
static std::mutex *g_lock;

void lock_create() { g_lock = new (g_lock_storage) std::mutex; }
void lock_delete()
{
    g_lock->~mutex();
    g_lock = nullptr;
}
void lock_enter() { g_lock->lock(); }
void lock_leave() { g_lock->unlock(); }
void sleep_ms(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

#endif

}  // namespace k5216a

#if defined(_WIN32)

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        k5216a::lock_create();
    else if (reason == DLL_PROCESS_DETACH)
        k5216a::lock_delete();
    return TRUE;
}

#else

__attribute__((constructor)) static void k5216a_process_attach() { k5216a::lock_create(); }
__attribute__((destructor)) static void k5216a_process_detach() { k5216a::lock_delete(); }

#endif
