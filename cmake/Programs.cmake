# Helpers for the programs of the tree (the tools, the Windows host test).

# veldra_windows_program_beside_dll(<target> [LOADS_DLL]): on Windows, the
# program goes to bin/ beside VELDRADLL1.dll, where LoadLibrary looks first,
# with the compiler's runtime linked in, so that wine (or a shop's PC) needs
# no runtime DLL of the compiler. LOADS_DLL: the program loads the DLL, which
# is then built first. Nothing happens on other systems.
function(veldra_windows_program_beside_dll target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "LOADS_DLL" "" "")
  if(NOT WIN32)
    return()
  endif()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  if(arg_LOADS_DLL)
    add_dependencies(${target} VELDRADLL1)
  endif()
endfunction()

# veldra_find_header_only(<variable> HEADER <path> ENTRIES <name>... [REQUIRED]):
# sets <variable> to the include directory of a header-only Debian package
# (Asio, CLI11) that holds <path>, or to <variable>-NOTFOUND. The cross build
# uses the build machine's package too, but only its own ENTRIES go on the
# include path, through links in the build tree: the cross compiler never
# sees the rest of /usr/include.
function(veldra_find_header_only variable)
  cmake_parse_arguments(PARSE_ARGV 1 arg "REQUIRED" "HEADER" "ENTRIES")
  set(found_var VELDRA_FOUND_${variable})
  if(CMAKE_CROSSCOMPILING)
    find_path(${found_var} ${arg_HEADER} NO_CMAKE_FIND_ROOT_PATH)
  else()
    find_path(${found_var} ${arg_HEADER})
  endif()
  set(found ${${found_var}})
  if(NOT found)
    if(arg_REQUIRED)
      message(FATAL_ERROR "${arg_HEADER} not found (a header-only Debian package)")
    endif()
    set(${variable} ${variable}-NOTFOUND PARENT_SCOPE)
    return()
  endif()
  if(NOT CMAKE_CROSSCOMPILING)
    set(${variable} ${found} PARENT_SCOPE)
    return()
  endif()
  set(links ${CMAKE_BINARY_DIR}/header-only)
  file(MAKE_DIRECTORY ${links})
  foreach(entry IN LISTS arg_ENTRIES)
    if(EXISTS ${found}/${entry} AND NOT EXISTS ${links}/${entry})
      file(CREATE_LINK ${found}/${entry} ${links}/${entry} SYMBOLIC)
    endif()
  endforeach()
  set(${variable} ${links} PARENT_SCOPE)
endfunction()
