#!/usr/bin/env bash
# Checks the host packages of scripts/package-hosts.sh as a receiver would:
# each wheel's layout and tag; the Linux wheel's library needs nothing beyond
# the C and C++ runtimes; the wheel installed into a fresh venv runs jobs
# against simulated scales where libjsoncpp cannot be found (hidden in a
# mount namespace of its own when the user may make one) and loads no
# libjsoncpp; the NuGet package's layout, and its assembly and Linux library
# running the C# job sample under Mono; the Windows DLL in both packages the
# Windows archive's (which the release check runs under wine).
#   check_host_packages.sh DIST SIMULATOR WORKDIR
set -euo pipefail
if [ $# -ne 3 ]; then
    echo "usage: check_host_packages.sh DIST SIMULATOR WORKDIR" >&2
    exit 64
fi
dist=$(realpath "$1") simulator=$(realpath "$2") work=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
examples="$source_dir/examples"
version=$(sed -n 's/^project(VELDRADLL1 VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
rm -rf "$work"
mkdir -p "$work"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
has_entries() {
    local archive=$1 entry entries
    shift
    entries=$(unzip -Z1 "$archive")
    for entry in "$@"; do
        grep -qxF "$entry" <<<"$entries" || fail "$(basename "$archive") has no $entry"
    done
}

for platform in linux_x86_64 win32; do
    wheel="$dist/veldradll1-$version-py3-none-$platform.whl"
    [ -f "$wheel" ] || { fail "no $(basename "$wheel")"; continue; }
    library=libVELDRADLL1.so.1
    [ "$platform" = win32 ] && library=VELDRADLL1.dll
    has_entries "$wheel" veldradll1/__init__.py "veldradll1/$library" \
        "veldradll1-$version.dist-info/WHEEL"
    grep -qx "Tag: py3-none-$platform" <<<"$(unzip -p "$wheel" "veldradll1-$version.dist-info/WHEEL")" ||
        fail "$(basename "$wheel") is not tagged py3-none-$platform"
done
unzip -p "$dist/veldradll1-$version-py3-none-win32.whl" veldradll1/VELDRADLL1.dll >"$work/wheel.dll"
grep -q 'PE32 executable (DLL).*Intel 80386' <<<"$(file -b "$work/wheel.dll")" || fail "the win32 wheel's DLL is $(file -b "$work/wheel.dll")"
# The DLL that the release check runs under wine, byte for byte.
archive="$dist/VELDRADLL1-$version-win32.zip"
if [ -f "$archive" ]; then
    unzip -p "$archive" "VELDRADLL1-$version-win32/bin/VELDRADLL1.dll" >"$work/archive.dll"
    cmp -s "$work/wheel.dll" "$work/archive.dll" || fail "the win32 wheel's DLL is not the archive's"
fi

echo "== the Linux wheel in a fresh venv"
linux_wheel="$dist/veldradll1-$version-py3-none-linux_x86_64.whl"
/usr/bin/python3 -m venv "$work/venv"
"$work/venv/bin/python" -m pip install --quiet --no-index --no-deps "$linux_wheel"
bundled=$("$work/venv/bin/python" -c 'import os, veldradll1; print(os.path.join(os.path.dirname(veldradll1.__file__), "libVELDRADLL1.so.1"))')
needed=$(readelf -d "$bundled" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
for library in $needed; do
    case "$library" in
        libc.so.* | libm.so.* | libstdc++.so.* | libgcc_s.so.* | ld-linux-*) ;;
        *) fail "the wheel's library needs $library (all: $needed)" ;;
    esac
done
! grep -q 'not found' <<<"$(ldd "$bundled")" || fail "ldd: $(ldd "$bundled" | grep 'not found')"

# The job, run with the venv's Python in a directory away from the sources,
# without VELDRADLL1_LIBRARY and any loader path: the module finds its own
# library. It checks that no libjsoncpp is mapped into the process.
cat >"$work/wheel_job.py" <<'PY'
import os, sys
import veldradll1

library = veldradll1.Library()
assert os.path.dirname(library.path) == os.path.dirname(veldradll1.__file__), library.path
assert library.version() == sys.argv[1], library.version()
with veldradll1.Job(library, "shop", line=lambda line: None) as job:
    job.start("DeletePlu", "ips.txt", 7)
    assert job.wait(timeout=60)
    report = job.report()
with open("/proc/self/maps") as maps:
    mapped = [line.split()[-1] for line in maps if "jsoncpp" in line]
assert not mapped, mapped
scales = [(scale["address"], scale["ok"], scale["reason"]) for scale in report["scales"]]
print("wheel job:", report["outcome"], scales)
with open("unserved.txt") as unserved:
    refused = unserved.read().strip()
assert report["status_code"] == -1001 and scales[-1] == (refused, False, "refused"), report
assert all(ok for _, ok, _ in scales[:-1]), report
PY
cat >"$work/wheel_job.sh" <<'SH'
set -euo pipefail
mkdir -p shop/log_files
cp -r dll_config_files shop/
cat scales.txt unserved.txt >shop/ips.txt
exec env -u VELDRADLL1_LIBRARY -u LD_LIBRARY_PATH -u PYTHONPATH "$@"
SH
hide_jsoncpp=()
if unshare --mount --map-root-user true 2>/dev/null || unshare --mount true 2>/dev/null; then
    # Every libjsoncpp of the system replaced by an empty file, for this run.
    hide_jsoncpp=(unshare --mount sh -c 'for f in /usr/lib/*/libjsoncpp.so* /usr/lib/libjsoncpp.so* /lib/*/libjsoncpp.so*; do [ -e "$f" ] && mount --bind /dev/null "$f"; done; exec "$@"' hide)
    [ "$(id -u)" -eq 0 ] || hide_jsoncpp=(unshare --mount --map-root-user "${hide_jsoncpp[@]:1}")
    echo "(libjsoncpp hidden in a mount namespace of its own)"
else
    echo "(no mount namespace to be had: libjsoncpp checked as never loaded)"
fi
"$here/with_scales.sh" "$simulator" "$examples" "$work/wheel-scales" 2 \
    "${hide_jsoncpp[@]}" bash "$work/wheel_job.sh" "$work/venv/bin/python" "$work/wheel_job.py" \
    "$version" || fail "the wheel's job"

echo "== the NuGet package under Mono"
nupkg="$dist/Veldra.$version.nupkg"
has_entries "$nupkg" Veldra.nuspec '[Content_Types].xml' _rels/.rels lib/net45/Veldra.dll \
    lib/net45/Veldra.dll.config runtimes/win-x86/native/VELDRADLL1.dll \
    runtimes/linux-x64/native/libVELDRADLL1.so
grep -q "<version>$version</version>" <<<"$(unzip -p "$nupkg" Veldra.nuspec)" || fail "the nuspec's version"
if [ -f "$work/archive.dll" ]; then
    unzip -p "$nupkg" runtimes/win-x86/native/VELDRADLL1.dll | cmp -s - "$work/archive.dll" ||
        fail "the NuGet package's DLL is not the archive's"
fi
mkdir -p "$work/nupkg" "$work/csharp"
(cd "$work/nupkg" && unzip -q "$nupkg")
cp "$work/nupkg/lib/net45/Veldra.dll" "$work/nupkg/lib/net45/Veldra.dll.config" "$work/csharp/"
# Mono's map asks for the run-time name, which the Debian package installs;
# here it is the package's Linux library, put beside the assembly.
cp "$work/nupkg/runtimes/linux-x64/native/libVELDRADLL1.so" "$work/csharp/libVELDRADLL1.so.1"
mcs -r:"$work/csharp/Veldra.dll" -out:"$work/csharp/JobSample.exe" "$source_dir/hosts/csharp/JobSample.cs"
SCALE_FAULTS="2:ack-delay-ms=100" "$here/with_scales.sh" "$simulator" "$examples" "$work/nupkg-scales" 2 \
    env -u LD_LIBRARY_PATH "$here/job_sample.sh" "$examples" mono "$work/csharp/JobSample.exe" ||
    fail "the NuGet package's assembly and library running the C# sample"

[ "$failures" -eq 0 ] && echo "== the host packages: as they should be"
exit $((failures > 0))
