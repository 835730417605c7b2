# Sourced by the torture scripts: a scratch directory and simulated scales
# that both go when the script ends, however it ends.
#   enter_scratch_directory NAME         makes a fresh directory and enters it
#   start_simulated_scales SECONDS ARG...
#       starts `$veldra sim --quiet --duration SECONDS ARG...` (it stops by
#       itself after SECONDS) and sets scale_addresses to the addresses of
#       its scales, one word each; fails when they are not ready in 30 s

scratch_directory=""
sim_pid=""

stop_simulator_and_scratch() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    # Also the jobs a script left running when it failed.
    wait 2>/dev/null || true
    [ -n "$scratch_directory" ] && rm -rf "$scratch_directory"
}
trap stop_simulator_and_scratch EXIT

enter_scratch_directory() {
    scratch_directory=$(mktemp -d "${TMPDIR:-/tmp}/veldra-$1.XXXXXX")
    cd "$scratch_directory"
}

start_simulated_scales() {
    local seconds=$1 line said="" deadline=$((SECONDS + 30))
    shift
    # Read through a descriptor of our own: a coprocess's variables go when
    # it ends, and one that fails at once must still be read to its end.
    exec {sim_output}< <(exec "$veldra" sim --quiet --duration "$seconds" "$@" 2>&1)
    sim_pid=$!
    scale_addresses=""
    while [ "$SECONDS" -lt "$deadline" ] && read -r -t $((deadline - SECONDS)) line <&"$sim_output"; do
        case "$line" in ready:*) scale_addresses=${line#ready: }; break ;; esac
        said=$line
    done
    [ -n "$scale_addresses" ] || {
        echo "the simulated scales did not start${said:+: $said}" >&2
        return 1
    }
}
