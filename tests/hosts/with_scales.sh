#!/usr/bin/env bash
# Runs a command while simulated scales serve a block of loopback addresses
# of their own, in a fresh work directory that holds "scales.txt" (one
# address per line), an empty "log_files/" and the example configuration.
#   with_scales.sh SIMULATOR EXAMPLES WORKDIR COUNT COMMAND [ARG...]
# The command runs in WORKDIR; the simulator stops when it ends, and by
# itself after 300 s at the latest. Then the simulator's verdict: a scale that
# recorded a protocol error fails the run. "unserved.txt" holds an address of
# the block that nothing listens on (a scale that refuses). SCALE_FAULTS, when
# set, gives some scales a simulator fault: "N:FAULT ..." (N counting the
# scales of scales.txt from 1, FAULT as the simulator's --faults takes it);
# SCALE_OPTIONS, further options of the simulator's.
set -euo pipefail
if [ $# -lt 5 ]; then
    echo "usage: with_scales.sh SIMULATOR EXAMPLES WORKDIR COUNT COMMAND [ARG...]" >&2
    exit 64
fi
simulator=$1 examples=$2 work=$3 count=$4
shift 4

rm -rf "$work"
mkdir -p "$work/log_files"
cp -r "$examples/dll_config_files" "$work/"
fifo="$work/simulator.out"
mkfifo "$fifo"

# A random block, so that runs side by side never meet; another one when
# this one is taken.
sim_pid=""
stop_simulator() { [ -z "$sim_pid" ] || kill -TERM "$sim_pid" 2>/dev/null || true; }
trap stop_simulator EXIT
for attempt in 1 2 3; do
    block="127.$((RANDOM % 200 + 40)).$((RANDOM % 250 + 1))"
    scales=()
    for ((i = 0; i < count; ++i)); do scales+=("$block.$((i + 11))"); done
    faults=()
    for fault in ${SCALE_FAULTS:-}; do
        index=${fault%%:*}
        faults+=(--faults "${scales[index - 1]}:${fault#*:}")
    done
    # shellcheck disable=SC2086
    "$simulator" "${scales[@]}" "${faults[@]}" ${SCALE_OPTIONS:-} --quiet --json --duration 300 \
        >"$fifo" 2>&1 &
    sim_pid=$!
    exec 3<"$fifo"
    ready=no
    while IFS= read -r -t 30 line <&3; do
        if [ "$line" = "ready" ]; then ready=yes; break; fi
    done
    if [ "$ready" = yes ]; then break; fi
    echo "attempt $attempt: the simulator did not start on $block.*: $line" >&2
    exec 3<&-
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
done
[ -n "$sim_pid" ] || { echo "no simulated scales" >&2; exit 1; }
# The scales' final states come when the simulator stops.
state="$work/scales_state.txt"
cat <&3 >"$state" &
cat_pid=$!
exec 3<&-
printf '%s\n' "${scales[@]}" >"$work/scales.txt"
echo "$block.250" >"$work/unserved.txt"

status=0
(cd "$work" && "$@") || status=$?
stop_simulator
wait "$sim_pid" 2>/dev/null || true
sim_pid=""
wait "$cat_pid" || true
clean=$(grep -c '"errors":\[\]' "$state" || true)
if [ "$clean" -ne "$count" ]; then
    echo "the simulator recorded protocol errors at $((count - clean)) of $count scales:" >&2
    grep -v '"errors":\[\]' "$state" | grep -o '"address":"[^"]*"\|"errors":\[[^]]*\]' >&2 || true
    status=1
fi
exit "$status"
