#!/usr/bin/env bash
# Many recordings in one run: the time of `--out=DIR` over eight recordings
# with -j 1 and with -j 8 (best of three each, or of ROUNDS), and their
# ratio. The goal, on a machine with 8 processors or more, is that -j 8
# takes at most a third of the time of -j 1. Both runs must leave the same
# files.
#
# The recordings are made once into BUILD/bench/batch/ and reused: eight
# 16-bit stereo WAV files of six 40 KB programs of random bytes each (about
# three minutes apiece).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rounds=${ROUNDS:-3}
bench="$build/bench/batch"
mkdir -p "$bench"

for tool in "$build/orvenda" "$build/orvenda-encode"; do
    [ -x "$tool" ] || { echo "batch.sh: $tool is missing; build first" >&2; exit 1; }
done

tapes=()
for t in $(seq 1 8); do
    tape="$bench/tape$t.wav"
    tapes+=("$tape")
    [ -f "$tape" ] && continue
    programs=$(mktemp -d)
    list=()
    for p in $(seq 1 6); do
        # Deterministic random bytes: a 32-bit LCG, the high byte of each step.
        awk -v size=40000 -v seed=$((t * 100 + p)) 'BEGIN {
            s = seed
            printf "%c%c", 1, 8
            for (i = 0; i < size; i++) {
                s = (s * 1103515245 + 12345) % 4294967296
                printf "%c", int(s / 16777216)
            }
        }' > "$programs/T${t}P$p.prg"
        list+=("$programs/T${t}P$p.prg")
    done
    LC_ALL=C "$build/orvenda-encode" --bits 16 --stereo "$tape" "${list[@]}" > /dev/null
    rm -rf "$programs"
done

processors=$(nproc)
# Other work on the machine takes processors from -j 8, not from -j 1: the
# figure means something only on a machine that is otherwise idle.
echo "8 recordings, $processors processors, load average $(cut -d' ' -f1 /proc/loadavg), best of $rounds"
best() {   # jobs -> best wall time in seconds
    local jobs=$1 bestTime=""
    for _ in $(seq 1 "$rounds"); do
        rm -rf "$bench/out-$jobs"
        local start end took
        start=$(date +%s.%N)
        "$build/orvenda" -A -q -j "$jobs" --out="$bench/out-$jobs" "${tapes[@]}" > /dev/null
        end=$(date +%s.%N)
        took=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
        if [ -z "$bestTime" ] || awk -v t="$took" -v b="$bestTime" 'BEGIN { exit !(t < b) }'; then bestTime=$took; fi
    done
    echo "$bestTime"
}
one=$(best 1)
eight=$(best 8)
ratio=$(awk -v a="$eight" -v b="$one" 'BEGIN { print a / b }')
printf -- "-j 1: %.2f s\n-j 8: %.2f s\nratio: %.2f (goal: at most 0.33 with 8 processors)\n" "$one" "$eight" "$ratio"
# Both runs leave the same programs and the same summary.
if ! diff -r "$bench/out-1" "$bench/out-8" > /dev/null; then
    echo "batch.sh: -j 1 and -j 8 left different files" >&2
    exit 1
fi
echo "same files for -j 1 and -j 8"
