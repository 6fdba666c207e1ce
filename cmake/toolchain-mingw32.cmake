# Cross build for the controller: 32-bit x86 Windows with Debian's mingw-w64
# compilers (posix thread model, so std::thread builds for GoogleTest and the
# stand-in host). CTest runs the programs through wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(K5216A_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER   ${K5216A_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${K5216A_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${K5216A_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL      ${K5216A_MINGW_TRIPLE}-dlltool)
set(CMAKE_OBJDUMP      ${K5216A_MINGW_TRIPLE}-objdump)

# Headers and libraries of the target only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${K5216A_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(K5216A_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR sh;${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${K5216A_WINE})
