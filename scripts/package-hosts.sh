#!/usr/bin/env bash
# The host-language packages, into DIST:
#   veldradll1-<version>-py3-none-linux_x86_64.whl  the Python module with the
#       Linux library, JsonCpp linked in (needs only the C and C++ runtimes)
#   veldradll1-<version>-py3-none-win32.whl         the same with the DLL
#   Veldra.<version>.nupkg                          the C# wrapper assembly with
#       runtimes/win-x86/native/ and runtimes/linux-x64/native/
# TREE is the packaging tree of scripts/package.sh (the tracked files), DLL
# its stripped Windows DLL. Same sources, same bytes: SOURCE_DATE_EPOCH for
# every time, entries sorted.
#   scripts/package-hosts.sh TREE DLL DIST
set -euo pipefail
if [ $# -ne 3 ]; then
    echo "usage: package-hosts.sh TREE DLL DIST" >&2
    exit 64
fi
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$(realpath "$1") dll=$(realpath "$2") dist=$(realpath "$3")
version=$(sed -n 's/^project(VELDRADLL1 VERSION \([0-9.]*\).*/\1/p' "$tree/CMakeLists.txt")
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}
export TZ=UTC LC_ALL=C PYTHONHASHSEED=0
umask 022
# Debian's Python, with its python3-build and python3-wheel, whatever else
# comes first on the path.
python=/usr/bin/python3
work="$tree/build/package-hosts-stage"
rm -rf "$work"
mkdir -p "$work"

# The third-party notices go into each package when the tree has them.
notices="$tree/THIRD-PARTY-NOTICES.txt"
with_notices() { if [ -f "$notices" ]; then cp "$notices" "$1/"; fi; }

echo "== hosts: the Linux library with JsonCpp linked in"
"$root/scripts/build-jsoncpp-static.sh"
(cd "$tree" && cmake --preset package-hosts \
    -Djsoncpp_DIR="$root/build/deps/jsoncpp-static/lib/cmake/jsoncpp" >/dev/null &&
    cmake --build --preset package-hosts --target VELDRADLL1)
so="$work/libVELDRADLL1.so.1"
objcopy --strip-debug --strip-unneeded "$tree/build/package-hosts/libVELDRADLL1.so.$version" "$so"
if readelf -d "$so" | grep -q 'NEEDED.*jsoncpp'; then
    echo "the host packages' library needs libjsoncpp" >&2
    exit 1
fi

# One wheel per platform: the module as the package veldradll1, the library
# beside it, where the module looks first.
wheel() {
    local platform=$1 library=$2 stage="$work/wheel-$1"
    mkdir -p "$stage/veldradll1"
    cp "$tree/hosts/python/pyproject.toml" "$tree/hosts/python/setup.py" \
        "$tree/hosts/python/README.md" "$stage/"
    echo "$version" >"$stage/VERSION"
    cp "$tree/hosts/python/veldradll1.py" "$stage/veldradll1/__init__.py"
    cp "$library" "$stage/veldradll1/"
    with_notices "$stage/veldradll1"
    find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    (cd "$stage" && VELDRA_WHEEL_PLATFORM=$platform \
        "$python" -m build --no-isolation --wheel --outdir "$dist" . >"$stage.log" 2>&1) ||
        { cat "$stage.log" >&2; exit 1; }
    echo "== hosts: $(cd "$dist" && ls veldradll1-*-"$platform".whl)"
}
wheel linux_x86_64 "$so"
wheel win32 "$dll"

# The NuGet package: a zip with its .nuspec and the parts list of the Open
# Packaging Conventions, built here rather than by Debian's nuget 2.8, which
# knows nothing of runtimes/.
stage="$work/nupkg"
mkdir -p "$stage/lib/net45" "$stage/runtimes/win-x86/native" "$stage/runtimes/linux-x64/native" \
    "$stage/_rels"
mcs -warnaserror -target:library -out:"$stage/lib/net45/Veldra.dll" "$tree"/hosts/csharp/Veldra/*.cs
cp "$tree/hosts/csharp/Veldra/Veldra.dll.config" "$stage/lib/net45/"
cp "$dll" "$stage/runtimes/win-x86/native/VELDRADLL1.dll"
# .NET's name for "VELDRADLL1" on Linux; Mono's library map asks for the
# run-time name libVELDRADLL1.so.1 instead (the Debian package's).
cp "$so" "$stage/runtimes/linux-x64/native/libVELDRADLL1.so"
with_notices "$stage"
# NuGet reads the manifest under the package's name with its own extension.
sed "s/@VERSION@/$version/" "$tree/hosts/csharp/Veldra/Veldra.manifest.xml" >"$stage/Veldra.nuspec"
cat >"$stage/[Content_Types].xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
  <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml" />
  <Default Extension="nuspec" ContentType="application/octet" />
  <Default Extension="dll" ContentType="application/octet" />
  <Default Extension="so" ContentType="application/octet" />
  <Default Extension="config" ContentType="application/octet" />
  <Default Extension="txt" ContentType="application/octet" />
</Types>
XML
cat >"$stage/_rels/.rels" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
  <Relationship Type="http://schemas.microsoft.com/packaging/2010/07/manifest" Target="/Veldra.nuspec" Id="R0" />
</Relationships>
XML
python3 "$root/scripts/deterministic_zip.py" "$dist/Veldra.$version.nupkg" "$stage" .
echo "== hosts: Veldra.$version.nupkg"
rm -rf "$work"
