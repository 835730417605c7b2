#!/usr/bin/env bash
# The notices check on a build made for it: a program that compiles in
# zlib's header and links zlib, built as the release builds are (Ninja, a
# linker map beside it). Notices without zlib must fail the check, naming
# zlib's package, and so must a notice for a package that nothing uses;
# notices that name what the program uses must pass it.
#   check_notices_fixture.sh WORKDIR
set -euo pipefail
work=$(realpath -m "$1")
here=$(cd "$(dirname "$0")" && pwd)
check="$here/check_notices.py"
rm -rf "$work"
mkdir -p "$work/source" "$work/jsoncpp"

cat >"$work/source/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(notices_fixture LANGUAGES C)
add_executable(uses-zlib main.c)
target_link_libraries(uses-zlib PRIVATE z)
target_link_options(uses-zlib PRIVATE "LINKER:-Map=$<TARGET_FILE:uses-zlib>.map")
CMAKE
cat >"$work/source/main.c" <<'C'
#include <stdio.h>
#include <zlib.h>
int main(void) { return puts(zlibVersion()) < 0; }
C
cmake -S "$work/source" -B "$work/source/build" -G Ninja >/dev/null
cmake --build "$work/source/build" >/dev/null

# The system's own parts that every C program takes, as the real notices
# name them; zlib is the dependency under test.
base='== GNU C Library ==
Debian packages: libc6, libc6-dev
== GCC runtime libraries ==
Debian packages: libgcc-12-dev, libgcc-s1
== Linux kernel headers ==
Debian packages: linux-libc-dev'
run_check() {
    python3 "$check" "$1" "$work/source" "$work/jsoncpp=libjsoncpp" "$work/source/build" >"$work/check.log" 2>&1
}
failures=0
# libz.so, the link that the linker took, is zlib1g-dev's.
printf '%s\n== zlib ==\nDebian packages: zlib1g-dev\n' "$base" >"$work/complete.txt"
run_check "$work/complete.txt" || { cat "$work/check.log"; echo "FAIL: complete notices"; failures=1; }
printf '%s\n' "$base" >"$work/without-zlib.txt"
if run_check "$work/without-zlib.txt" || ! grep -q "FAIL: zlib1g-dev goes into" "$work/check.log"; then
    cat "$work/check.log"
    echo "FAIL: notices without zlib were not caught"
    failures=1
fi
{ cat "$work/complete.txt"; printf '== unused ==\nDebian packages: libcli11-dev\n'; } >"$work/stale.txt"
if run_check "$work/stale.txt" || ! grep -q "names libcli11-dev, which no build uses" "$work/check.log"; then
    cat "$work/check.log"
    echo "FAIL: a stale notice was not caught"
    failures=1
fi
[ "$failures" -eq 0 ] && echo "== the notices check sees a missing and a stale notice"
exit "$failures"
