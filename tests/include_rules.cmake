# include_rules.cmake - who may include what. The acquisition engine (acq/)
# sees include/ alone and not even the host services (ORVSDK.h). The tool (tools/) and the
# example programs (examples/) use the library as an application does:
# include/ (and the tool the trace format of trace/), nothing of the stand-in
# host (host/) or the simulation (sim/). The one exception is the guide's
# bench set-up, examples/guide/simulated_bench.cpp, which builds the
# backplane the guide's programs run on through the host's control API.
#
#   cmake -DSOURCE_DIR=<source tree> -P include_rules.cmake
#
# Fails naming every source and the header of host/ or sim/ it includes.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "give -DSOURCE_DIR=<source tree>")
endif()

# The names of the headers of host/ and sim/.
file(GLOB private_headers ${SOURCE_DIR}/host/*.h ${SOURCE_DIR}/host/*.hpp ${SOURCE_DIR}/sim/*.h ${SOURCE_DIR}/sim/*.hpp)
set(private_names "")
foreach(header ${private_headers})
  get_filename_component(name ${header} NAME)
  get_filename_component(dir ${header} DIRECTORY)
  get_filename_component(dir ${dir} NAME)
  list(APPEND private_names ${name})
  set(home_${name} ${dir})
endforeach()
list(LENGTH private_names count)
if(count EQUAL 0)
  message(FATAL_ERROR "no header found under ${SOURCE_DIR}/host or ${SOURCE_DIR}/sim")
endif()

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/acq/*.h ${SOURCE_DIR}/acq/*.cpp
     ${SOURCE_DIR}/tools/*.h ${SOURCE_DIR}/tools/*.hpp ${SOURCE_DIR}/tools/*.c ${SOURCE_DIR}/tools/*.cpp
     ${SOURCE_DIR}/examples/*.h ${SOURCE_DIR}/examples/*.c ${SOURCE_DIR}/examples/*.cpp)
list(REMOVE_ITEM sources examples/guide/simulated_bench.cpp)

set(broken 0)
foreach(source ${sources})
  file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" included "${line}")
    get_filename_component(name "${included}" NAME)
    if(source MATCHES "^acq/" AND name STREQUAL "ORVSDK.h")
      message(SEND_ERROR "${source} includes ORVSDK.h: the engine drives the modules through the library alone")
      math(EXPR broken "${broken} + 1")
    endif()
    if(name IN_LIST private_names OR included MATCHES "(^|/)(host|sim)/")
      set(home "host/ or sim/")
      if(DEFINED home_${name})
        set(home "${home_${name}}/")
      endif()
      message(SEND_ERROR "${source} includes ${included}, a header of ${home}")
      math(EXPR broken "${broken} + 1")
    endif()
  endforeach()
endforeach()
list(LENGTH sources checked)
if(broken EQUAL 0)
  message(STATUS "include rules: ${checked} sources of acq/, tools/ and examples/ include nothing of host/ or sim/")
endif()
