# Windows (mingw-w64, 32-bit x86) parts of the build, included by the top-level
# CMakeLists.txt after the targets ORVSDK and orv_k5216A exist.
#
# orv_k5216A.dll  exports the 43 names of driver/core/orv_k5216A.def, carries what it
#                 uses of libgcc and libstdc++ inside, and imports only
#                 ORVSDK.dll and system DLLs (KERNEL32, msvcrt). It links
#                 against an import library made from host/ORVSDK.def, so it
#                 runs with any ORVSDK.dll that exports those 11 names.
# orv_k5216A_acq.dll  the acquisition engine (acq/CMakeLists.txt, which exists
#                 after this file runs): imports orv_k5216A.dll, the C++ run
#                 time DLLs below and the system's DLLs; writes CSV only (no
#                 HDF5 in this build).
# ORVSDK.dll      the stand-in host: the 11 C functions under the names of
#                 host/ORVSDK.def, and the C++ control API (ORVHOST_API) for
#                 the tests and tools. It shares the runtime DLLs copied into
#                 the bin folder with the programs that use that C++ API, so
#                 std::shared_ptr, std::vector and std::function cross the
#                 boundary within one C++ runtime.

set_target_properties(orv_k5216A ORVSDK PROPERTIES PREFIX "")

# ---- stand-in host ---------------------------------------------------------------
target_sources(ORVSDK PRIVATE ${PROJECT_SOURCE_DIR}/host/ORVSDK.def)

# ---- the driver --------------------------------------------------------------------
set(K5216A_ORVSDK_IMPORT_LIB ${PROJECT_BINARY_DIR}/libORVSDK_import.a)
add_custom_command(
  OUTPUT ${K5216A_ORVSDK_IMPORT_LIB}
  COMMAND ${CMAKE_DLLTOOL} --input-def ${PROJECT_SOURCE_DIR}/host/ORVSDK.def
          --dllname ORVSDK.dll --output-lib ${K5216A_ORVSDK_IMPORT_LIB}
  DEPENDS ${PROJECT_SOURCE_DIR}/host/ORVSDK.def
  COMMENT "Import library for ORVSDK.dll from host/ORVSDK.def"
  VERBATIM)
add_custom_target(ORVSDK_import DEPENDS ${K5216A_ORVSDK_IMPORT_LIB})
add_dependencies(orv_k5216A ORVSDK_import)

target_sources(orv_k5216A PRIVATE ${PROJECT_SOURCE_DIR}/driver/core/orv_k5216A.def)
target_link_libraries(orv_k5216A PRIVATE ${K5216A_ORVSDK_IMPORT_LIB})
# The library throws nothing and asks no type of its run time: without
# exception and type tables it needs nothing of libstdc++ beyond headers, so the
# DLL imports no more of the system than its critical section, Sleep and the
# C runtime's formatted print. -static: whatever of libgcc, libstdc++ or
# winpthread it does use goes inside the DLL.
target_compile_options(orv_k5216A PRIVATE -fno-exceptions -fno-rtti)
target_link_options(orv_k5216A PRIVATE -static)

# ---- runtime DLLs of the programs and of ORVSDK.dll -----------------------------
# The loader finds them beside the programs in the one bin folder.
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${dll_path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not ship ${dll}")
  endif()
  file(COPY ${dll_path} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endforeach()

# ---- programs of the build machine ----------------------------------------------
# The tests, the module model, the tool and the examples compute in SSE2 like
# the 64-bit Linux build (x87 excess precision makes a value differ from itself
# once stored). The driver DLL above keeps the compiler's pentiumpro/x87 code
# for any x86 controller.
add_compile_options(-msse2 -mfpmath=sse)

# ---- tests under wine ----------------------------------------------------------------
# A crash must never pass. A Windows test fails on wine's report of an
# unhandled exception or on wine-run.sh's report of a non-zero exit status,
# whatever else it printed; a GoogleTest program passes only when it printed
# GoogleTest's final "[  PASSED  ]" line (tests/CMakeLists.txt). The test
# run turns wine's crash debugger off (scripts/test.sh), so a crashed
# program ends at once with the exception's status.
set(K5216A_WINE_FAIL_REGEX "wine: Unhandled|wine-run: .* exited with status")
set(K5216A_GTEST_PASS_REGEX "\\[  PASSED  \\] [0-9]+ tests?\\.")
