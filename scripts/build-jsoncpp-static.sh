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

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

if ! apt-cache showsrc libjsoncpp 2>/dev/null | grep -q '^Package: libjsoncpp$'; then
    echo "adding a deb-src entry for bookworm main"
    as_root tee /etc/apt/sources.list.d/veldra-deb-src.sources >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    as_root apt-get update -qq
fi

rm -rf "$work"
mkdir -p "$work"
(
    cd "$work"
    apt-get source --download-only libjsoncpp
    dsc=$(ls libjsoncpp_*.dsc | head -n 1)
    # The .dsc checksums are verified; the signature check needs a keyring
    # that a build machine does not have.
    dpkg-source --no-check -x "$dsc" source
)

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
