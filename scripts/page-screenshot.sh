#!/usr/bin/env bash
# Regenerates docs/simulator-page.png, the picture of the simulator's live page
# in docs/cli.md: two simulated scales on free loopback addresses get the
# example products (JSON mode), three preset keys and a label format, and
# headless Chromium photographs the page. Needs build/default built.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
veldra="$root/build/default/tools/veldra/veldra"
out="$root/docs/simulator-page.png"
[ -x "$veldra" ] || { echo "build first: cmake --build --preset default" >&2; exit 1; }

work=$(mktemp -d)
profile=$(mktemp -d)
sim_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    rm -rf "$work" "$profile"
}
trap cleanup EXIT

# The scales stop by themselves after a minute at the latest.
coproc SIM { exec "$veldra" sim --quiet --duration 60 --count 2 --http 0 2>&1; }
sim_pid=$SIM_PID
page="" addresses=""
while read -r -t 30 line <&"${SIM[0]}"; do
    case "$line" in
        "page "*) page=${line#page } ;;
        ready:*) addresses=${line#ready: }; break ;;
    esac
done
[ -n "$page" ] && [ -n "$addresses" ] || { echo "the simulated scales did not start" >&2; exit 1; }

cp -r examples/dll_config_files examples/products.csv "$work/"
printf '%s\n' $addresses >"$work/scales.txt"
cat >"$work/keys.json" <<'KEYS'
{"mapping":[{"presetkey":"1","plu_num":"42"},{"presetkey":"2","plu_num":"63"},{"presetkey":"3","plu_num":"7"}]}
KEYS
printf '%s\n' 'Name: {Name}' 'Price: {UnitPrice}' 'Use by: {UseByDays} days' >"$work/format.txt"
(
    cd "$work"
    "$veldra" send-plu-json --ips scales.txt products.csv >/dev/null
    "$veldra" send-prekey --ips scales.txt keys.json >/dev/null
    "$veldra" send-print-format --ips scales.txt --format-no 3 format.txt >/dev/null
)

first=${addresses%% *}
sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$profile" "${sandbox[@]}" \
    --hide-scrollbars --window-size=1100,1500 --virtual-time-budget=4000 \
    --screenshot="$out" "$page#$first" >/dev/null 2>&1
echo "wrote $out"
