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

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# Whether apt knows the source package, i.e. some deb-src entry covers it.
has_source_package() {
    apt-cache showsrc libjsoncpp 2>/dev/null | grep -q '^Package: libjsoncpp$'
}

if ! has_source_package; then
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
