#!/usr/bin/env bash
# Builds JsonCpp for this machine from Debian's source package, as a static
# library with position-independent code, into build/deps/jsoncpp-static:
# the shared library of the Python wheel and the NuGet package links it in,
# so that it needs nothing beyond the C and C++ runtimes. (Debian's
# libjsoncpp-dev has only the shared library.) An existing prefix is reused.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

work="$root/build/deps/jsoncpp-static-src"
. scripts/jsoncpp-build.sh
build_static_jsoncpp "static jsoncpp" "$root/build/deps/jsoncpp-static" "$work" \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$work=."
