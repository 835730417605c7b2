#!/usr/bin/env bash
# veldra.exe under wine against simulated scales: every subcommand but `sim`,
# with the example configuration, checking exit statuses and what the scales
# received. The simulator is the Linux program; veldra.exe loads
# VELDRADLL1.dll from beside itself, as a host does.
#   run_veldra_exe.sh SIMULATOR EMULATOR VELDRA_EXE EXAMPLES WORKDIR
set -euo pipefail
if [ $# -ne 5 ]; then
    echo "usage: run_veldra_exe.sh SIMULATOR EMULATOR VELDRA_EXE EXAMPLES WORKDIR" >&2
    exit 64
fi
simulator=$1 emulator=$2 veldra=$3 examples=$4 work=$5
ready_timeout=60
run_limit=600

# Addresses of its own: two scales and one on which nothing listens.
block="127.$((RANDOM % 200 + 40)).$((RANDOM % 250 + 1))"
first="$block.21" second="$block.22" absent="$block.250"

rm -rf "$work"
mkdir -p "$work/shop"
cp -r "$examples/dll_config_files" "$examples"/*.csv "$examples"/*.txt "$examples"/*.json "$work/shop/"
printf '%s\n' "$first" "$second" >"$work/shop/scales.txt"
printf '%s\n' "$first" "$absent" >"$work/shop/some_down.txt"
fifo="$work/simulator.out"
mkfifo "$fifo"
"$simulator" "$first" "$second" --quiet --json --duration "$run_limit" >"$fifo" &
sim_pid=$!
exec 3<"$fifo"
trap 'kill -TERM "$sim_pid" 2>/dev/null || true' EXIT
ready=no
while IFS= read -r -t "$ready_timeout" line <&3; do
    if [ "$line" = "ready" ]; then ready=yes; break; fi
done
[ "$ready" = yes ] || { echo "the simulator did not get ready" >&2; exit 1; }
state="$work/scales_state.txt"
cat <&3 >"$state" &
cat_pid=$!
exec 3<&-

failures=0
# expect STATUS PATTERN -- ARGS...: veldra.exe ARGS exits with STATUS and its
# output (both streams) holds PATTERN.
expect() {
    local want=$1 pattern=$2
    shift 3
    local out status=0
    out=$(cd "$work" && "$emulator" "$veldra" "$@" 2>&1) || status=$?
    out=${out//$'\r'/}
    if [ "$status" -ne "$want" ] || ! grep -qF -- "$pattern" <<<"$out"; then
        echo "FAIL: veldra $* exited $status (want $want), output:" >&2
        echo "$out" >&2
        failures=$((failures + 1))
    else
        echo "ok: veldra $*"
    fi
}

expect 0 "veldra " -- --version
expect 0 "5" -- sum 2 3
expect 0 "a send would be attempted" -- --workdir shop check --ips scales.txt products.csv
expect 1 "error" -- --workdir shop check --ips scales.txt absent.csv
expect 0 "accepts connections" -- --workdir shop status --ips scales.txt
expect 1 "refused" -- --workdir shop status --ips some_down.txt
expect 0 "scale $second: ok" -- --workdir shop send-plu --ips scales.txt products.csv
expect 0 "scale $second: ok" -- --workdir shop send-plu-json --ips scales.txt products.csv
expect 0 "outcome: OK" -- --workdir shop send-prekey --ips scales.txt prekey_mapping.json
expect 0 "outcome: OK" -- --workdir shop send-print-format --ips scales.txt --format-no 3 label_format.txt
expect 1 "scale $absent: failed" -- --workdir shop delete-plu --ips some_down.txt 63
expect 66 "veldra: absent.txt: no such file" -- --workdir shop send-plu --ips absent.txt products.csv
expect 0 "outcome: OK" -- --workdir shop recycle-report --ips scales.txt --from 2024-01-01 --to 2024-01-31
expect 0 "SerialNumber" -- --workdir shop transactions --ips scales.txt --from 2024-01-01 --to 2024-01-01
# The resend goes to the scale that failed only, and fails again there.
log=$(cd "$work/shop/log_files" && ls delete_plu_log_*.json | tail -n 1)
expect 64 "give --plu N" -- resend "shop/log_files/$log"
expect 1 "scale $absent: failed" -- resend "shop/log_files/$log" --plu 63
expect 64 "" -- frobnicate
expect 64 'did you mean "send-plu"' -- sned-plu

# veldra.exe without the DLL beside it names the file and where it looked;
# with something else under the DLL's name, why that did not load.
alone="$work/alone"
mkdir -p "$alone"
cp "$veldra" "$alone/"
expect_alone() {
    local want=$1 pattern=$2
    shift 3
    local out status=0
    out=$(cd "$work" && "$emulator" "$alone/$(basename "$veldra")" "$@" 2>&1) || status=$?
    out=${out//$'\r'/}
    if [ "$status" -ne "$want" ] || ! grep -qF -- "$pattern" <<<"$out"; then
        echo "FAIL: veldra.exe alone $* exited $status (want $want), output:" >&2
        echo "$out" >&2
        failures=$((failures + 1))
    else
        echo "ok: veldra.exe alone $*"
    fi
}
expect_alone 3 "veldra: VELDRADLL1.dll is missing: veldra.exe looks for it beside itself, as " -- sum 2 3
expect_alone 3 "alone\VELDRADLL1.dll; copy it there" -- --workdir shop send-plu --ips scales.txt products.csv
expect_alone 0 "a send would be attempted" -- --workdir shop check --ips scales.txt products.csv
echo "not a DLL" >"$alone/VELDRADLL1.dll"
expect_alone 3 "VELDRADLL1.dll: it is not a 32-bit Windows DLL (Windows error 193)" -- sum 2 3

kill -TERM "$sim_pid" 2>/dev/null || true
wait "$sim_pid" || { echo "the simulator failed" >&2; failures=$((failures + 1)); }
wait "$cat_pid" || true
trap - EXIT
# What both scales hold: the example's preset keys and label format 3, and
# the first scale the deletion of PLU 63 (the second was not in that list).
held() {
    local count
    count=$(grep -cF -- "$1" "$state" || true)
    if [ "$count" -ne "$2" ]; then
        echo "FAIL: $count scale(s), not $2, hold $1" >&2
        failures=$((failures + 1))
    fi
}
held '"presetKeys":{"1":"1","11":"42","12":"63","2":"2","3":"11","4":"6"}' 2
held '"labelFormats":{"3":"\"SIZE 60 40\",' 2
held '"deleted":["63"]' 1
# The simulator's verdict: neither scale saw a protocol error, and every
# connection the tool's jobs opened was closed.
held '"errors":[]' 2
for line in $(grep -o '"closedConnections":[0-9]*,"connections":[0-9]*' "$state"); do
    closed=${line#*:} closed=${closed%%,*} opened=${line##*:}
    if [ "$closed" -ne "$opened" ]; then
        echo "FAIL: a scale has $((opened - closed)) connection(s) still open" >&2
        failures=$((failures + 1))
    fi
done
if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "every veldra.exe check passed"
