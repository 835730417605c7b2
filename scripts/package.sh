#!/usr/bin/env bash
# The release archives, from the files git tracks (a clean tree: nothing
# untracked, no old build), into DIST (default dist/):
#   VELDRADLL1-<version>-win32.zip   the stripped Release DLL, its debug info
#                                    (linked by .gnu_debuglink), the .def file,
#                                    mingw and MSVC import libraries, headers,
#                                    docs, examples, host samples
#   veldradll1_<version>_<arch>.deb  the Linux library and tools (CPack)
#   VELDRADLL1-<version>.tar.gz      the sources
#   SHA256SUMS
# The same sources give the same bytes: SOURCE_DATE_EPOCH (default: the last
# commit's time) fixes the PE time stamp and every archive member's time,
# entries are sorted, and paths of the build machine are mapped away.
# Needs build/deps/jsoncpp-i686 and build/deps/winpthreads-i686
# (scripts/build-jsoncpp-mingw.sh, scripts/build-winpthreads-mingw.sh).
#   scripts/package.sh [DIST]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=$(realpath -m "${1:-$root/dist}")
cd "$root"

version=$(sed -n 's/^project(VELDRADLL1 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no version in CMakeLists.txt" >&2; exit 1; }
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export TZ=UTC LC_ALL=C
umask 022
jsoncpp_dir="$root/build/deps/jsoncpp-i686/lib/cmake/jsoncpp"
[ -d "$jsoncpp_dir" ] || { echo "no $jsoncpp_dir: run scripts/build-jsoncpp-mingw.sh" >&2; exit 1; }
winpthread_dir="$root/build/deps/winpthreads-i686"
[ -d "$winpthread_dir" ] ||
    { echo "no $winpthread_dir: run scripts/build-winpthreads-mingw.sh" >&2; exit 1; }
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "note: the archives hold uncommitted changes to tracked files" >&2
fi

name="VELDRADLL1-$version"
work="$root/build/package"
tree="$work/$name"
rm -rf "$work" "$dist"
mkdir -p "$tree" "$dist"

# The tracked files, as they stand, all with the release's time.
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$tree"
find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

echo "== sources: $name.tar.gz"
tar -C "$work" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    --format=gnu -cf - "$name" | gzip -n -9 >"$dist/$name.tar.gz"

echo "== Linux: the Debian package"
(cd "$tree" && cmake --preset package-linux >/dev/null && cmake --build --preset package-linux)
(cd "$tree/build/package-linux" && cpack -G DEB -B "$work/cpack" >/dev/null)
cp "$work"/cpack/*.deb "$dist/"

echo "== Windows: $name-win32.zip"
(cd "$tree" && cmake --preset package-windows -Djsoncpp_DIR="$jsoncpp_dir" \
    -DVELDRA_WINPTHREAD_DIR="$winpthread_dir" >/dev/null &&
    cmake --build --preset package-windows --target VELDRADLL1)
windows_build="$tree/build/package-windows"
stage="$work/zip/$name-win32"
mkdir -p "$stage/bin" "$stage/lib" "$stage/include"

# The DLL without its debug info, which stays beside it for debuggers.
objcopy=i686-w64-mingw32-objcopy
cp "$windows_build/bin/VELDRADLL1.dll" "$stage/bin/"
(cd "$stage/bin" &&
    $objcopy --only-keep-debug VELDRADLL1.dll VELDRADLL1.dll.debug &&
    $objcopy --strip-debug --strip-unneeded --add-gnu-debuglink=VELDRADLL1.dll.debug VELDRADLL1.dll)

# The Windows programs: veldra.exe, which loads the DLL beside it, and the
# simulator veldra-scalesim.exe, to try the DLL without scales.
include_windows_programs() {
    local program
    for program in veldra veldra-scalesim; do
        cmake --build "$windows_build" --target "$program"
        cp "$windows_build/bin/$program.exe" "$stage/bin/"
        $objcopy --strip-debug --strip-unneeded "$stage/bin/$program.exe"
    done
}
include_windows_programs

# Import libraries from the module-definition file, by the decorated names
# that a 32-bit compiler emits for stdcall calls (_SendPluFile@8), bound to
# the DLL's plain names (--kill-at) at the same ordinals.
cp "$windows_build/VELDRADLL1.def" "$stage/lib/"
sed -E 's/^([[:space:]]+)[A-Za-z0-9_]+=([A-Za-z0-9_]+@[0-9]+)/\1\2/' "$windows_build/VELDRADLL1.def" \
    >"$work/VELDRADLL1-import.def"
i686-w64-mingw32-dlltool -k -d "$work/VELDRADLL1-import.def" -D VELDRADLL1.dll \
    -l "$stage/lib/libVELDRADLL1.dll.a"
llvm-dlltool -m i386 -k -d "$work/VELDRADLL1-import.def" -D VELDRADLL1.dll \
    -l "$stage/lib/VELDRADLL1.lib"

cp include/VELDRADLL1.h "$windows_build/include/VELDRADLL1_version.h" "$stage/include/"
cp -r docs examples hosts "$stage/"
cp README.md CHANGELOG.md "$stage/"
python3 scripts/deterministic_zip.py "$dist/$name-win32.zip" "$work/zip" "$name-win32"

(cd "$dist" && sha256sum -- *.zip *.deb *.tar.gz >SHA256SUMS)
echo "== $dist (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH):"
(cd "$dist" && ls -l)
