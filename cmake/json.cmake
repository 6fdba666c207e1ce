# nlohmann/json (header-only) for the bench files of sim/ and the tool. The
# Windows cross build finds no CMake package of the build machine: it takes
# the same header through a folder that holds only it.
find_package(nlohmann_json 3 QUIET)
if(NOT TARGET nlohmann_json::nlohmann_json)
  find_file(K5216A_NLOHMANN_JSON json.hpp PATHS /usr/include/nlohmann NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  get_filename_component(nlohmann_dir ${K5216A_NLOHMANN_JSON} DIRECTORY)
  set(nlohmann_root ${PROJECT_BINARY_DIR}/third_party)
  file(MAKE_DIRECTORY ${nlohmann_root})
  file(CREATE_LINK ${nlohmann_dir} ${nlohmann_root}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${nlohmann_root})
endif()
