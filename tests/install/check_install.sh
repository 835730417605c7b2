#!/usr/bin/env bash
# Installs a build into a staging prefix and checks it as an integrator
# would: the files in their GNUInstallDirs places, the SONAME and the links,
# programs that find the staged library (not the build tree's), and two tiny
# consumers, one found by find_package and one by pkg-config, run against
# simulated scales served by the staged veldra-scalesim.
#   check_install.sh BUILD_DIR VERSION WORKDIR
set -euo pipefail
if [ $# -ne 3 ]; then
    echo "usage: check_install.sh BUILD_DIR VERSION WORKDIR" >&2
    exit 64
fi
build=$1 version=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
major=${version%%.*}
stage="$work/stage"
rm -rf "$work"
mkdir -p "$work"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$stage" >"$work/install.log"
libdir=$(cd "$stage" && find lib* -name libVELDRADLL1.so -printf '%h\n' | head -1)
[ -n "$libdir" ] || { fail "no libVELDRADLL1.so under $stage/lib"; exit 1; }

for file in include/VELDRADLL1.h include/VELDRADLL1_version.h bin/veldra bin/veldra-scalesim \
    "$libdir/libVELDRADLL1.so.$version" "$libdir/cmake/VELDRADLL1/VELDRADLL1Config.cmake" \
    "$libdir/cmake/VELDRADLL1/VELDRADLL1ConfigVersion.cmake" "$libdir/pkgconfig/VELDRADLL1.pc" \
    share/doc/VELDRADLL1/README.md share/doc/VELDRADLL1/CHANGELOG.md \
    share/doc/VELDRADLL1/docs/hosts.md share/doc/VELDRADLL1/examples/dll_config_files; do
    [ -e "$stage/$file" ] || fail "not installed: $file"
done
[ "$(readlink "$stage/$libdir/libVELDRADLL1.so")" = "libVELDRADLL1.so.$major" ] ||
    fail "libVELDRADLL1.so does not link to libVELDRADLL1.so.$major"
[ "$(readlink "$stage/$libdir/libVELDRADLL1.so.$major")" = "libVELDRADLL1.so.$version" ] ||
    fail "libVELDRADLL1.so.$major does not link to libVELDRADLL1.so.$version"
soname=$(readelf -d "$stage/$libdir/libVELDRADLL1.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libVELDRADLL1.so.$major" ] || fail "SONAME is '$soname'"
grep -q "#define VELDRA_VERSION_STRING \"$version\"" "$stage/include/VELDRADLL1_version.h" ||
    fail "the installed header does not say $version"

# The programs load the staged library and nothing of the build tree.
for program in veldra veldra-scalesim; do
    if readelf -d "$stage/bin/$program" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
        fail "$program has the build tree in its run path"
    fi
done
resolved=$(ldd "$stage/bin/veldra" | sed -n 's/.*libVELDRADLL1\.so\.[0-9]* => \([^ ]*\).*/\1/p')
[ "$(realpath "$resolved")" = "$(realpath "$stage/$libdir/libVELDRADLL1.so.$version")" ] ||
    fail "the staged veldra loads '$resolved'"

# Consumer one: CMake's find_package.
cmake -S "$here/consumer" -B "$work/cmake-consumer" -G Ninja -DCMAKE_PREFIX_PATH="$stage" \
    >"$work/cmake-consumer.log" 2>&1 || { cat "$work/cmake-consumer.log"; fail "find_package consumer: configure"; }
cmake --build "$work/cmake-consumer" >>"$work/cmake-consumer.log" 2>&1 ||
    { cat "$work/cmake-consumer.log"; fail "find_package consumer: build"; }

# Consumer two: pkg-config, with the run path that its libdir gives.
export PKG_CONFIG_PATH="$stage/$libdir/pkgconfig"
[ "$(pkg-config --modversion VELDRADLL1)" = "$version" ] || fail "pkg-config --modversion"
mkdir -p "$work/pc-consumer"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror -o "$work/pc-consumer/consumer" "$here/consumer/consumer.c" \
    $(pkg-config --cflags --libs VELDRADLL1) \
    -Wl,-rpath,"$(pkg-config --variable=libdir VELDRADLL1)" || fail "pkg-config consumer: build"

scales="$source_dir/tests/hosts/with_scales.sh"
for consumer in "$work/cmake-consumer/consumer" "$work/pc-consumer/consumer"; do
    [ -x "$consumer" ] || continue
    echo "== $consumer"
    "$scales" "$stage/bin/veldra-scalesim" "$source_dir/examples" "$work/jobs" 2 \
        "$consumer" "$version" || fail "$consumer against the simulator"
done
# A build with the live page (cpp-httplib) installs its module, which the
# staged veldra finds from its own place.
if ldd "$stage/bin/veldra-scalesim" | grep -q libcpp-httplib; then
    echo "== the staged veldra's live page"
    [ -e "$stage/$libdir/veldra/veldra-sim-page.so" ] || fail "not installed: the page's module"
    "$stage/bin/veldra" sim --count 1 --http 0 --duration 1 --quiet >"$work/sim-page.log" 2>&1 &&
        grep -q '^page http://127\.0\.0\.1:[0-9]*/$' "$work/sim-page.log" ||
        { cat "$work/sim-page.log"; fail "the staged veldra sim --http"; }
fi
echo "== the staged veldra"
"$scales" "$stage/bin/veldra-scalesim" "$source_dir/examples" "$work/jobs" 2 \
    "$stage/bin/veldra" delete-plu --ips scales.txt 7 || fail "the staged veldra delete-plu"

if [ "$failures" -ne 0 ]; then
    echo "$failures failures" >&2
    exit 1
fi
echo "== installed in $stage: header, libVELDRADLL1.so.$version (SONAME $soname), programs, package files"
