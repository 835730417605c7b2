cmake_minimum_required(VERSION 3.25)
# Writes the DLL's module-definition file and the shared library's version
# script from the export list, after checking the public header against it.
#   cmake -DEXPORTS=<exports.tsv> -DHEADER=<VELDRADLL1.h> [-DDEF=<out.def>]
#         [-DMAP=<out.map>] -P GenerateExports.cmake
include(${CMAKE_CURRENT_LIST_DIR}/ExportList.cmake)

veldra_read_exports(${EXPORTS} exports)
veldra_check_header_exports(${HEADER} "${exports_NAMES}")

if(DEFINED DEF)
  set(text "; Generated from src/api/exports.tsv. The DLL's exports: stdcall functions\n")
  string(APPEND text "; under their plain names at fixed ordinals, which hosts may bind to.\n")
  string(APPEND text "LIBRARY VELDRADLL1\nEXPORTS\n")
  foreach(name ordinal IN ZIP_LISTS exports_NAMES exports_ORDINALS)
    veldra_stdcall_bytes(${HEADER} ${name} bytes)
    string(APPEND text "    ${name}=${name}@${bytes} @${ordinal}\n")
  endforeach()
  file(WRITE ${DEF} "${text}")
endif()

if(DEFINED MAP)
  set(text "/* Generated from src/api/exports.tsv. Only the API leaves the shared\n")
  string(APPEND text "   library; template instances the compiler emits with default visibility\n")
  string(APPEND text "   (libstdc++'s) stay local too. */\n{\n  global:\n")
  foreach(name IN LISTS exports_NAMES)
    string(APPEND text "    ${name};\n")
  endforeach()
  string(APPEND text "  local:\n    *;\n};\n")
  file(WRITE ${MAP} "${text}")
endif()
