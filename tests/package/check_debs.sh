#!/usr/bin/env bash
# Installs the Debian packages of DIST into an empty root (dpkg -x: no
# container here; their dependencies are checked against this machine's
# packages with dpkg --dry-run) and uses them from there as a user would:
# veldra --version, pkg-config --modversion, a CMake consumer built and run
# against simulated scales, the manual pages, bash completion.
#   check_debs.sh DIST WORKDIR
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: check_debs.sh DIST WORKDIR" >&2
    exit 64
fi
dist=$(realpath "$1") work=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
version=$(sed -n 's/^project(VELDRADLL1 VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
root="$work/root"
rm -rf "$work"
mkdir -p "$root"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

debs=()
for package in $(sed -n 's/^Package: //p' "$source_dir/debian/control"); do
    debs+=("$dist/${package}_${version}_$arch.deb")
done
echo "== the Debian packages in $root"
dpkg --dry-run --force-not-root -i "${debs[@]}" >"$work/dry-run.log" 2>&1 ||
    { cat "$work/dry-run.log"; fail "their dependencies cannot be met on this machine"; }
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done

export LD_LIBRARY_PATH="$root/usr/lib/$multiarch"
[ "$("$root/usr/bin/veldra" --version)" = "veldra $version" ] || fail "veldra --version"
[ "$("$root/usr/bin/veldra-scalesim" --version)" = "veldra-scalesim $version" ] ||
    fail "veldra-scalesim --version"
resolved=$(ldd "$root/usr/bin/veldra" | sed -n 's/.*libVELDRADLL1\.so\.[0-9]* => \([^ ]*\).*/\1/p')
[ "$(realpath "$resolved")" = "$(realpath "$root/usr/lib/$multiarch/libVELDRADLL1.so.$version")" ] ||
    fail "the installed veldra loads '$resolved'"

# The live page comes from its module beside the installed program, and
# only `veldra sim --http` maps cpp-httplib.
if ldd "$root/usr/bin/veldra" | grep -qE 'libcpp-httplib|libssl|libcrypto'; then
    fail "the installed veldra links cpp-httplib or OpenSSL"
fi
"$root/usr/bin/veldra" sim --count 1 --http 0 --duration 1 --quiet >"$work/sim-page.log" 2>&1 &&
    grep -q '^page http://127\.0\.0\.1:[0-9]*/$' "$work/sim-page.log" ||
    { cat "$work/sim-page.log"; fail "the installed veldra sim --http"; }

# pkg-config, with the root as its sysroot.
export PKG_CONFIG_PATH="$root/usr/lib/$multiarch/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$root"
[ "$(pkg-config --modversion VELDRADLL1)" = "$version" ] || fail "pkg-config --modversion VELDRADLL1"
mkdir -p "$work/pc-consumer"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror -o "$work/pc-consumer/consumer" "$source_dir/tests/install/consumer/consumer.c" \
    $(pkg-config --cflags --libs VELDRADLL1) || fail "pkg-config consumer: build"

# CMake's find_package, from the installed package files.
cmake -S "$source_dir/tests/install/consumer" -B "$work/cmake-consumer" -G Ninja \
    -DCMAKE_PREFIX_PATH="$root/usr" >"$work/cmake-consumer.log" 2>&1 &&
    cmake --build "$work/cmake-consumer" >>"$work/cmake-consumer.log" 2>&1 ||
    { cat "$work/cmake-consumer.log"; fail "find_package consumer"; }
grep -q "$root/usr/include" "$work/cmake-consumer/build.ninja" ||
    fail "the find_package consumer did not use the installed header"
for consumer in "$work/cmake-consumer/consumer" "$work/pc-consumer/consumer"; do
    [ -x "$consumer" ] || continue
    "$source_dir/tests/hosts/with_scales.sh" "$root/usr/bin/veldra-scalesim" "$source_dir/examples" \
        "$work/jobs" 2 "$consumer" "$version" >"$work/consumer.log" 2>&1 ||
        { tail -20 "$work/consumer.log"; fail "$consumer against the installed simulator"; }
done

# The manual pages: rendered without warnings, naming every subcommand.
for page in veldra veldra-scalesim; do
    file="$root/usr/share/man/man1/$page.1.gz"
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>"$work/man-$page.log") ||
        fail "man $page"
    [ -s "$work/man-$page.log" ] && { cat "$work/man-$page.log"; fail "man $page: warnings"; }
    grep -q "^NAME" <<<"$text" && grep -q "$page - " <<<"$text" || fail "man $page: no NAME section"
done
subcommands=$("$root/usr/bin/veldra" --help | awk '
    /^[^ ]/ { on = ($0 == "Subcommands:"); next }
    on && /^  [^ ]/ { print $1 }')
[ -n "$subcommands" ] || fail "veldra --help lists no subcommands"
page=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$root/usr/share/man/man1/veldra.1.gz" 2>/dev/null)
for subcommand in $subcommands; do
    grep -q "veldra $subcommand" <<<"$page" || fail "man veldra does not describe $subcommand"
done

# Bash completion, as bash-completion loads it for each program.
completion() {
    local program=$1
    shift
    PATH="$root/usr/bin:$PATH" bash -c '
        source "$1"; shift
        COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _veldra
        printf "%s\n" "${COMPREPLY[@]}"' completion \
        "$root/usr/share/bash-completion/completions/$program" "$program" "$@"
}
[ "$(completion veldra "" | sort)" = "$(sort <<<"$subcommands")" ] ||
    fail "veldra <TAB> does not offer exactly the subcommands"
grep -qx -- "--ips" <<<"$(completion veldra send-plu --i)" || fail "veldra send-plu --i<TAB>"
grep -qx -- "--duration" <<<"$(completion veldra-scalesim --du)" || fail "veldra-scalesim --du<TAB>"

if [ "$failures" -ne 0 ]; then
    echo "$failures failures" >&2
    exit 1
fi
echo "== the installed packages work: veldra $version, pkg-config, find_package, man pages, completion"
