#!/usr/bin/env bash
# Builds JsonCpp for 32-bit Windows from Debian's source package, as a static
# library, into build/deps/jsoncpp-i686. Nothing of JsonCpp is kept in the
# repository; an existing prefix is reused as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

. scripts/jsoncpp-build.sh
build_static_jsoncpp "jsoncpp for i686" "$root/build/deps/jsoncpp-i686" \
    "$root/build/deps/jsoncpp-src" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake"
