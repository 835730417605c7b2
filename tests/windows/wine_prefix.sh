#!/usr/bin/env bash
# CTest fixture of the Windows suite: one fresh wine prefix per run
# (WINEPREFIX, under the build directory) and one wineserver for all tests.
#   wine_prefix.sh start | stop
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the prefix}"

case "${1:-}" in
    start)
        # A server of this prefix left by an interrupted run goes first.
        wineserver -k 2>/dev/null || true
        rm -rf "$WINEPREFIX"
        mkdir -p "$WINEPREFIX"
        log="$WINEPREFIX.log"
        # Persistent between the tests' wine processes, and gone by itself
        # 60 s after the last one even when the stop step never runs. The
        # server and the prefix's system processes write to a file: holding
        # CTest's output pipe they would keep this test running.
        wineserver -p60 </dev/null >"$log" 2>&1
        if ! wine wineboot -u </dev/null >>"$log" 2>&1; then
            cat "$log" >&2
            exit 1
        fi
        echo "wine prefix $WINEPREFIX ready ($(wine --version))"
        ;;
    stop)
        wineserver -k 2>/dev/null || true
        ;;
    *)
        echo "usage: wine_prefix.sh start|stop" >&2
        exit 64
        ;;
esac
