#!/usr/bin/env bash
# Kills a report job with SIGKILL at random points of its store, ROUNDS times
# (default 50), and checks after each kill that the report file is either the
# earlier report, whole, or the new one, whole: never empty, never a part.
# A last job, not killed, must remove every file a killed job left beside
# the report.
# Usage: tests/torture/kill_report_store.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail

build=$(cd "${1:-build/default}" && pwd)
rounds=${2:-50}
veldra="$build/tools/veldra/veldra"
. "$(dirname "$0")/simulator.sh"
enter_scratch_directory kill-report
mkdir -p log_files report_data

# A report of 100,000 records (about 8 MB of CSV), so that the store takes
# long enough to be hit at many points.
python3 - >reply.json <<'PY'
import json
records = [{"SerialNumber": i, "Date": "2024-01-31", "Time": "08:00:00", "ScaleNumber": 1,
            "Gross": 1.25, "Tare": 0.5, "Mode": 0, "PLUNumber": 1000 + i % 500,
            "ProductCode": str(1000 + i % 500), "Pcs": 0, "PrintQuantity": 1,
            "UnitPrice": 2.5, "TotalPrice": 3.125, "SalePrice": 2.5, "SaleTotalPrice": 3.125,
            "PriceUnit": "kg", "SaleValid": 1, "TotalPCS": 0} for i in range(100000)]
print(json.dumps(records))
PY

# One simulated scale on a free loopback address; it stops by itself.
start_simulated_scales 900 --count 1 --report-reply reply.json
address=$scale_addresses
echo "$address" >ips.txt
report="report_data/$address-S-E.csv"

# The new report, as a job that is not killed stores it.
started=$(date +%s%N)
"$veldra" recycle-report --ips ips.txt --from S --to E >/dev/null
elapsed_ms=$(( ($(date +%s%N) - started) / 1000000 ))
cp "$report" new.csv
[ "$(wc -l <new.csv)" -eq 100001 ] || { echo "the reference run stored $(wc -l <new.csv) lines" >&2; exit 1; }
earlier="SerialNumber,Date\nearlier,report\n"

torn=0 kept=0 replaced=0 hits=0
for round in $(seq 1 "$rounds"); do
    printf "$earlier" >"$report"
    "$veldra" recycle-report --ips ips.txt --from S --to E >/dev/null 2>&1 &
    job=$!
    if [ $((round % 2)) -eq 1 ]; then
        # Anywhere from the start to a little past the reference run's end.
        delay_ms=$(( RANDOM % (elapsed_ms + elapsed_ms / 4 + 1) ))
    else
        # Inside the store: once the job has begun writing the CSV (any
        # file beside the report, or the report changed), within the next
        # 200 ms.
        for _ in $(seq 1 2000); do
            [ "$(find report_data -type f | wc -l)" -gt 1 ] && break
            cmp -s "$report" <(printf "$earlier") || break
            kill -0 "$job" 2>/dev/null || break
            sleep 0.002
        done
        delay_ms=$(( RANDOM % 200 ))
    fi
    sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
    kill -9 "$job" 2>/dev/null || true
    wait "$job" 2>/dev/null || true
    # The kill hit the store when it left its file beside the report.
    [ "$(find report_data -type f | wc -l)" -gt 1 ] && hits=$((hits + 1))
    if cmp -s "$report" new.csv; then
        replaced=$((replaced + 1))
    elif [ "$(cat "$report")" = "$(printf "$earlier")" ]; then
        kept=$((kept + 1))
    else
        torn=$((torn + 1))
        echo "round $round (kill after $delay_ms ms): $report is neither report ($(wc -c <"$report") bytes)" >&2
    fi
done

# Whatever the kills left beside the report goes with the next report.
"$veldra" recycle-report --ips ips.txt --from S --to E >/dev/null
left=$(find report_data -type f ! -name "$(basename "$report")" | wc -l)
cmp -s "$report" new.csv || { echo "the last report is not the whole report" >&2; torn=$((torn + 1)); }
echo "== $rounds kills of a report store (the store takes about $elapsed_ms ms):" \
     "$kept kept the earlier report ($hits of them killed while storing), $replaced had the new" \
     "one, $torn torn; $left files left beside after the next report"
[ "$torn" -eq 0 ] && [ "$left" -eq 0 ]
