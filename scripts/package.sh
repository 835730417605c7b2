#!/usr/bin/env bash
# The release files, from the files git tracks (or, in an unpacked source
# tarball, from the files it holds), into DIST (default dist/):
#   VELDRADLL1-<version>-win32.zip        the stripped Release DLL, veldra.exe
#                                         and veldra-scalesim.exe, the hosts'
#                                         .def file, mingw and MSVC import
#                                         libraries, headers, docs, examples,
#                                         host samples, third-party notices
#   VELDRADLL1-<version>-win32-debug.zip  the debug info of those programs
#                                         (linked by .gnu_debuglink)
#   libveldradll1-1_<version>_<arch>.deb  the Debian packages (debian/): the
#   libveldradll1-dev_<version>_<arch>.deb  library, its development files,
#   veldradll1-tools_<version>_<arch>.deb   the tools
#   VELDRADLL1-<version>.tar.gz           the sources, with RELEASE and MANIFEST
#   SHA256SUMS
# The same sources give the same bytes, in any directory: SOURCE_DATE_EPOCH
# (the last commit's time; in a tarball, RELEASE's) fixes the PE time stamp
# and every archive member's time, entries are sorted, and paths of the
# build machine are mapped away. In a tarball, MANIFEST stands for git's
# file list, so that what builds and tests leave in it stays out. Builds in
# WORK (default build/package); the Debian build's .changes, .buildinfo and
# logs stay there. Needs build/deps/jsoncpp-i686 and
# build/deps/winpthreads-i686 (scripts/build-jsoncpp-mingw.sh,
# scripts/build-winpthreads-mingw.sh).
#   scripts/package.sh [DIST [WORK]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=$(realpath -m "${1:-$root/dist}")
work=$(realpath -m "${2:-$root/build/package}")
cd "$root"

version=$(sed -n 's/^project(VELDRADLL1 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no version in CMakeLists.txt" >&2; exit 1; }
export TZ=UTC LC_ALL=C
umask 022

# The file list and the release time: git's, or the tarball's RELEASE file.
if git rev-parse --show-toplevel >/dev/null 2>&1 &&
    [ "$(git rev-parse --show-toplevel)" = "$root" ]; then
    export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
    list_sources() { git ls-files -z; }
    if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
        echo "note: the archives hold uncommitted changes to tracked files" >&2
    fi
elif [ -f RELEASE ]; then
    release_version=$(sed -n 's/^VERSION=//p' RELEASE)
    [ "$release_version" = "$version" ] ||
        { echo "RELEASE says $release_version, CMakeLists.txt $version" >&2; exit 1; }
    export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(sed -n 's/^SOURCE_DATE_EPOCH=//p' RELEASE)}
    # The tarball's own files, whatever builds and tests left beside them.
    [ -f MANIFEST ] || { echo "a RELEASE file but no MANIFEST" >&2; exit 1; }
    list_sources() { grep -v -x -e RELEASE -e MANIFEST MANIFEST | tr '\n' '\0'; }
else
    echo "neither a git checkout nor a source tarball (no RELEASE and MANIFEST files)" >&2
    exit 1
fi
case "$SOURCE_DATE_EPOCH" in '' | *[!0-9]*) echo "bad SOURCE_DATE_EPOCH" >&2; exit 1 ;; esac
jsoncpp_dir="$root/build/deps/jsoncpp-i686/lib/cmake/jsoncpp"
[ -d "$jsoncpp_dir" ] || { echo "no $jsoncpp_dir: run scripts/build-jsoncpp-mingw.sh" >&2; exit 1; }
winpthread_dir="$root/build/deps/winpthreads-i686"
[ -d "$winpthread_dir" ] ||
    { echo "no $winpthread_dir: run scripts/build-winpthreads-mingw.sh" >&2; exit 1; }

name="VELDRADLL1-$version"
tree="$work/$name"
case "$dist/" in "$work/"*) ;; *) rm -rf "$dist" ;; esac
rm -rf "$work"
mkdir -p "$tree" "$dist"

# The sources as they stand, the release time and version in RELEASE, the
# file list in MANIFEST, all files with the release's time.
list_sources | LC_ALL=C sort -z | tar --null --no-recursion -T - -cf - | tar -xf - -C "$tree"
printf 'VERSION=%s\nSOURCE_DATE_EPOCH=%s\n' "$version" "$SOURCE_DATE_EPOCH" >"$tree/RELEASE"
{ list_sources | tr '\0' '\n'; printf 'MANIFEST\nRELEASE\n'; } | LC_ALL=C sort -u >"$tree/MANIFEST"
find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

echo "== sources: $name.tar.gz"
tar -C "$work" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    --mode=u+w,go-w --format=gnu -cf - "$name" | gzip -n -9 >"$dist/$name.tar.gz"

# Everything below is made from the tree's files only.
cd "$tree"

echo "== Linux: the Debian packages"
scripts/debian-changelog.sh "$version" CHANGELOG.md debian/control >"$tree/debian/changelog"
touch -d "@$SOURCE_DATE_EPOCH" "$tree/debian/changelog"
(cd "$tree" && dpkg-buildpackage -b -us -uc -j"$(nproc)") >"$work/dpkg-buildpackage.log" 2>&1 || {
    tail -40 "$work/dpkg-buildpackage.log" >&2
    echo "dpkg-buildpackage failed: $work/dpkg-buildpackage.log" >&2
    exit 1
}
debian_packages=$(sed -n 's/^Package: //p' debian/control)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
for package in $debian_packages; do
    cp "$work/${package}_${version}_$arch.deb" "$dist/"
done

echo "== Windows: $name-win32.zip, $name-win32-debug.zip"
# JsonCpp and winpthreads inside the tree, so that their paths in the debug
# info are mapped with the tree's (and do not name this checkout).
mkdir -p "$tree/build/deps"
cp -a "$root/build/deps/jsoncpp-i686" "$winpthread_dir" "$tree/build/deps/"
jsoncpp_dir="$tree/build/deps/jsoncpp-i686/lib/cmake/jsoncpp"
winpthread_dir="$tree/build/deps/winpthreads-i686"
(cd "$tree" && cmake --preset package-windows -Djsoncpp_DIR="$jsoncpp_dir" \
    -DVELDRA_WINPTHREAD_DIR="$winpthread_dir" -DVELDRA_LINK_MAPS=ON >/dev/null &&
    cmake --build --preset package-windows --target VELDRADLL1 veldra veldra-scalesim)
windows_build="$tree/build/package-windows"
stage="$work/zip/$name-win32"
debug_stage="$work/debug-zip/$name-win32"
mkdir -p "$stage/bin" "$stage/lib" "$stage/include" "$debug_stage/bin"

# The DLL and the programs without their debug info, which goes to the
# debug archive, unpacked beside them for a debugger.
objcopy=i686-w64-mingw32-objcopy
for binary in VELDRADLL1.dll veldra.exe veldra-scalesim.exe; do
    $objcopy --only-keep-debug "$windows_build/bin/$binary" "$debug_stage/bin/$binary.debug"
    (cd "$debug_stage/bin" && $objcopy --strip-debug --strip-unneeded \
        --add-gnu-debuglink="$binary.debug" "$windows_build/bin/$binary" "$stage/bin/$binary")
done

# The hosts' module-definition file and the import libraries made from it,
# by the decorated names that a 32-bit compiler emits for stdcall calls
# (_SendPluFile@8), bound to the DLL's plain names (-k) at the same
# ordinals. The DLL's own .def (its build writes it from the export list),
# which names its internal symbols, is not shipped.
scripts/consumer-def.sh src/api/exports.tsv "$windows_build/VELDRADLL1.def" "$version" \
    >"$stage/lib/VELDRADLL1.def"
(cd "$stage/lib" &&
    i686-w64-mingw32-dlltool -k -d VELDRADLL1.def -D VELDRADLL1.dll -l libVELDRADLL1.dll.a \
        --temp-prefix VELDRADLL1 &&
    llvm-dlltool -m i386 -k -d VELDRADLL1.def -D VELDRADLL1.dll -l VELDRADLL1.lib)

cp include/VELDRADLL1.h "$windows_build/include/VELDRADLL1_version.h" "$stage/include/"
cp -r docs examples hosts "$stage/"
cp README.md CHANGELOG.md THIRD-PARTY-NOTICES.txt "$stage/"
cp THIRD-PARTY-NOTICES.txt "$debug_stage/"
find "$work/zip" "$work/debug-zip" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
python3 scripts/deterministic_zip.py "$dist/$name-win32.zip" "$work/zip" "$name-win32"
python3 scripts/deterministic_zip.py "$dist/$name-win32-debug.zip" "$work/debug-zip" "$name-win32"

# The Python wheels and the NuGet package, around the same DLL.
scripts/package-hosts.sh "$tree" "$stage/bin/VELDRADLL1.dll" "$dist"

(cd "$dist" && sha256sum -- *.zip *.deb *.tar.gz *.whl *.nupkg >SHA256SUMS)
echo "== $dist (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH):"
(cd "$dist" && ls -l)
