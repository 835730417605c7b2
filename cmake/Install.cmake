# `cmake --install` for Linux: the header pair, the versioned shared library
# with its links, the two programs, the docs and examples, a CMake package
# (find_package(VELDRADLL1 CONFIG) -> VELDRADLL1::VELDRADLL1) and
# VELDRADLL1.pc; and CPack's Debian package of the same files.
include(CMakePackageConfigHelpers)

set(VELDRA_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VELDRADLL1)

install(TARGETS VELDRADLL1 EXPORT VELDRADLL1Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP COMPONENT runtime
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS VELDRADLL1 LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_ONLY
        COMPONENT development)
install(FILES include/VELDRADLL1.h ${VELDRA_GENERATED_INCLUDE}/VELDRADLL1_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# The programs find the library of their own prefix, never the build tree's;
# in a system prefix the loader's default path does.
file(RELATIVE_PATH VELDRA_BIN_TO_LIB /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
foreach(tool veldra veldra-scalesim)
  if(TARGET ${tool})
    list(FIND CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES ${CMAKE_INSTALL_FULL_LIBDIR} system_dir)
    if(system_dir EQUAL -1)
      set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${VELDRA_BIN_TO_LIB}")
    endif()
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  endif()
endforeach()

install(FILES README.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT runtime)
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT runtime)
install(DIRECTORY hosts/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/hosts COMPONENT development)

install(EXPORT VELDRADLL1Targets NAMESPACE VELDRADLL1::
        DESTINATION ${VELDRA_CMAKE_PACKAGE_DIR} COMPONENT development)
configure_package_config_file(cmake/VELDRADLL1Config.cmake.in
                              ${CMAKE_BINARY_DIR}/VELDRADLL1Config.cmake
                              INSTALL_DESTINATION ${VELDRA_CMAKE_PACKAGE_DIR})
# Hosts built for 1.x run with any later 1.y: the SONAME says the same.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VELDRADLL1ConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/VELDRADLL1Config.cmake
              ${CMAKE_BINARY_DIR}/VELDRADLL1ConfigVersion.cmake
        DESTINATION ${VELDRA_CMAKE_PACKAGE_DIR} COMPONENT development)

install(CODE "
  set(VELDRA_PC_TEMPLATE \"${CMAKE_SOURCE_DIR}/cmake/VELDRADLL1.pc.in\")
  set(VELDRA_PC_BUILD_FILE \"${CMAKE_BINARY_DIR}/install/VELDRADLL1.pc\")
  set(VELDRA_PC_DESTINATION \"${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
  set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(VELDRA_DESCRIPTION \"${VELDRA_DESCRIPTION}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/InstallPkgConfig.cmake\")"
  COMPONENT development)

# One Debian package of everything; dpkg-shlibdeps finds the dependencies
# (libjsoncpp, libstdc++).
set(CPACK_PACKAGE_NAME veldradll1)
set(CPACK_PACKAGE_VENDOR "VELDRADLL1")
set(CPACK_PACKAGE_CONTACT "VELDRADLL1 maintainers <veldradll1@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${VELDRA_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "VELDRADLL1 lets a shop's back-office or point-of-sale program put product data, preset keys and\n"
    "label formats on networked label-printing scales and fetch their sales data. This package\n"
    "holds the shared library, its header and CMake/pkg-config files, the command-line tool\n"
    "veldra and the scale simulator veldra-scalesim.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
