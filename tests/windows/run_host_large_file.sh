#!/usr/bin/env bash
# The host test's large-file case: SendPluFile with a generated product file
# larger than a 32-bit host's address space can convert, to 16 scales. The
# host process must end by itself and normally (not abort, not hang), and
# the host must get a whole job log or, when the job ran out of memory, the
# job's failure line on standard output.
#   run_host_large_file.sh EMULATOR HOST_TEST EXAMPLES MEBIBYTES WORKDIR
set -euo pipefail
if [ $# -ne 5 ]; then
    echo "usage: run_host_large_file.sh EMULATOR HOST_TEST EXAMPLES MEBIBYTES WORKDIR" >&2
    exit 64
fi
emulator=$1 host_test=$2 examples=$3 mebibytes=$4 work=$5

scale_count=16
# A healthy run takes seconds (a job that fits, converted and dispatched,
# under a minute); beyond this the host hangs.
run_limit=240
# Addresses on which nothing listens, in a block of their own: a job that
# does fit fails its scales at connecting instead of sending gigabytes.
block="127.$((RANDOM % 200 + 40)).$((RANDOM % 250 + 1))"
scales=()
for ((i = 0; i < scale_count; ++i)); do scales+=("$block.$((i + 11))"); done

rm -rf "$work"
mkdir -p "$work"
# The generated file needs its size on disk, and room to spare; on a disk
# without it the case says so and is skipped (ctest's SKIP_RETURN_CODE 77).
free_mib=$(df -Pm "$work" | awk 'NR == 2 { print $4 }')
if [ "${free_mib:-0}" -lt $((mebibytes + 512)) ]; then
    echo "skipped: $free_mib MiB free beside $work, the case needs $((mebibytes + 512)) MiB"
    exit 77
fi
output="$work/host_output.txt"
status=0
timeout --kill-after=10 "$run_limit" "$emulator" "$host_test" large "$work" "$examples" \
    "$mebibytes" "${scales[@]}" >"$output" 2>&1 || status=$?
cat "$output"

case "$status" in
    0) ;;
    124 | 137) echo "the host did not end within $run_limit s" >&2; exit 1 ;;
    *) echo "the host ended with status $status" >&2; exit 1 ;;
esac
outcome=$(grep -a '^large file job: ' "$output" | tail -n 1 | tr -d '\r')
case "$outcome" in
    "large file job: log") ;;
    "large file job: no log")
        # The job's guard prints what ended it.
        if ! grep -aq '^std::bad_alloc' "$output"; then
            echo "no log and no failure line" >&2
            exit 1
        fi
        echo "the job ran out of memory; the host got its failure line"
        ;;
    *) echo "the host did not finish the case" >&2; exit 1 ;;
esac
