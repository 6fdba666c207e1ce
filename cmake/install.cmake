# cmake --install: the library with its header, the stand-in host library,
# a CMake package and a pkg-config file.
#
#   find_package(orv_k5216A)   -> orv_k5216A::orv_k5216A (the library, with
#                                 orv_k5216A.h), orv_k5216A::orv_k5216A_acq
#                                 (the acquisition engine, orv_k5216A_acq.h)
#                                 and orv_k5216A::ORVSDK (the stand-in host
#                                 with its own simulated bench)
#   pkg-config orv_k5216A      -> the same, linked by name
#
# A program links the library and the host library by name: on the
# controller the controller's ORVSDK takes the stand-in's place unchanged.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(K5216A_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/orv_k5216A)

if(NOT WIN32)
  # The library finds the host library beside itself, an installed program
  # both in the library folder beside its own: the copy works wherever the
  # prefix is put. The libraries and the tool are built with the run path
  # they are installed with (every library of the build tree lies in bin/,
  # beside the tool): a run path that install rewrites is padded with empty
  # entries, and an empty entry makes the loader look in the current folder
  # for every library, before the system's.
  set_target_properties(orv_k5216A orv_k5216A_acq PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
  if(TARGET orv_k5216A_acq_hdf5)
    set_target_properties(orv_k5216A_acq_hdf5 PROPERTIES BUILD_WITH_INSTALL_RPATH ON)   # HDF5 from the system's folders
  endif()
  file(RELATIVE_PATH bin_to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
  if(TARGET k5216a)
    set_target_properties(k5216a PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}:$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
  endif()
endif()
install(TARGETS orv_k5216A orv_k5216A_acq ORVSDK EXPORT orv_k5216ATargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET orv_k5216A_acq_hdf5)
  # The engine's HDF5 writer, which it loads from its own folder.
  install(TARGETS orv_k5216A_acq_hdf5 LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(FILES include/orv_k5216A.h include/orv_k5216A_acq.h include/ORVSDK.h include/orv_bench.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT orv_k5216ATargets NAMESPACE orv_k5216A:: DESTINATION ${K5216A_PACKAGE_DIR})

configure_package_config_file(cmake/orv_k5216AConfig.cmake.in
  ${PROJECT_BINARY_DIR}/orv_k5216AConfig.cmake INSTALL_DESTINATION ${K5216A_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/orv_k5216AConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/orv_k5216AConfig.cmake ${PROJECT_BINARY_DIR}/orv_k5216AConfigVersion.cmake
        DESTINATION ${K5216A_PACKAGE_DIR})

# The .pc file finds its prefix from where it lies, so a copy installed
# with --prefix anywhere works as it is.
set(K5216A_PC_PREFIX "\${pcfiledir}")
string(REGEX MATCHALL "[^/]+" pc_parts "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
foreach(part ${pc_parts})
  string(APPEND K5216A_PC_PREFIX "/..")
endforeach()
# orv_k5216A_acq.pc: the engine, with the library it requires.
foreach(pc orv_k5216A orv_k5216A_acq)
  configure_file(cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
