# Every Windows binary runs on Windows XP SP3 (POSReady 2009) and later, as
# many point-of-sale PCs beside the scales still do. Included before any
# target is defined, so that all of them get it.
#
# The headers declare only what XP has: a later function does not compile.
add_compile_definitions(_WIN32_WINNT=0x0501 WINVER=0x0501)

# Debian's static winpthreads (under std::thread and std::mutex) is built for
# Vista and imports GetTickCount64; scripts/build-winpthreads-mingw.sh builds
# the same source for XP, and its directory comes first on the library path.
set(VELDRA_WINPTHREAD_DIR "" CACHE PATH
    "winpthreads built for Windows XP (scripts/build-winpthreads-mingw.sh)")
if(NOT EXISTS "${VELDRA_WINPTHREAD_DIR}/lib/libwinpthread.a")
  message(FATAL_ERROR "no winpthreads for Windows XP in '${VELDRA_WINPTHREAD_DIR}': run "
                      "scripts/build-winpthreads-mingw.sh and set VELDRA_WINPTHREAD_DIR")
endif()
link_directories(BEFORE ${VELDRA_WINPTHREAD_DIR}/lib)

