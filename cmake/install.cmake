# What `cmake --install` puts under its prefix: the executables, the decoding
# library shared (libtamrak.so.1) and static (libtamrak.a) with its headers, a
# CMake package (find_package(Tamrak CONFIG) gives Tamrak::tamrak, the shared
# library, and Tamrak::tamrak_static), a pkg-config file and the man pages. The
# package and the pkg-config file are relocatable: they find the prefix from
# where they were installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(tamrak_shared PROPERTIES OUTPUT_NAME tamrak EXPORT_NAME tamrak)
set_target_properties(tamrak_core PROPERTIES OUTPUT_NAME tamrak EXPORT_NAME tamrak_static)
foreach(library tamrak_core tamrak_shared)
  target_include_directories(${library} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()

install(TARGETS tamrak RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET miotool)
  install(TARGETS miotool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Completion for bash, where bash-completion looks for it by the command's
  # name (tamrak's is in the same file, so it is installed under both).
  foreach(command miotool tamrak)
    install(FILES ${PROJECT_SOURCE_DIR}/completions/miotool
      DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${command})
  endforeach()
endif()
install(TARGETS tamrak_shared tamrak_core EXPORT TamrakTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Unspecified
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/include/tamrak)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tamrak
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
endif()
install(FILES ${PROJECT_BINARY_DIR}/include/tamrak/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tamrak)

set(TAMRAK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tamrak)
install(EXPORT TamrakTargets NAMESPACE Tamrak:: FILE TamrakTargets.cmake
  DESTINATION ${TAMRAK_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TamrakConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TamrakConfig.cmake INSTALL_DESTINATION ${TAMRAK_CMAKE_DIR})
# A minor version only adds to the interface (abi/abi.sh holds it to that):
# a program asking for 1.0 builds and runs against any later 1.x.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TamrakConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TamrakConfig.cmake ${PROJECT_BINARY_DIR}/TamrakConfigVersion.cmake
  DESTINATION ${TAMRAK_CMAKE_DIR})

# tamrak.pc sits in LIBDIR/pkgconfig; its prefix is the path back up from there.
file(RELATIVE_PATH TAMRAK_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" TAMRAK_PC_PREFIX "${TAMRAK_PC_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tamrak.pc.in ${PROJECT_BINARY_DIR}/tamrak.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tamrak.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The man pages carry the project version.
foreach(page tamrak miotool)
  if(page STREQUAL tamrak OR TARGET ${page})
    configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1.in ${PROJECT_BINARY_DIR}/man/${page}.1 @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/man/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
