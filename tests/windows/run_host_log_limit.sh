#!/usr/bin/env bash
# The host test's job log case under a file-size limit: wine maps the limit's
# EFBIG to a failed write, as a full disk fails one on Windows. SIGXFSZ is
# ignored, so that the write fails instead of ending the process.
#   run_host_log_limit.sh EMULATOR HOST_TEST WORKDIR
set -euo pipefail
if [ $# -ne 3 ]; then
    echo "usage: run_host_log_limit.sh EMULATOR HOST_TEST WORKDIR" >&2
    exit 64
fi
emulator=$1 host_test=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
trap '' XFSZ
# 1 MiB, in ulimit's 1024-byte blocks: kLogLimitBytes of host_test.cpp.
ulimit -f 1024
exec "$emulator" "$host_test" log-limit "$work/case"
