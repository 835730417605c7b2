#!/usr/bin/env bash
# The wrong-byte check: builds the library in build/wrong-byte with one wrong
# byte in the frames of one frame builder at a time (header, data, end,
# message, record acknowledgement, and the header's count; the places are in
# src/link/wrong_byte.h) and shows that for each at least one job-level suite
# fails, not only the frames' own tests.
# A first run without a wrong byte must pass, so that every failure after it
# is the wrong byte's. Exit status 1 when a wrong byte passes every job suite.
#   scripts/wrong-byte-check.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/wrong-byte}

# The suites that run whole jobs through their exports (and the tool)
# against simulated scales. The slow programs only wait out time-outs.
JOB_SUITES=(test_pluimport test_setup test_reports test_api)
BUILDERS=("" header data end message record-ack header-count)

builder_number() {
    case "$1" in
        "") echo "" ;; header) echo 1 ;; data) echo 2 ;; end) echo 3 ;; message) echo 4 ;;
        record-ack) echo 5 ;; header-count) echo 6 ;;
    esac
}

configure() {
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVELDRA_BUILD_BENCHMARKS=OFF -DVELDRA_WRONG_BYTE_IN="$(builder_number "$1")" >/dev/null
    cmake --build "$build" --target VELDRADLL1 "${JOB_SUITES[@]}" >/dev/null
}

# "<suite>: <n> failed" for every suite with failing tests; the count of
# failing suites is the status (0: every suite passed).
run_suites() {
    local suite failed failing=0 log
    for suite in "${JOB_SUITES[@]}"; do
        log="$build/$suite.log"
        # The suites run from their own directory, as ctest runs them.
        if (cd "$build/tests" && "./$suite" >"../$suite.log" 2>&1); then
            continue
        fi
        failed=$(grep -c '^\[  FAILED  \] .*(' "$log" || true)
        echo "    $suite: $failed failed, e.g. $(grep -m1 '^\[  FAILED  \] .*(' "$log" | sed 's/^\[  FAILED  \] //')"
        failing=$((failing + 1))
    done
    return "$failing"
}

status=0
for builder in "${BUILDERS[@]}"; do
    configure "$builder"
    if [ -z "$builder" ]; then
        echo "== no wrong byte: the job suites must pass"
        if ! run_suites; then
            echo "wrong-byte check: the job suites fail without a wrong byte" >&2
            exit 1
        fi
        continue
    fi
    place="every $builder frame"
    [ "$builder" = header-count ] && place="the count of every header frame"
    echo "== a wrong byte in $place"
    if run_suites; then
        echo "    no job suite failed: a wrong byte in $place goes unseen" >&2
        status=1
    fi
done
# The build directory is left without a wrong byte, as a plain build.
configure ""
[ "$status" -eq 0 ] && echo "== every wrong byte failed a job suite"
exit "$status"
