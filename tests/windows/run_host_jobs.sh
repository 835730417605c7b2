#!/usr/bin/env bash
# The host test's job checks against simulated scales: starts the scale
# simulator (a Linux program) on a block of loopback addresses, waits for its
# "ready" line, runs the job checks under wine, stops the simulator and has
# the host test check the final state that each scale reports.
#   run_host_jobs.sh SIMULATOR EMULATOR HOST_TEST DATA EXAMPLES WORKDIR
set -euo pipefail
if [ $# -ne 6 ]; then
    echo "usage: run_host_jobs.sh SIMULATOR EMULATOR HOST_TEST DATA EXAMPLES WORKDIR" >&2
    exit 64
fi
simulator=$1 emulator=$2 host_test=$3 data=$4 examples=$5 work=$6
if [ ! -x "$simulator" ]; then
    echo "no scale simulator at $simulator: build the Linux preset first" >&2
    exit 1
fi

scale_count=15     # kScaleCount of host_jobs.h
ready_timeout=60   # seconds for the simulator to bind every address
run_limit=900      # the simulator stops by itself after this many seconds

# A block of addresses of its own, so that a run never meets another run's
# scales: 127.B1.B2.11 onwards, the refusing address .250, the NAK scale .251,
# the silent scale .252.
block="127.$((RANDOM % 200 + 40)).$((RANDOM % 250 + 1))"
refused="$block.250"
nak="$block.251"
silent="$block.252"
scales=()
for ((i = 0; i < scale_count; ++i)); do scales+=("$block.$((i + 11))"); done

rm -rf "$work"
mkdir -p "$work"
state="$work/scales_state.txt"
fifo="$work/simulator.out"
mkfifo "$fifo"

"$simulator" "$refused" "$nak" "$silent" "${scales[@]}" --quiet --json \
    --duration "$run_limit" \
    --report-reply "$data/report_reply.json" --transactions "$data/transactions.json" \
    --faults "$refused:refuse" --faults "$nak:nak-at-frame=1" --faults "$silent:silent" >"$fifo" &
sim_pid=$!
exec 3<"$fifo"
stop_simulator() { kill -TERM "$sim_pid" 2>/dev/null || true; }
trap stop_simulator EXIT

ready=no
while IFS= read -r -t "$ready_timeout" line <&3; do
    echo "simulator: $line"
    if [ "$line" = "ready" ]; then ready=yes; break; fi
done
if [ "$ready" != yes ]; then
    echo "the simulator did not get ready" >&2
    exit 1
fi
# Its final state comes at the end; keep reading so that it never blocks.
cat <&3 >"$state" &
cat_pid=$!
exec 3<&-

args=("$work" "$data" "$examples" "$refused" "$nak" "$silent" "${scales[@]}")
status=0
"$emulator" "$host_test" jobs "${args[@]}" || status=$?

stop_simulator
wait "$sim_pid" || { echo "the simulator failed" >&2; status=1; }
wait "$cat_pid" || true
trap - EXIT

"$emulator" "$host_test" scales "${args[@]}" || status=$?
exit "$status"
