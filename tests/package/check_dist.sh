#!/usr/bin/env bash
# Checks the release files of scripts/package.sh as a receiver would:
# checksums; the Windows archive's layout, its DLL (exports and ordinals,
# system imports only, stripped and under 2 MB, debug info in the debug
# archive and linked by name, PE time stamp from the release time, version
# resource read by a host under wine), the hosts' .def file, both import
# libraries linked by a host, the programs and the Windows host test's
# exports and jobs run from the unpacked files under wine; the Debian
# packages' files, SONAME, dependencies and copyright files; the notices;
# the source tarball and its RELEASE file.
#   check_dist.sh DIST WINDOWS_BUILD SIMULATOR WORKDIR
# WINDOWS_BUILD is a built windows-i686 preset (for its host test program).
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

arch=$(dpkg-architecture -qDEB_HOST_ARCH)
debian_packages=$(sed -n 's/^Package: //p' "$source_dir/debian/control")
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS"
for file in "$name-win32.zip" "$name-win32-debug.zip" "$name.tar.gz"; do
    grep -q " $file\$" "$dist/SHA256SUMS" || fail "$file is not in SHA256SUMS"
done
for package in $debian_packages; do
    grep -q " ${package}_${version}_$arch.deb\$" "$dist/SHA256SUMS" ||
        fail "${package}_${version}_$arch.deb is not in SHA256SUMS"
done

# The release time: the tarball's RELEASE file, which packaging wrote.
release=$(tar -xzOf "$dist/$name.tar.gz" "$name/RELEASE") || fail "no RELEASE in the tarball"
epoch=$(sed -n 's/^SOURCE_DATE_EPOCH=//p' <<<"$release")
[ "$(sed -n 's/^VERSION=//p' <<<"$release")" = "$version" ] || fail "RELEASE does not say $version"

echo "== $name-win32.zip"
(cd "$work" && unzip -q "$dist/$name-win32.zip")
top="$work/$name-win32"
for file in bin/VELDRADLL1.dll bin/veldra.exe bin/veldra-scalesim.exe lib/VELDRADLL1.def lib/VELDRADLL1.lib \
    lib/libVELDRADLL1.dll.a include/VELDRADLL1.h include/VELDRADLL1_version.h docs/hosts.md \
    docs/windows-dll.md examples/dll_config_files/product_mapping.json hosts/python/veldradll1.py \
    hosts/csharp/VeldraHost.cs hosts/delphi/VELDRADLL1.pas README.md CHANGELOG.md \
    THIRD-PARTY-NOTICES.txt; do
    [ -e "$top/$file" ] || fail "not in the archive: $file"
done
entries=$(unzip -Z1 "$dist/$name-win32.zip")
[ "$entries" = "$(LC_ALL=C sort <<<"$entries")" ] || fail "archive entries are not sorted"
grep -q '\.debug$' <<<"$entries" && fail "the end-user archive holds debug info"

# The debug archive unpacks beside the programs.
(cd "$work" && unzip -q -o "$dist/$name-win32-debug.zip")
for binary in VELDRADLL1.dll veldra.exe veldra-scalesim.exe; do
    [ -f "$top/bin/$binary.debug" ] || fail "not in the debug archive: bin/$binary.debug"
    i686-w64-mingw32-objdump -s -j .gnu_debuglink "$top/bin/$binary" |
        grep -q "${binary:0:8}" || fail "$binary does not link its debug file"
done

# No path of the build machine in the programs or their debug info (the
# checkout's own path stands for all of them).
for file in "$top"/bin/*.dll "$top"/bin/*.exe "$top"/bin/*.debug; do
    strings -a "$file" | grep -qF "$source_dir" && fail "$(basename "$file") holds the path $source_dir"
done

# The hosts' .def: every export at its ordinal under the decorated name that
# an import library binds to the plain one, and none of the DLL's own
# internal forms (Name=Name@N).
"$source_dir/scripts/consumer-def.sh" "$source_dir/src/api/exports.tsv" \
    "$windows_build/VELDRADLL1.def" "$version" |
    cmp -s - "$top/lib/VELDRADLL1.def" ||
    fail "lib/VELDRADLL1.def is not the one for hosts"
grep -q 'lib /def:VELDRADLL1.def' "$top/lib/VELDRADLL1.def" ||
    fail "lib/VELDRADLL1.def does not say how to make an MSVC import library"
grep -qE '^[[:space:]]+[A-Za-z0-9_]+=' "$top/lib/VELDRADLL1.def" &&
    fail "lib/VELDRADLL1.def holds the DLL's internal names"

dll="$top/bin/VELDRADLL1.dll"
objdump=i686-w64-mingw32-objdump
cmake -DOBJDUMP=$objdump -DDLL="$dll" -DEXPORTS="$source_dir/src/api/exports.tsv" \
    -P "$source_dir/tests/windows/check_exports.cmake" ||
    fail "export or import table"
# What ships, as the Windows suite checks its own build: loads on Windows XP SP3.
"$source_dir/tests/windows/check_xp_imports.sh" $objdump "$source_dir/tests/windows/xp_imports.txt" \
    "$top/bin/VELDRADLL1.dll" "$top/bin/veldra.exe" "$top/bin/veldra-scalesim.exe" ||
    fail "a program of the archive needs a Windows later than XP"
size=$(stat -c %s "$dll")
[ "$size" -lt $((2 * 1024 * 1024)) ] || fail "VELDRADLL1.dll is $size bytes, not under 2 MB"
sections=$($objdump -h "$dll")
grep -q '\.debug_' <<<"$sections" && fail "VELDRADLL1.dll still has debug sections"
$objdump -h "$top/bin/VELDRADLL1.dll.debug" | grep -q '\.debug_info' ||
    fail "VELDRADLL1.dll.debug holds no debug info"
stamp=$($objdump -p "$dll" | sed -n 's/^Time\/Date[[:space:]]*//p' | head -1)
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

# The archive's header still declares release 1.0.0's functions as it did,
# calling convention included.
i686-w64-mingw32-gcc -std=c99 -Wall -Wextra -Werror -fsyntax-only -I"$top/include" \
    "$here/header_1_0_0.c" || fail "the archive's header changed a declaration of 1.0.0"

# The command-line tool of the archive, with the DLL beside it.
wine "$top/bin/veldra.exe" --version 2>&1 | grep -qF "veldra $version" ||
    fail "veldra.exe --version from the unpacked archive"
# A job run by the archive's veldra.exe through the archive's DLL, against
# simulated scales.
"$source_dir/tests/hosts/with_scales.sh" "$simulator" "$source_dir/examples" "$work/exe-jobs" 2 \
    wine "$top/bin/veldra.exe" delete-plu --ips scales.txt 7 >"$work/exe-jobs.log" 2>&1 &&
    grep -q "outcome: OK" "$work/exe-jobs.log" ||
    { tail -20 "$work/exe-jobs.log"; fail "veldra.exe delete-plu from the unpacked archive"; }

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

echo "== the Debian packages"
mkdir -p "$work/deb"
for package in $debian_packages; do
    deb="$dist/${package}_${version}_$arch.deb"
    mkdir -p "$work/deb/$package"
    dpkg-deb -x "$deb" "$work/deb/$package"
    copyright="$work/deb/$package/usr/share/doc/$package/copyright"
    # Each package's copyright file: the project's own files under no
    # licence yet, and a notice for every third-party component.
    grep -q '^License: no-licence-granted' "$copyright" && grep -q 'no licence has been granted' "$copyright" ||
        fail "$package: the copyright file does not say that no licence is granted"
    while IFS= read -r component; do
        grep -qF "$component, Debian packages" "$copyright" || fail "$package: no notice of $component"
    done < <(sed -n 's/^== \(.*\) ==$/\1/p' "$source_dir/THIRD-PARTY-NOTICES.txt")
    [ -f "$work/deb/$package/usr/share/doc/$package/changelog.gz" ] ||
        fail "$package: no upstream changelog"
done
contents() { (cd "$work/deb/$1" && find . -type f -o -type l | sort); }
expect() {
    local package=$1 pattern
    shift
    for pattern in "$@"; do
        grep -qF -- "$pattern" <<<"$(contents "$package")" || fail "not in $package: $pattern"
    done
}
major=${version%%.*}
expect "libveldradll1-$major" "/libVELDRADLL1.so.$version" "/libVELDRADLL1.so.$major"
expect libveldradll1-dev ./usr/include/VELDRADLL1.h ./usr/include/VELDRADLL1_version.h \
    "/libVELDRADLL1.so" "/pkgconfig/VELDRADLL1.pc" "/cmake/VELDRADLL1/VELDRADLL1Config.cmake" \
    ./usr/share/doc/libveldradll1-dev/hosts.md
expect veldradll1-tools ./usr/bin/veldra ./usr/bin/veldra-scalesim \
    ./usr/share/man/man1/veldra.1.gz ./usr/share/man/man1/veldra-scalesim.1.gz \
    ./usr/share/bash-completion/completions/veldra ./usr/share/bash-completion/completions/veldra-scalesim \
    ./usr/share/doc/veldradll1-tools/docs/cli.md
library=$(find "$work/deb/libveldradll1-$major" -name "libVELDRADLL1.so.$version" | head -1)
[ -n "$library" ] && readelf -d "$library" | grep -q "SONAME.*\[libVELDRADLL1.so.$major\]" ||
    fail "the packaged library's SONAME"
readelf -d "$work/deb/veldradll1-tools/usr/bin/veldra" "$library" | grep -qE 'R(UN)?PATH' &&
    fail "a packaged binary has a run path"
strings -a "$library" "$work/deb/veldradll1-tools/usr/bin/veldra" | grep -qF "$source_dir" &&
    fail "a packaged binary holds the build directory's path"
lib_deb="$dist/libveldradll1-${major}_${version}_$arch.deb"
dpkg-deb -f "$lib_deb" Depends | grep -q libjsoncpp || fail "the library does not depend on libjsoncpp"
dpkg-deb -I "$lib_deb" symbols | grep -q "^ SendPluFile@Base " || fail "the library has no symbols file"
dpkg-deb -I "$lib_deb" shlibs | grep -q "^libVELDRADLL1 $major libveldradll1-$major" ||
    fail "the library has no shlibs file"
dpkg-deb -I "$lib_deb" triggers | grep -q "activate-noawait ldconfig" ||
    fail "the library has no ldconfig trigger"
dpkg-deb -f "$dist/veldradll1-tools_${version}_$arch.deb" Depends | grep -q "libveldradll1-$major" ||
    fail "the tools do not depend on the library package"

echo "== $name.tar.gz"
listing=$(tar -tzf "$dist/$name.tar.gz")
for file in CMakeLists.txt run include/VELDRADLL1.h src/api/exports.tsv RELEASE MANIFEST \
    THIRD-PARTY-NOTICES.txt debian/control; do
    grep -qx "$name/$file" <<<"$listing" || fail "not in the source tarball: $file"
done
grep -qE "^$name/(build|dist)/" <<<"$listing" && fail "the source tarball holds build output"
# MANIFEST names exactly the tarball's files.
[ "$(tar -xzOf "$dist/$name.tar.gz" "$name/MANIFEST")" = \
    "$(grep -v '/$' <<<"$listing" | sed "s|^$name/||" | LC_ALL=C sort)" ] ||
    fail "MANIFEST does not list the tarball's files"

if [ "$failures" -ne 0 ]; then
    echo "$failures failures" >&2
    exit 1
fi
echo "== the archives in $dist are as released"
