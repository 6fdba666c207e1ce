# A header-only package of Debian's: its CMake package where there is one,
# else (the Windows cross build, whose search root holds no package of the
# build machine) an imported target over a folder that holds only the
# build machine's header folder.
#   k5216a_header_package(TARGET PACKAGE VERSION HEADER_DIR HEADER)
function(k5216a_header_package target package version header_dir header)
  find_package(${package} ${version} QUIET)
  if(TARGET ${target})
    return()
  endif()
  find_file(K5216A_${package}_HEADER ${header} PATHS /usr/include/${header_dir} NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  get_filename_component(dir ${K5216A_${package}_HEADER} DIRECTORY)
  set(root ${PROJECT_BINARY_DIR}/third_party_${package})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${dir} ${root}/${header_dir} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} SYSTEM INTERFACE ${root})
endfunction()
