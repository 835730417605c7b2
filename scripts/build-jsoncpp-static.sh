#!/usr/bin/env bash
# Builds JsonCpp for this machine from Debian's source package, as a static
# library with position-independent code, into build/deps/jsoncpp-static:
# the shared library of the Python wheel and the NuGet package links it in,
# so that it needs nothing beyond the C and C++ runtimes. (Debian's
# libjsoncpp-dev has only the shared library.) An existing prefix is reused.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

prefix="$root/build/deps/jsoncpp-static"
work="$root/build/deps/jsoncpp-static-src"

if [ -f "$prefix/lib/cmake/jsoncpp/jsoncppConfig.cmake" ]; then
    echo "static jsoncpp: using $prefix"
    exit 0
fi

. scripts/debian-source.sh
unpack_debian_source libjsoncpp "$work"

cmake -S "$work/source" -B "$work/build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$work=." \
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
echo "static jsoncpp: built into $prefix"
