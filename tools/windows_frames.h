// windows_frames.h - C++ exceptions of the statically linked k5216a.exe
// beside a host library that loads the shared GCC run time.
#ifndef K5216A_TOOL_WINDOWS_FRAMES_H
#define K5216A_TOOL_WINDOWS_FRAMES_H

namespace k5216a_tool {

// k5216a.exe carries its own copy of the GCC unwinder. When a DLL it loads
// (the stand-in ORVSDK.dll) brings in libgcc_s_dw2-1.dll, the program's
// start-up code hands the program's unwind tables to that DLL's unwinder
// instead, and the program's own unwinder finds no handler for any throw.
// Registers the tables with the program's own unwinder as well; does nothing
// when no shared GCC run time is loaded (the controller's ORVSDK.dll) or off
// Windows. Called first thing in main().
void register_own_unwind_tables();

}  // namespace k5216a_tool

#endif
