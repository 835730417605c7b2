#!/usr/bin/env bash
# console_check.exe under wine twice: on a terminal (script(1) gives it a
# pseudo-terminal, which wine turns into a console) and with standard error
# sent to a file.
#   run_console_check.sh EMULATOR CONSOLE_CHECK_EXE WORKDIR
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: run_console_check.sh EMULATOR CONSOLE_CHECK_EXE WORKDIR" >&2; exit 64; }
emulator=$1 program=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
failures=0

# check WHAT COMMAND...: runs it, and its result file must say "ok".
check() {
    local what=$1 status=0
    shift
    "$@" || status=$?
    local verdict
    verdict=$(cat "$work/$what.txt" 2>/dev/null || echo "no result")
    echo "$what: $verdict"
    if [ "$status" -ne 0 ] || ! grep -q "^ok: " <<<"$verdict"; then
        echo "FAIL: $what (exit $status)" >&2
        failures=$((failures + 1))
    fi
}

printf -v command '%q %q console %q' "$emulator" "$program" "$work/console.txt"
check console timeout 120 script -qec "$command" /dev/null </dev/null >/dev/null
check redirected timeout 120 "$emulator" "$program" redirected "$work/redirected.txt" \
    2>"$work/stderr.txt" >/dev/null
[ "$failures" -eq 0 ]
