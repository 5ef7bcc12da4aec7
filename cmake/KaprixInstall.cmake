# `cmake --install` of a build tree lays out the kit that other projects use:
#
#   bin/kaprix-pack          the packer for Linux (from the host tree)
#   bin/kaprix-pack.exe      the packer for Windows (Windows tree)
#   share/kaprix/launcher.exe, share/kaprix/launcher-console.exe
#                            the prebuilt launchers (Windows tree)
#   lib/cmake/Kaprix/        the CMake package: find_package(Kaprix) gives
#                            kaprix_package_application (Windows tree)
#
# Install the Windows tree (scripts/build.sh builds both): it takes the host
# packer from KAPRIX_HOST_TOOLS_DIR, so one install holds the packers for both
# systems. A project that uses the kit needs neither MinGW nor these sources.

include(GNUInstallDirs)

install(TARGETS kaprix-pack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(NOT KAPRIX_WINDOWS)
  return()
endif()

install(PROGRAMS "${KAPRIX_HOST_TOOLS_DIR}/kaprix-pack" DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS kaprix_kit_launcher kaprix_kit_launcher_console
        RUNTIME DESTINATION ${CMAKE_INSTALL_DATADIR}/kaprix)

set(package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/Kaprix")
include(CMakePackageConfigHelpers)
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/KaprixConfig.cmake.in"
                              "${CMAKE_BINARY_DIR}/KaprixConfig.cmake"
                              INSTALL_DESTINATION "${package_dir}"
                              PATH_VARS CMAKE_INSTALL_BINDIR CMAKE_INSTALL_DATADIR)
write_basic_package_version_file("${CMAKE_BINARY_DIR}/KaprixConfigVersion.cmake"
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion
                                 ARCH_INDEPENDENT)
install(FILES "${CMAKE_BINARY_DIR}/KaprixConfig.cmake" "${CMAKE_BINARY_DIR}/KaprixConfigVersion.cmake"
              "${CMAKE_CURRENT_LIST_DIR}/KaprixPackage.cmake"
        DESTINATION "${package_dir}")
