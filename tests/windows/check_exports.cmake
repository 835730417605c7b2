# Reads the DLL's export and import tables with objdump and checks them
# against what hosts bind to: the module name, every export under its plain
# name at its fixed ordinal and nothing else, and imports from system DLLs
# only (no runtime DLL of the compiler).
#   cmake -DOBJDUMP=<objdump> -DDLL=<VELDRADLL1.dll> -P check_exports.cmake
foreach(var OBJDUMP DLL)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed: ${status}")
endif()

set(expected
  "1 DeletePlu" "2 GetTransactionInformation" "3 RecycleReport" "4 SendPluFile"
  "5 SendPluJsonData" "6 SendPreKey" "7 SendPrintFormat" "8 sum1" "9 sum"
  "10 VeldraReleaseBuffer" "11 VeldraSetProgressCallback")
set(required_imports kernel32.dll msvcrt.dll ws2_32.dll)
# Other DLLs that every Windows installation has.
set(allowed_imports ${required_imports} advapi32.dll user32.dll ntdll.dll shell32.dll ole32.dll)

set(failures "")
macro(fail text)
  string(APPEND failures "  ${text}\n")
endmacro()

# Module name as recorded in the export directory.
if(NOT dump MATCHES "\nName[ \t]+[0-9a-fA-F]+[ \t]+([^\n]+)\n")
  fail("no export directory")
elseif(NOT CMAKE_MATCH_1 STREQUAL "VELDRADLL1.dll")
  fail("module name is '${CMAKE_MATCH_1}', want 'VELDRADLL1.dll'")
endif()

if(NOT dump MATCHES "Ordinal Base[ \t]+([0-9]+)")
  fail("no ordinal base")
endif()
set(base ${CMAKE_MATCH_1})

if(dump MATCHES "Export Address Table[ \t]+([0-9a-fA-F]+)\n")
  math(EXPR address_count "0x${CMAKE_MATCH_1}")
  list(LENGTH expected want_count)
  if(NOT address_count EQUAL want_count)
    fail("${address_count} entries in the export address table, want ${want_count}")
  endif()
else()
  fail("no export address table count")
endif()

# objdump lists "[index] name" where ordinal = index + base.
string(REPLACE "\n" ";" lines "${dump}")
set(in_names OFF)
set(actual "")
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_names ON)
  elseif(in_names AND line MATCHES "^[ \t]*\\[[ \t]*([0-9]+)\\][ \t]+(.+)$")
    math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
    list(APPEND actual "${ordinal} ${CMAKE_MATCH_2}")
  elseif(in_names AND line MATCHES "^[ \t]*$")
    set(in_names OFF)
  endif()
endforeach()

foreach(entry IN LISTS actual)
  if(entry MATCHES "@")
    fail("decorated export '${entry}'")
  endif()
  list(FIND expected "${entry}" found)
  if(found EQUAL -1)
    fail("unexpected export '${entry}'")
  endif()
endforeach()
foreach(entry IN LISTS expected)
  list(FIND actual "${entry}" found)
  if(found EQUAL -1)
    fail("missing export '${entry}'")
  endif()
endforeach()

set(imports "")
string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${dump}")
foreach(line IN LISTS import_lines)
  string(REGEX REPLACE "^DLL Name: " "" name "${line}")
  string(STRIP "${name}" name)
  string(TOLOWER "${name}" name)
  list(APPEND imports ${name})
  list(FIND allowed_imports ${name} found)
  if(found EQUAL -1)
    fail("imports from '${name}', which is not a system DLL")
  endif()
endforeach()
foreach(name IN LISTS required_imports)
  list(FIND imports ${name} found)
  if(found EQUAL -1)
    fail("does not import from '${name}'")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${DLL}:\n${failures}exports: ${actual}\nimports: ${imports}")
endif()
list(JOIN actual ", " shown)
list(JOIN imports ", " shown_imports)
message(STATUS "exports: ${shown}")
message(STATUS "imports: ${shown_imports}")
