#!/usr/bin/env bash
# Two processes merging into one reference table at once, ROUNDS times
# (default 20), each job started at a random moment of the other's: every
# round must leave the table equal to one job's result applied after the
# other's (no update lost, no torn line), both jobs must succeed, and nothing
# may be left beside the table.
# Usage: tests/torture/concurrent_merges.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail

build=$(cd "${1:-build/default}" && pwd)
rounds=${2:-20}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
veldra="$build/tools/veldra/veldra"
. "$source_dir/tests/torture/simulator.sh"
enter_scratch_directory merges

# The table starts with 20,000 products; job A brings the numbers divisible
# by 2 or 3, job B those divisible by 3 or 5: the multiples of 3 are in both,
# so the order of the two merges shows in the table.
python3 - <<'PY'
header = ("PLU,ItemCode,Name,Price,Unit,Type,Tare,ShelfLife,UseBy,Department,Group,Label,"
          "Barcode,PackWeight,OfferPrice,VAT,Origin,Ingredients,Storage,Message,Packed,Batch\n")
def products(path, name, keep):
    with open(path, "w") as out:
        out.write(header)
        for i in range(1, 20001):
            if keep(i):
                out.write(f"{i},{500000 + i},{name} {i},1.99,kg,W,0.010,7,10,Fish,42,3,7,,,7.0,"
                          f"Here,Salt,chill,,,\n")
products("initial.csv", "Stored", lambda i: True)
products("a.csv", "From A", lambda i: i % 2 == 0 or i % 3 == 0)
products("b.csv", "From B", lambda i: i % 3 == 0 or i % 5 == 0)
PY

start_simulated_scales 1800 --count 2
set -- $scale_addresses
echo "$1" >a-ips.txt
echo "$2" >b-ips.txt

# A work directory in merge mode holding the initial table.
fresh() {
    rm -rf "$1"
    mkdir -p "$1/log_files"
    cp -r "$source_dir/examples/dll_config_files" "$1/"
    sed -i 's/"import_file_merge": false/"import_file_merge": true/' \
        "$1/dll_config_files/product_mapping.json"
    cp initial.csv a.csv b.csv a-ips.txt b-ips.txt "$1/"
    "$veldra" --workdir "$1" send-plu --ips a-ips.txt initial.csv >/dev/null
}
merge() { "$veldra" --workdir "$1" send-plu --ips "$2-ips.txt" "$2.csv" >/dev/null; }
table() { echo "$1/dll_config_files/product_refer.csv"; }

# The two possible results, each from the two jobs one after the other.
for order in ab ba; do
    fresh "$order"
    merge "$order" "${order:0:1}"
    merge "$order" "${order:1:1}"
    cp "$(table "$order")" "$order.expected"
done
cmp -s ab.expected ba.expected && { echo "the two orders give one table: no test" >&2; exit 1; }

bad=0 ab=0 ba=0
for round in $(seq 1 "$rounds"); do
    fresh shared
    first=a second=b
    [ $((RANDOM % 2)) -eq 0 ] && first=b second=a
    merge shared "$first" & one=$!
    sleep "0.0$((RANDOM % 10))"
    merge shared "$second" & two=$!
    status=0
    wait "$one" || status=$?
    wait "$two" || status=$?
    left=$(find shared/dll_config_files -name 'product_refer.csv.*' ! -name 'product_refer.csv.lock' | wc -l)
    if [ "$status" -ne 0 ]; then
        echo "round $round: a job failed (exit $status)" >&2; bad=$((bad + 1))
    elif cmp -s "$(table shared)" ab.expected; then
        ab=$((ab + 1))
    elif cmp -s "$(table shared)" ba.expected; then
        ba=$((ba + 1))
    else
        echo "round $round: the table is neither order's result" >&2; bad=$((bad + 1))
    fi
    [ "$left" -eq 0 ] || { echo "round $round: $left files left beside the table" >&2; bad=$((bad + 1)); }
done
echo "== $rounds rounds of two merge jobs at once: $ab ended as A then B, $ba as B then A, $bad wrong"
[ "$bad" -eq 0 ]
