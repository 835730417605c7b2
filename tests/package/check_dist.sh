#!/usr/bin/env bash
# Checks the release archives of scripts/package.sh as a receiver would:
# checksums; the Windows archive's layout, its DLL (exports and ordinals,
# system imports only, stripped and under 2 MB, debug info linked beside it,
# PE time stamp from SOURCE_DATE_EPOCH, version resource read by a host under
# wine), both import libraries linked by a host, and the Windows host test's
# exports and jobs against the DLL of the archive; the Debian package's
# files and SONAME; the source tarball.
#   check_dist.sh DIST WINDOWS_BUILD SIMULATOR WORKDIR
# WINDOWS_BUILD is a built windows-i686 preset (for its host test program);
# SOURCE_DATE_EPOCH as when packaging (default: the last commit's time).
set -euo pipefail
if [ $# -ne 4 ]; then
    echo "usage: check_dist.sh DIST WINDOWS_BUILD SIMULATOR WORKDIR" >&2
    exit 64
fi
dist=$(realpath "$1") windows_build=$(realpath "$2") simulator=$(realpath "$3") work=$(realpath -m "$4")
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
version=$(sed -n 's/^project(VELDRADLL1 VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
name="VELDRADLL1-$version"
rm -rf "$work"
mkdir -p "$work"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS"
for file in "$name-win32.zip" "$name.tar.gz" "veldradll1_${version}_amd64.deb"; do
    grep -q " $file\$" "$dist/SHA256SUMS" || fail "$file is not in SHA256SUMS"
done

echo "== $name-win32.zip"
(cd "$work" && unzip -q "$dist/$name-win32.zip")
top="$work/$name-win32"
for file in bin/VELDRADLL1.dll bin/VELDRADLL1.dll.debug bin/veldra.exe bin/veldra-scalesim.exe lib/VELDRADLL1.def lib/VELDRADLL1.lib \
    lib/libVELDRADLL1.dll.a include/VELDRADLL1.h include/VELDRADLL1_version.h docs/hosts.md \
    docs/windows-dll.md examples/dll_config_files/product_mapping.json hosts/python/veldradll1.py \
    hosts/csharp/VeldraHost.cs hosts/delphi/VELDRADLL1.pas README.md CHANGELOG.md; do
    [ -e "$top/$file" ] || fail "not in the archive: $file"
done
entries=$(unzip -Z1 "$dist/$name-win32.zip")
[ "$entries" = "$(LC_ALL=C sort <<<"$entries")" ] || fail "archive entries are not sorted"

dll="$top/bin/VELDRADLL1.dll"
objdump=i686-w64-mingw32-objdump
cmake -DOBJDUMP=$objdump -DDLL="$dll" -P "$source_dir/tests/windows/check_exports.cmake" ||
    fail "export or import table"
# What ships, as the Windows suite checks its own build: loads on Windows XP SP3.
"$source_dir/tests/windows/check_xp_imports.sh" $objdump "$source_dir/tests/windows/xp_imports.txt" \
    "$top/bin/VELDRADLL1.dll" "$top/bin/veldra.exe" "$top/bin/veldra-scalesim.exe" ||
    fail "a program of the archive needs a Windows later than XP"
size=$(stat -c %s "$dll")
[ "$size" -lt $((2 * 1024 * 1024)) ] || fail "VELDRADLL1.dll is $size bytes, not under 2 MB"
sections=$($objdump -h "$dll")
grep -q '\.debug_' <<<"$sections" && fail "VELDRADLL1.dll still has debug sections"
grep -q '\.gnu_debuglink' <<<"$sections" || fail "VELDRADLL1.dll has no .gnu_debuglink"
$objdump -s -j .gnu_debuglink "$dll" | grep -q 'VELDRADLL1.dll.d' ||
    fail "the debug link does not name VELDRADLL1.dll.debug"
$objdump -h "$top/bin/VELDRADLL1.dll.debug" | grep -q '\.debug_info' ||
    fail "VELDRADLL1.dll.debug holds no debug info"
stamp=$($objdump -p "$dll" | sed -n 's/^Time\/Date[[:space:]]*//p' | head -1)
# The packaging default: the last commit's time.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct)}
[ "$(TZ=UTC date -d "$stamp" +%s 2>/dev/null)" = "$epoch" ] ||
    fail "PE time stamp '$stamp' is not SOURCE_DATE_EPOCH $epoch"

# The wine side: one prefix for the probes and the host test.
export WINEPREFIX="$work/wineprefix" WINEARCH=win32 WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml="
"$source_dir/tests/windows/wine_prefix.sh" start
trap '"$source_dir/tests/windows/wine_prefix.sh" stop' EXIT

cxx=i686-w64-mingw32-g++-posix
for import in lib/libVELDRADLL1.dll.a lib/VELDRADLL1.lib; do
    probe="$top/bin/version_probe_$(basename "$import" | tr . _).exe"
    if ! $cxx -std=c++17 -O1 -Wall -Werror -static -I"$top/include" -o "$probe" \
        "$here/version_probe.cpp" "$top/$import" -lversion; then
        fail "a host does not link with $import"
        continue
    fi
    echo "-- a host linked with $import:"
    wine "$probe" || fail "the host linked with $import"
done

host_test="$windows_build/bin/veldra_host_test.exe"
if [ -f "$host_test" ]; then
    cp "$host_test" "$top/bin/"
    wine "$top/bin/veldra_host_test.exe" exports "$work/host-exports" >"$work/host-exports.log" 2>&1 ||
        { tail -30 "$work/host-exports.log"; fail "the host test's exports on the archive's DLL"; }
    "$source_dir/tests/windows/run_host_jobs.sh" "$simulator" wine "$top/bin/veldra_host_test.exe" \
        "$source_dir/tests/windows/data" "$source_dir/examples" "$work/host-jobs" \
        >"$work/host-jobs.log" 2>&1 ||
        { tail -30 "$work/host-jobs.log"; fail "the host test's jobs on the archive's DLL"; }
    echo "-- the Windows host test passes on the archive's DLL"
else
    fail "no $host_test: build the windows-i686 preset first"
fi

echo "== veldradll1_${version}_amd64.deb"
deb="$dist/veldradll1_${version}_amd64.deb"
mkdir -p "$work/deb"
dpkg-deb -x "$deb" "$work/deb"
contents=$(cd "$work/deb" && find . -type f -o -type l | sort)
for pattern in "./usr/bin/veldra" "./usr/bin/veldra-scalesim" "./usr/include/VELDRADLL1.h" \
    "/libVELDRADLL1.so.$version" "/libVELDRADLL1.so.${version%%.*}" "/pkgconfig/VELDRADLL1.pc" \
    "/cmake/VELDRADLL1/VELDRADLL1Config.cmake" "./usr/share/doc/VELDRADLL1/docs/hosts.md"; do
    grep -qF -- "$pattern" <<<"$contents" || fail "not in the Debian package: $pattern"
done
library=$(find "$work/deb" -name "libVELDRADLL1.so.$version" | head -1)
[ -n "$library" ] && readelf -d "$library" | grep -q "SONAME.*\[libVELDRADLL1.so.${version%%.*}\]" ||
    fail "the packaged library's SONAME"
dpkg-deb -f "$deb" Depends | grep -q libjsoncpp || fail "the package does not depend on libjsoncpp"

echo "== $name.tar.gz"
listing=$(tar -tzf "$dist/$name.tar.gz")
for file in CMakeLists.txt run include/VELDRADLL1.h src/api/exports.tsv; do
    grep -qx "$name/$file" <<<"$listing" || fail "not in the source tarball: $file"
done
grep -qE "^$name/(build|dist)/" <<<"$listing" && fail "the source tarball holds build output"

if [ "$failures" -ne 0 ]; then
    echo "$failures failures" >&2
    exit 1
fi
echo "== the archives in $dist are as released"
