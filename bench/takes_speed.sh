#!/usr/bin/env bash
# Time and peak memory of three takes of one long tape merged (--take=FILE)
# against -R on the first take alone. The tape: thirty programs of 33 to
# 48 KB of random bytes (about 45 minutes, mono, 44.1 kHz, 16 bits). The
# takes: white noise at 20 dB below the tone from other stretches of noise;
# the second at 3 % more speed and 48 kHz, the third with 100 % tremolo.
# For each run: the wall time (best of ROUNDS, default 3), the peak resident
# memory of the main process and its take workers together (summed as they
# run at once; as resident pages and as proportional shares), that of the
# main process alone, and the programs written byte for byte; then
# the ratio of the merged run's time to that of the single take. The merged
# run is timed twice: as it runs (the takes read by worker processes beside
# the main input) and with -j 1 (every take read in turn by one process).
# The goals: at most 3 times, and a peak within that of -R. Every run is
# pinned to the same processors (CORES, default 8-11).
#
#   bash bench/takes_speed.sh [BUILD]
#
# The recordings are made once into BUILD/bench/takes-speed/ (about 700 MB).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-build}" && pwd)
rounds=${ROUNDS:-3}
cores=${CORES:-8-11}
dir="$build/bench/takes-speed"
programs=30
mkdir -p "$dir"
for tool in "$build/orvenda" "$build/orvenda-encode"; do
    [ -x "$tool" ] || { echo "takes_speed.sh: $tool is missing; build first" >&2; exit 1; }
done
for tool in sox python3; do
    command -v "$tool" >/dev/null || { echo "takes_speed.sh: $tool is missing" >&2; exit 1; }
done

if [ ! -f "$dir/T3.wav" ]; then
    echo "Making the recordings in $dir ..."
    for i in $(seq 1 $programs); do
        awk -v size=$((32000 + i * 530)) -v seed=$((i * 7919)) 'BEGIN {
            s = seed; printf "%c%c", 1, 8
            for (n = 0; n < size; n++) { s = (s * 1103515245 + 12345) % 2147483648; printf "%c", int(s / 8388608) % 256 }
        }' > "$dir/PROG$i.prg"
    done
    (cd "$dir" && LC_ALL=C "$build/orvenda-encode" --bits 16 clean.wav $(seq -f 'PROG%g.prg' 1 $programs) >/dev/null)
    seconds=$(soxi -D "$dir/clean.wav")
    # sox's white noise is uniform in -1..1 (RMS 0.577): 0.096 of it is a
    # tenth of the tone's RMS (about 0.55). Each take's noise starts elsewhere.
    noisy() {   # OUT OFFSET_SECONDS
        sox -R -n -r 44100 -c 1 -b 16 "$dir/noise.wav" synth "$(echo "$seconds + $2" | bc)" whitenoise vol 0.096 \
            trim "$2"
        sox -R -m -v 1 "$dir/clean.wav" -v 1 "$dir/noise.wav" -b 16 "$1"
        rm -f "$dir/noise.wav"
    }
    noisy "$dir/T1.wav" 0
    noisy "$dir/n2.wav" 7
    sox -R "$dir/n2.wav" -r 48000 "$dir/T2.wav" speed 1.03 rate 48000
    noisy "$dir/n3.wav" 13
    sox -R "$dir/n3.wav" "$dir/T3.wav" tremolo 2 100
    rm -f "$dir/n2.wav" "$dir/n3.wav"
fi

# measure ARGS...: runs the program and prints "seconds rss pss parent": the
# wall time, and the peaks (KB) of the resident memory summed over it and
# every process it started (the take workers run at once, so it is their
# sum that counts), of the same as proportional shares (pages a worker
# shares with its parent counted once), and of the main process alone. The
# memory is sampled every 20 ms from /proc.
measure() {
    python3 "$here/process_tree_memory.py" "$@" | awk '{ print $1, $3, $4, $5 }'
}

run() {   # ARGS... -> "seconds rss pss parent exact" (best time, largest peaks of ROUNDS)
    local best="" peak=0 share=0 main=0 exact=0 t kb pkb mkb
    for _ in $(seq 1 "$rounds"); do
        rm -rf "$dir/run" && mkdir "$dir/run"
        read -r t kb pkb mkb < <(cd "$dir/run" && measure taskset -c "$cores" "$build/orvenda" -A "$@")
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
        [ "$kb" -gt "$peak" ] && peak=$kb
        [ "$pkb" -gt "$share" ] && share=$pkb
        [ "$mkb" -gt "$main" ] && main=$mkb
    done
    for i in $(seq 1 $programs); do cmp -s "$dir/run/PROG$i.PRG" "$dir/PROG$i.prg" && exact=$((exact + 1)); done
    echo "$best $peak $share $main $exact"
}

printf '%-22s %9s %10s %10s %10s %7s\n' run seconds total-RSS total-PSS main-RSS exact
row() {   # LABEL ARGS...: one line of the table; leaves the time in $last
    local label=$1 t kb pkb mkb e
    shift
    read -r t kb pkb mkb e < <(run "$@")
    printf '%-22s %9s %10s %10s %10s %4d/%d\n' "$label" "$t" "$kb" "$pkb" "$mkb" "$e" $programs
    last=$t
}
row "-R take 1" -R "$dir/T1.wav"; t1=$last
row "-R take 2" -R "$dir/T2.wav"
row "-R take 3" -R "$dir/T3.wav"
row "-R take 1 + 2 + 3" -R "$dir/T1.wav" --take="$dir/T2.wav" --take="$dir/T3.wav"; tm=$last
row "the same, -j 1" -R -j 1 "$dir/T1.wav" --take="$dir/T2.wav" --take="$dir/T3.wav"; ts=$last
echo "ratio merged / take 1 alone: $(echo "scale=2; $tm / $t1" | bc) (-j 1: $(echo "scale=2; $ts / $t1" | bc))"
echo "memory in KB; total: the main process and its take workers together, sampled every 20 ms"
