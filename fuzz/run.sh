#!/usr/bin/env bash
# Builds the fuzz targets with clang in BUILD-fuzz, refreshes the seed
# corpus and runs each target for SECONDS on the seeds, the regression
# inputs and the corpus that earlier runs grew in BUILD-fuzz/corpus. A
# smoke run starts from the seeds and regression inputs alone, so that its
# time stays short however large that corpus has grown. Fails on any crash,
# leak, timeout or memory overrun; the input that caused it is kept in
# BUILD-fuzz/artifacts and the fuzzer's log is printed.
# Usage: run.sh BUILD SECONDS [smoke]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
seconds=${2:-300}
smoke=${3:-}
case $build in /*) ;; *) build=$root/$build ;; esac
fuzz=$build-fuzz
jobs=${JOBS:-$(nproc)}

if [ ! -f "$fuzz/CMakeCache.txt" ]; then
    cmake -S "$root/fuzz" -B "$fuzz" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$fuzz" -j "$jobs" >/dev/null
bash "$root/fuzz/make_corpus.sh" "$fuzz" "$build/orvenda-encode" >/dev/null
mkdir -p "$fuzz/artifacts" "$fuzz/logs"

# Recordings are kept small: the assessment reads every input a hundred times.
declare -A maxLength=([sound_file_fuzz]=4096 [sound_formats_fuzz]=16384 [names_fuzz]=512 [arguments_fuzz]=1024 [sample_paths_fuzz]=40000 [tap_image_fuzz]=8192 [bit_paths_fuzz]=40000)
# A smoke run uses a fixed seed, so that it does the same work on every run.
seedOption=()
[ -n "$smoke" ] && seedOption=(-seed=1)
status=0
for target in sound_file_fuzz sound_formats_fuzz arguments_fuzz names_fuzz sample_paths_fuzz tap_image_fuzz bit_paths_fuzz; do
    name=${target%_fuzz}
    corpus=$fuzz/corpus/$name
    if [ -n "$smoke" ]; then
        corpus=$fuzz/smoke-corpus/$name
        rm -rf "$corpus"
    fi
    mkdir -p "$corpus"
    # New inputs go to the first directory only.
    inputs=("$corpus" "$fuzz/seeds/$name")
    regressions=$root/fuzz/regressions/$target
    [ -d "$regressions" ] && inputs+=("$regressions")
    log=$fuzz/logs/$target.log
    echo "fuzz: $target for ${seconds}s"
    if "$fuzz/$target" "${seedOption[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -detect_leaks=1 \
        -max_len="${maxLength[$target]}" -print_final_stats=1 \
        -artifact_prefix="$fuzz/artifacts/$target-" "${inputs[@]}" >"$log" 2>&1; then
        grep -E '^stat::number_of_executed_units|^Done' "$log" | tr '\n' ' '
        echo
    else
        echo "fuzz: $target FAILED (log: $log)"
        tail -n 60 "$log"
        status=1
    fi
done
exit $status
