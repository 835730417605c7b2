# The Windows form of target VELDRADLL1: VELDRADLL1.dll, exports by the
# module-definition file only, and no runtime DLL of the compiler, so that a
# host needs nothing but the DLL itself and system DLLs.
# VELDRA_DEF_FILE is generated from the export list (CMakeLists.txt).

set_target_properties(VELDRADLL1 PROPERTIES
  PREFIX ""
  OUTPUT_NAME VELDRADLL1
  IMPORT_PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
  LINK_DEPENDS ${VELDRA_DEF_FILE})
target_sources(VELDRADLL1 PRIVATE ${VELDRA_DEF_FILE})

# libgcc, libstdc++ and winpthread linked in. --exclude-all-symbols keeps
# anything but the .def list out of the export table. Sections start on
# page boundaries in the file too, so that a loader can map them as they
# are rather than read each one in (wine does: a third of LoadLibrary).
target_link_options(VELDRADLL1 PRIVATE
  -static -static-libgcc -static-libstdc++
  -Wl,--exclude-all-symbols -Wl,--no-undefined -Wl,--file-alignment,4096)

# The version resource (FileVersion, ProductVersion, ...), compiled by windres.
enable_language(RC)
configure_file(${CMAKE_SOURCE_DIR}/cmake/VELDRADLL1.rc.in ${CMAKE_BINARY_DIR}/VELDRADLL1.rc @ONLY)
target_sources(VELDRADLL1 PRIVATE ${CMAKE_BINARY_DIR}/VELDRADLL1.rc)
# The PE header's image version. Its time stamp needs no option: ld (and
# objcopy when stripping) take SOURCE_DATE_EPOCH when it is set, as
# scripts/package.sh does, so that the same sources give the same DLL.
set_target_properties(VELDRADLL1 PROPERTIES VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
