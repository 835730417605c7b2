#!/usr/bin/env bash
# Builds winpthreads (the POSIX threads under std::thread, std::mutex and
# std::future of the posix-threads cross-compiler) for Windows XP, from
# Debian's mingw-w64 source package of the installed version, as a static
# library into build/deps/winpthreads-i686. Debian's own libwinpthread.a is
# built for Vista and later and imports GetTickCount64, which XP lacks; this
# one is the same source built with _WIN32_WINNT=0x0501. The Windows build
# links it in place of Debian's (VELDRA_WINPTHREAD_DIR). An existing prefix is
# reused when it was built from the installed version.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

prefix="$root/build/deps/winpthreads-i686"
work="$root/build/deps/winpthreads-src"
host=i686-w64-mingw32

# The headers the build compiles against are the installed package's, so
# the library is built from that very version.
version=$(dpkg-query -W -f='${source:Version}' mingw-w64-i686-dev 2>/dev/null) ||
    { echo "mingw-w64-i686-dev is not installed (Debian: g++-mingw-w64-i686-posix)" >&2; exit 1; }
if [ -f "$prefix/lib/libwinpthread.a" ] && [ "$(cat "$prefix/version" 2>/dev/null)" = "$version" ]; then
    echo "winpthreads for i686 (XP): using $prefix"
    exit 0
fi

. scripts/debian-source.sh
unpack_debian_source "mingw-w64=$version" "$work"

build="$work/build"
mkdir -p "$build"
(
    cd "$build"
    "$work/source/mingw-w64-libraries/winpthreads/configure" --host=$host \
        --prefix="$prefix.tmp" --disable-shared --enable-static \
        CC=$host-gcc-posix AR=$host-ar RANLIB=$host-ranlib \
        CFLAGS="-O2 -g -ffile-prefix-map=$work=. -D_WIN32_WINNT=0x0501 -DWINVER=0x0501" \
        >configure.log 2>&1 || { cat configure.log >&2; exit 1; }
    rm -rf "$prefix.tmp"
    (make -j"$(nproc)" && make install) >make.log 2>&1 || { cat make.log >&2; exit 1; }
)
rm -f "$prefix.tmp"/lib/*.la

# Proof that it worked: no call into a system function that XP lacks.
library="$prefix.tmp/lib/libwinpthread.a"
if $host-nm "$library" | grep -E '__imp__(GetTickCount64|InitializeSRWLock|InitOnce|.*ConditionVariable)'; then
    echo "$library still refers to functions that Windows XP lacks" >&2
    exit 1
fi
# gcc's driver asks for -lpthread; both names are the one library.
cp "$library" "$prefix.tmp/lib/libpthread.a"
echo "$version" >"$prefix.tmp/version"
# Moved in place whole, so that an interrupted build never leaves a prefix
# that looks complete.
rm -rf "$prefix"
mv "$prefix.tmp" "$prefix"
rm -rf "$work"
echo "winpthreads for i686 (XP): built into $prefix"
