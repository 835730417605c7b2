#!/usr/bin/env bash
# veldra-scalesim.exe under wine, as an integrator on Windows runs it: its
# command line (version, bad usage), then one job sent to it by the library
# (the Linux build's veldra), then a stop with Ctrl-C (SIGINT) and the state
# it reports.
#   run_windows_simulator.sh SIMULATOR_EXE EMULATOR VELDRA WORKDIR
set -euo pipefail
if [ $# -ne 4 ]; then
    echo "usage: run_windows_simulator.sh SIMULATOR_EXE EMULATOR VELDRA WORKDIR" >&2
    exit 64
fi
simulator=$1 emulator=$2 veldra=$3 work=$4
if [ ! -x "$veldra" ]; then
    echo "no veldra at $veldra: build the Linux preset first" >&2
    exit 1
fi
ready_timeout=60  # seconds for wine to start the program
stop_timeout=30   # seconds for it to end after Ctrl-C
run_limit=300     # it stops by itself after this many seconds

fail() { echo "FAILED: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
cd "$work"

version=$("$emulator" "$simulator" --version | tr -d '\r')
[ "$version" = "veldra-scalesim $VELDRA_VERSION" ] || fail "--version printed '$version'"
status=0
"$emulator" "$simulator" --faults nak-at-frame 2>usage.err || status=$?
[ "$status" -eq 64 ] || fail "bad usage exited $status"
grep -q "needs =VALUE" usage.err || fail "bad usage said: $(cat usage.err)"

# An address of its own, so that a run never meets another run's scales.
scale="127.$((RANDOM % 200 + 40)).$((RANDOM % 250 + 1)).9"
mkfifo simulator.out
"$emulator" "$simulator" "$scale" --json --duration "$run_limit" >simulator.out &
sim_pid=$!
exec 3<simulator.out
stop_simulator() { kill -KILL "$sim_pid" 2>/dev/null || true; }
trap stop_simulator EXIT

ready=no
while IFS= read -r -t "$ready_timeout" line <&3; do
    line=${line%$'\r'}
    echo "simulator: $line"
    if [ "$line" = "ready" ]; then ready=yes; break; fi
done
[ "$ready" = yes ] || fail "the simulator did not get ready"
cat <&3 >simulator.rest &
cat_pid=$!
exec 3<&-

echo "$scale" >scales.txt
"$veldra" delete-plu --ips scales.txt 1001 >job.out 2>&1 || { cat job.out; fail "the job failed"; }
cat job.out
grep -q "scale $scale: ok" job.out || fail "the scale did not acknowledge"

kill -INT "$sim_pid"
for ((i = 0; i < stop_timeout * 10; ++i)); do
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
done
status=0
wait "$sim_pid" || status=$?
trap - EXIT
wait "$cat_pid" || true
[ "$status" -eq 0 ] || fail "the simulator exited $status after Ctrl-C"
cat simulator.rest
state=$(grep "^{\"address\":\"$scale\"" simulator.rest | tr -d '\r')
for expected in '"connections":1' '"deleted":["1001"]' '"errors":[]' '"messages":1'; do
    [[ "$state" == *"$expected"* ]] || fail "the state lacks $expected: $state"
done
echo "veldra-scalesim.exe served the job"
