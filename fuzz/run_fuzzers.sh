#!/usr/bin/env bash
# Runs every fuzz target of a VELDRA_FUZZ build for SECONDS each, from its
# corpus, and prints one line per target: runs, executions per second,
# coverage (libFuzzer's "cov": edges reached) and findings (inputs that
# crashed, leaked, ran out of memory or time). New inputs go to
# OUT/<target>/new, findings to OUT/<target>/findings; the corpus is left as
# it is. Exit status 1 when anything was found.
#   fuzz/run_fuzzers.sh BUILD_DIR SECONDS OUT [JOBS]
set -euo pipefail
mkdir -p "$3"
# Absolute: some targets work in a directory of their own.
build=$(cd "$1" && pwd) seconds=$2 out=$(cd "$3" && pwd) jobs=${4:-4}
source_dir=$(cd "$(dirname "$0")" && pwd)

targets=()
for file in "$source_dir"/*_fuzz.cpp; do
    name=$(basename "$file" _fuzz.cpp)
    targets+=("$name")
done

run_target() {
    local name=$1 dir="$out/$1" options=()
    rm -rf "$dir"
    mkdir -p "$dir/new" "$dir/findings"
    [ -f "$source_dir/$name.dict" ] && options+=("-dict=$source_dir/$name.dict")
    # -close_fd_mask=3: the jobs' console lines would drown libFuzzer's own;
    # -timeout: one input's bound, far above any job's; -max_len keeps the
    # product frames' records able to outgrow a data frame.
    "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
        -max_len=8192 -close_fd_mask=3 -print_final_stats=1 \
        -artifact_prefix="$dir/findings/" "${options[@]}" \
        "$dir/new" "$source_dir/corpus/$name" >"$dir/log" 2>&1 || true
}

# The hostile scale listens on 127.77.x.1: each target in a network namespace
# of its own when there is one to have, so nothing else on the machine meets it.
in_namespace() {
    if unshare -n true 2>/dev/null; then
        unshare -n bash -c 'ip link set lo up 2>/dev/null || true; "$@"' bash "$@"
    else
        "$@"
    fi
}

export -f run_target
export build seconds out source_dir
mkdir -p "$out"
printf '%s\n' "${targets[@]}" |
    xargs -P "$jobs" -I{} bash -c "$(declare -f in_namespace); in_namespace bash -c 'run_target {}'"

status=0
printf '%-16s %12s %10s %10s %9s\n' target runs exec/s coverage findings
for name in "${targets[@]}"; do
    log="$out/$name/log"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    findings=$(find "$out/$name/findings" -type f | wc -l)
    # A target that stopped without its final statistics failed to run.
    if [ -z "$runs" ] && [ "$findings" -eq 0 ]; then findings="failed"; fi
    printf '%-16s %12s %10s %10s %9s\n' "$name" "${runs:--}" "${rate:--}" "${coverage:--}" "$findings"
    if [ "$findings" != 0 ]; then
        status=1
        echo "    see $log and $out/$name/findings/" >&2
    fi
done
exit "$status"
