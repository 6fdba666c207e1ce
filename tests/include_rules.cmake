# include_rules.cmake - who may include what (docs/layout.md). The stand-in
# host is three rooms, each including only rooms below it:
#
#   host/     the backplane, dispatch, clock and call trace: nothing of sim/ or standin/
#   sim/      the devices: nothing of standin/
#   standin/  the bench: host/ and sim/
#
# The library (driver/), the trace format (trace/), the acquisition engine
# (acq/), the tool (tools/) and the example programs (examples/) include
# nothing of the three: they use include/ as an application does, and the
# engine not even the host services (ORVSDK.h): it drives the modules
# through the library alone. The one exception is the guide's bench
# set-up, examples/guide/simulated_bench.cpp, which builds the backplane the
# guide's programs run on through the host's control API.
#
#   cmake -DSOURCE_DIR=<source tree> -P include_rules.cmake
#
# Fails naming every source and the header of a room it may not include.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "give -DSOURCE_DIR=<source tree>")
endif()

set(rooms host sim standin)
foreach(room ${rooms})
  file(GLOB headers ${SOURCE_DIR}/${room}/*.h ${SOURCE_DIR}/${room}/*.hpp)
  if(NOT headers)
    message(FATAL_ERROR "no header found under ${SOURCE_DIR}/${room}")
  endif()
  foreach(header ${headers})
    get_filename_component(name ${header} NAME)
    list(APPEND names_${room} ${name})
  endforeach()
endforeach()

# Folder, then the rooms it may not include.
set(rule_host sim standin)
set(rule_sim standin)
set(rule_driver host sim standin)
set(rule_trace host sim standin)
set(rule_acq host sim standin)
set(rule_tools host sim standin)
set(rule_examples host sim standin)
set(exempt examples/guide/simulated_bench.cpp)

set(broken 0)
set(checked 0)
foreach(folder host sim driver trace acq tools examples)
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
       ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.hpp ${SOURCE_DIR}/${folder}/*.c ${SOURCE_DIR}/${folder}/*.cpp)
  list(REMOVE_ITEM sources ${exempt})
  foreach(source ${sources})
    math(EXPR checked "${checked} + 1")
    file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" included "${line}")
      get_filename_component(name "${included}" NAME)
      if(folder STREQUAL acq AND name STREQUAL "ORVSDK.h")
        message(SEND_ERROR "${source} includes ORVSDK.h: the engine drives the modules through the library alone")
        math(EXPR broken "${broken} + 1")
      endif()
      foreach(room ${rule_${folder}})
        if(name IN_LIST names_${room} OR included MATCHES "(^|/)${room}/")
          message(SEND_ERROR "${source} includes ${included}, a header of ${room}/, which ${folder}/ may not include")
          math(EXPR broken "${broken} + 1")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
if(broken EQUAL 0)
  message(STATUS "include rules: ${checked} sources of host/, sim/, driver/, trace/, acq/, tools/ and examples/ "
                 "include no room above their own")
endif()
