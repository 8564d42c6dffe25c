#!/usr/bin/env bash
# Decoding speed on a 45-minute recording at 44.1 kHz, 16-bit stereo (about
# 475 MB): the time of a decoding run in automatic mode (best of five) beside
# that of reading the same file once from the page cache (best of five),
# their ratio, and the peak memory of the decoding runs. The goal is a ratio
# of at most 3 and a peak below 16 MB.
#
# The recording is made once into BUILD/bench/ and reused: sixteen 60 KB
# programs and twenty-four of 1 to 9 KB of random bytes, interleaved, each
# behind a 4000-byte pilot, with a second of silence between them.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
bench="$build/bench"
recording="$bench/decode-45min.wav"
mkdir -p "$bench"

for tool in "$build/orvenda" "$build/orvenda-encode"; do
    [ -x "$tool" ] || { echo "decode.sh: $tool is missing; build first" >&2; exit 1; }
done

if [ ! -f "$recording" ]; then
    echo "Making $recording ..."
    programs=$(mktemp -d)
    # Deterministic random bytes: a 32-bit LCG, the high byte of each step.
    make_program() {   # name size seed
        awk -v size="$2" -v seed="$3" 'BEGIN {
            s = seed
            printf "%c%c", 1, 8                     # load address 0801
            for (i = 0; i < size; i++) {
                s = (s * 1103515245 + 12345) % 4294967296
                printf "%c", int(s / 16777216)
            }
        }' > "$programs/$1.prg"
    }
    list=()
    for i in $(seq 1 40); do
        name=$(printf 'P%02d' "$i")
        if [ $((i % 5)) -eq 1 ] || [ $((i % 5)) -eq 3 ]; then
            size=60000
        else
            size=$((1024 + (i * 7919) % 8192))
        fi
        LC_ALL=C make_program "$name" "$size" "$i"
        list+=("$programs/$name.prg")
    done
    "$build/orvenda-encode" --bits 16 --stereo --rate 44100 --pilot 4000 --gap 1000 \
        --lead 500 --tail 500 "$bench/partial.wav" "${list[@]}"
    mv "$bench/partial.wav" "$recording"
    rm -rf "$programs"
fi

bytes=$(stat -c %s "$recording")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# Warm the page cache, then alternate plain reads and decoding runs (each
# in an empty scratch directory), five of each, so that both meet the same
# load of the machine; the best of each counts.
cat "$recording" > /dev/null
best_cat=""
best_decode=""
peak_kb=0
for run in 1 2 3 4 5; do
    t0=$(now); cat "$recording" > /dev/null; t1=$(now)
    t=$(elapsed "$t0" "$t1")
    if [ -z "$best_cat" ] || awk -v a="$t" -v b="$best_cat" 'BEGIN { exit !(a < b) }'; then
        best_cat=$t
    fi
    rm -rf "$scratch/run"
    mkdir "$scratch/run"
    cd "$scratch/run"
    status=0
    t0=$(now)
    /usr/bin/time -v -o "$scratch/time.txt" "$build/orvenda" -A "$recording" </dev/null >/dev/null || status=$?
    t1=$(now)
    t=$(elapsed "$t0" "$t1")
    if [ -z "$best_decode" ] || awk -v a="$t" -v b="$best_decode" 'BEGIN { exit !(a < b) }'; then
        best_decode=$t
    fi
    kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$scratch/time.txt")
    [ "$kb" -gt "$peak_kb" ] && peak_kb=$kb
    found=$(ls "$scratch/run"/*.PRG 2>/dev/null | wc -l)
done
decode=$best_decode

echo "recording: $recording ($bytes bytes)"
echo "cat:       $best_cat s"
echo "decode:    $decode s (exit code $status, $found programs written)"
awk -v d="$decode" -v c="$best_cat" 'BEGIN { printf "ratio:     %.2f (goal: at most 3)\n", d / c }'
awk -v k="$peak_kb" 'BEGIN { printf "peak RSS:  %d KB (%.1f MB; goal: under 16 MB)\n", k, k / 1024 }'
