# `cmake --install` for Linux: the header pair, the versioned shared library
# with its links, the two programs, the docs and examples, a CMake package
# (find_package(VELDRADLL1 CONFIG) -> VELDRADLL1::VELDRADLL1) and
# VELDRADLL1.pc, manual pages and bash completion. The Debian packages
# (debian/) split these files.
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
# The live page's module, where `veldra sim --http` looks for it
# (tools/veldra/CMakeLists.txt).
if(TARGET veldra-sim-page AND TARGET veldra)
  get_target_property(VELDRA_SIM_PAGE_DIR veldra-sim-page VELDRA_INSTALL_DIR)
  install(TARGETS veldra-sim-page LIBRARY DESTINATION ${VELDRA_SIM_PAGE_DIR} COMPONENT runtime)
endif()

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

# Manual pages, written from the programs' own --help by help2man (when the
# build machine has it; not from sanitized programs, whose runtime may speak
# up at exit), and bash completion for both programs.
find_program(VELDRA_HELP2MAN help2man)
if(VELDRA_HELP2MAN AND TARGET veldra AND TARGET veldra-scalesim
   AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(VELDRA_MAN_DIR ${CMAKE_BINARY_DIR}/man)
  set(VELDRA_MAN_PAGES)
  foreach(page "veldra|run the jobs of the VELDRADLL1 scale library"
               "veldra-scalesim|simulated label-printing scales on loopback addresses")
    string(REPLACE "|" ";" page "${page}")
    list(GET page 0 tool)
    list(GET page 1 summary)
    add_custom_command(
      OUTPUT ${VELDRA_MAN_DIR}/${tool}.1
      COMMAND ${CMAKE_COMMAND} -E make_directory ${VELDRA_MAN_DIR}
      COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=$<TARGET_FILE_DIR:VELDRADLL1>
              ${CMAKE_SOURCE_DIR}/tools/man/make-man.sh $<TARGET_FILE:${tool}> ${tool} "${summary}"
              ${CMAKE_SOURCE_DIR}/tools/man/${tool}.h2m ${VELDRA_MAN_DIR}/${tool}.1
      DEPENDS ${tool} ${CMAKE_SOURCE_DIR}/tools/man/make-man.sh
              ${CMAKE_SOURCE_DIR}/tools/man/${tool}.h2m
      VERBATIM)
    list(APPEND VELDRA_MAN_PAGES ${VELDRA_MAN_DIR}/${tool}.1)
  endforeach()
  add_custom_target(veldra_man_pages ALL DEPENDS ${VELDRA_MAN_PAGES})
  install(FILES ${VELDRA_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
endif()
foreach(tool veldra veldra-scalesim)
  if(TARGET ${tool})
    install(FILES tools/completion/veldra.bash RENAME ${tool}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT runtime)
  endif()
endforeach()
