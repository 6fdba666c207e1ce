# nlohmann/json (header-only) for the bench files of sim/ and the tool.
include(${CMAKE_CURRENT_LIST_DIR}/header_package.cmake)
k5216a_header_package(nlohmann_json::nlohmann_json nlohmann_json 3 nlohmann json.hpp)
