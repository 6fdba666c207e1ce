// windows_frames.cpp - the program's unwind tables for its own unwinder.
#include "windows_frames.h"

#ifdef _WIN32

#include <windows.h>

// The unwinder of the statically linked GCC run time (libgcc_eh).
extern "C" void __register_frame_info(const void *begin, void *object);

namespace k5216a_tool {

namespace {

struct EhBases {   // libgcc's struct dwarf_eh_bases
    void *tbase, *dbase, *func;
};
using FindFde = const void *(*)(void *pc, EhBases *bases);

// The unwinder's record of the registered tables (libgcc's struct object,
// smaller than this), kept for the program's lifetime.
void *g_tables_record[16];

}  // namespace

void register_own_unwind_tables()
{
    HMODULE shared = ::GetModuleHandleA("libgcc_s_dw2-1.dll");
    if (!shared)
        return;   // the start-up code registered them with the program's own unwinder
    const auto find = reinterpret_cast<FindFde>(reinterpret_cast<void *>(::GetProcAddress(shared, "_Unwind_Find_FDE")));
    if (!find)
        return;
    // An entry of this very function lies in the program's .eh_frame section,
    // which the shared unwinder knows: the section holding it is the one.
    EhBases bases{};
    const char *entry = static_cast<const char *>(find(reinterpret_cast<void *>(&register_own_unwind_tables), &bases));
    if (!entry)
        return;
    const char *image = reinterpret_cast<const char *>(::GetModuleHandleA(nullptr));
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(image + reinterpret_cast<const IMAGE_DOS_HEADER *>(image)->e_lfanew);
    const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        const char *begin = image + section->VirtualAddress;
        if (entry >= begin && entry < begin + section->Misc.VirtualSize) {
            __register_frame_info(begin, g_tables_record);
            return;
        }
    }
}

}  // namespace k5216a_tool

#else

namespace k5216a_tool {

void register_own_unwind_tables() {}

}  // namespace k5216a_tool

#endif
