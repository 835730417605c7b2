#!/usr/bin/env bash
# Runs a host sample's two jobs, as with_scales.sh's command: makes the two
# work directories the samples take ("north": the first scale and the
# unserved address; "south": the second scale, which with_scales.sh slows
# down), runs
#   COMMAND [ARG...] north south products.csv
# and checks what it printed against the reports' meaning and the job logs.
#   job_sample.sh EXAMPLES COMMAND [ARG...]
set -euo pipefail
if [ $# -lt 2 ]; then
    echo "usage: job_sample.sh EXAMPLES COMMAND [ARG...]" >&2
    exit 64
fi
examples=$1
shift
here=$(cd "$(dirname "$0")" && pwd)

mapfile -t scales <scales.txt
for shop in north south; do
    mkdir -p "$shop/log_files"
    cp -r dll_config_files "$shop/"
    cp "$examples/products.csv" "$shop/"
done
printf '%s\n' "${scales[0]}" "$(cat unserved.txt)" >north/ips.txt
printf '%s\n' "${scales[1]}" >south/ips.txt

status=0
"$@" north south products.csv >sample.out 2>sample.err || status=$?
tr -d '\r' <sample.out
cat sample.err >&2
[ "$status" -eq 0 ] || { echo "the sample exited $status" >&2; exit 1; }
python3 "$here/check_job_sample.py" sample.out "${scales[0]}" "$(cat unserved.txt)" "${scales[1]}"
