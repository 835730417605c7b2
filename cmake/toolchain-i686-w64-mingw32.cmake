# Cross-build for 32-bit Windows with mingw-w64 on Debian. The posix-threads
# compiler is required: the win32-threads one has no std::thread/std::future.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VELDRA_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VELDRA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELDRA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VELDRA_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VELDRA_MINGW_TRIPLET})
# Host programs (wine, objdump, the simulator) from the build machine;
# libraries, headers and packages only for the target.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under wine from CTest.
find_program(VELDRA_WINE wine)
if(VELDRA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELDRA_WINE})
endif()
