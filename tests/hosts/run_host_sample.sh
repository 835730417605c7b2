#!/usr/bin/env bash
# Builds one host-language sample against a Linux build of the library and
# runs it against simulated scales.
#   run_host_sample.sh python|c|csharp|pascal LIBRARY SIMULATOR WORKDIR
# LIBRARY is the built libVELDRADLL1.so.<version>; its directory, which also
# holds the libVELDRADLL1.so link, is put on the loader's path.
set -euo pipefail
if [ $# -ne 4 ]; then
    echo "usage: run_host_sample.sh python|c|csharp|pascal LIBRARY SIMULATOR WORKDIR" >&2
    exit 64
fi
kind=$1 library=$2 simulator=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
hosts="$source_dir/hosts"
bin="$work-bin"
rm -rf "$bin"
mkdir -p "$bin"
export LD_LIBRARY_PATH="$(dirname "$library")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
# The second scale acknowledges slowly, so that a job can be cancelled in
# the middle of its transfer.
export SCALE_FAULTS="2:ack-delay-ms=100"
scales=("$here/with_scales.sh" "$simulator" "$source_dir/examples" "$work" 2)
# A job sample: its two jobs in two work directories, checked.
job_sample=("$here/with_scales.sh" "$simulator" "$source_dir/examples" "$work-jobs" 2
            "$here/job_sample.sh" "$source_dir/examples")

case "$kind" in
    python)
        export VELDRADLL1_LIBRARY="$library"
        VELDRA_EXAMPLES="$source_dir/examples" VELDRA_HOSTS="$hosts" \
            "${scales[@]}" python3 "$here/test_python_host.py"
        PYTHONPATH="$hosts/python" "${job_sample[@]}" python3 "$hosts/python/job_sample.py"
        ;;
    c)
        # The C sample, built by CMake: HOST_PROGRAM.
        "${job_sample[@]}" "${HOST_PROGRAM:?HOST_PROGRAM names the built C sample}"
        ;;
    csharp)
        # -warnaserror: the sample compiles without a warning.
        mcs -warnaserror -out:"$bin/VeldraHost.exe" "$hosts/csharp/VeldraHost.cs"
        "${scales[@]}" mono "$bin/VeldraHost.exe" scales.txt 7
        # The wrapper assembly with its Mono library map, and the job sample
        # that uses it.
        mcs -warnaserror -target:library -out:"$bin/Veldra.dll" "$hosts"/csharp/Veldra/*.cs
        cp "$hosts/csharp/Veldra/Veldra.dll.config" "$bin/"
        mcs -warnaserror -r:"$bin/Veldra.dll" -out:"$bin/JobSample.exe" "$hosts/csharp/JobSample.cs"
        "${job_sample[@]}" mono "$bin/JobSample.exe"
        mcs -warnaserror -r:"$bin/Veldra.dll" -out:"$bin/VeldraJobTest.exe" "$here/VeldraJobTest.cs"
        version=$(sed -n 's/^project(VELDRADLL1 VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
        "$here/with_scales.sh" "$simulator" "$source_dir/examples" "$work-wrapper" 2 \
            mono "$bin/VeldraJobTest.exe" "$source_dir/examples" "$version"
        ;;
    pascal)
        # The unit in Delphi mode with warnings as errors, and the sample
        # programs linked against the library and run.
        for program in VeldraSample JobSample; do
            fpc -vw -Sew -FU"$bin" -FE"$bin" -Fl"$(dirname "$library")" \
                "$hosts/delphi/$program.dpr" >"$bin/fpc.log" 2>&1 || { cat "$bin/fpc.log"; exit 1; }
        done
        # Transactions with names beyond ASCII: the answer is decoded as the
        # UTF-8 it is, so it has fewer characters than bytes, by as many as
        # those names' further bytes.
        transactions="$here/data/transactions.json"
        SCALE_OPTIONS="--transactions $transactions" \
            "${scales[@]}" "$bin/VeldraSample" scales.txt 7 | tee "$bin/sample.out"
        further=$(python3 -c 'import sys; print(sum(len(c.encode()) - 1 for c in open(sys.argv[1], encoding="utf-8").read()))' "$transactions")
        read -r bytes characters < <(sed -n 's/^GetTransactionInformation: \([0-9]*\) bytes, \([0-9]*\) characters$/\1 \2/p' "$bin/sample.out")
        if [ -z "${bytes:-}" ] || [ $((bytes - characters)) -ne "$further" ] || [ "$further" -eq 0 ]; then
            echo "FAILED: the answer's ${bytes:-?} bytes made ${characters:-?} characters, not $further fewer" >&2
            exit 1
        fi
        "${job_sample[@]}" "$bin/JobSample"
        ;;
    *)
        echo "unknown host language: $kind" >&2
        exit 64
        ;;
esac
