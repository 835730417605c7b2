#!/usr/bin/env bash
# Builds JsonCpp for 32-bit Windows from Debian's source package, as a static
# library, into build/deps/jsoncpp-i686. Nothing of JsonCpp is kept in the
# repository; an existing prefix is reused as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

prefix="$root/build/deps/jsoncpp-i686"
work="$root/build/deps/jsoncpp-src"
toolchain="$root/cmake/toolchain-i686-w64-mingw32.cmake"

if [ -f "$prefix/lib/cmake/jsoncpp/jsoncppConfig.cmake" ]; then
    echo "jsoncpp for i686: using $prefix"
    exit 0
fi

. scripts/debian-source.sh
unpack_debian_source libjsoncpp "$work"

cmake -S "$work/source" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF \
    -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
    -DJSONCPP_WITH_EXAMPLE=OFF -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF \
    -DJSONCPP_WITH_CMAKE_PACKAGE=ON >/dev/null
cmake --build "$work/build"
# Install into a fresh directory and move it in place, so that an
# interrupted build never leaves a prefix that looks complete.
rm -rf "$prefix.tmp"
cmake --install "$work/build" --prefix "$prefix.tmp" >/dev/null
rm -rf "$prefix"
mv "$prefix.tmp" "$prefix"
rm -rf "$work"
echo "jsoncpp for i686: built into $prefix"
