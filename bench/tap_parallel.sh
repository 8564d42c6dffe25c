#!/usr/bin/env bash
# The cost of --tap where it may use several processors, on the 45-minute
# 16-bit stereo recording of decode.sh (made by it when missing): each round
# runs the classic decoding (-A REC.WAV) and the same with --tap=OUT.TAP
# right after it, both pinned to the same set of processors (CPUS, default
# the eight from the one the script starts on), each in an empty folder. The
# figure is the median of the rounds' ratios of the two (goal: at most 2),
# beside the median times and the peak memory of each.
#
# Then the images are checked: on the long recording (also with channel
# options, from standard input and as raw samples) and on a few of the
# degraded copies of degrade.sh (where they have been made), the image
# written on the processors of CPUS must be byte for byte the one written
# on a single processor (where the pulses are metered in one pass).
#
#   bash bench/tap_parallel.sh [BUILD]     (ROUNDS, default 11; CPUS)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
binary="$build/orvenda"
recording="$build/bench/decode-45min.wav"
[ -x "$binary" ] || { echo "tap_parallel.sh: $binary is missing; build first" >&2; exit 1; }
command -v taskset >/dev/null || { echo "tap_parallel.sh: taskset is missing" >&2; exit 1; }
if [ ! -f "$recording" ]; then
    echo "Making $recording (decode.sh, one round) ..."
    ROUNDS=1 bash "$here/decode.sh" "$build" >/dev/null
fi
if [ -z "${CPUS:-}" ]; then
    first=$(awk '{ print $39 }' /proc/self/stat)
    count=$(nproc --all)
    [ "$first" -gt $((count - 8)) ] && first=$((count - 8))
    [ "$first" -lt 0 ] && first=0
    CPUS="$first-$((first + 7))"
fi
one=$(echo "$CPUS" | sed 's/[-,].*//')
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
now() { date +%s.%N; }
run() {   # CPUS OPTIONS... RECORDING: prints the seconds and the peak KB
    local cpus=$1 t0 t1
    shift
    rm -rf "$scratch/run"
    mkdir "$scratch/run"
    cd "$scratch/run"
    t0=$(now)
    /usr/bin/time -f %M -o "$scratch/peak" taskset -c "$cpus" "$binary" "$@" </dev/null >/dev/null 2>&1 || true
    t1=$(now)
    cd "$scratch"
    awk -v a="$t0" -v b="$t1" -v k="$(cat "$scratch/peak")" 'BEGIN { printf "%.4f %d\n", b - a, k }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { printf "%.3f", a[int((NR + 1) / 2)] }'; }
most() { printf '%s\n' "$@" | sort -g | tail -1; }
classic=() tap=() ratio=() classic_kb=() tap_kb=()
cat "$recording" >/dev/null
for _ in $(seq "${ROUNDS:-11}"); do
    read -r c ck < <(run "$CPUS" -A "$recording")
    read -r t tk < <(run "$CPUS" -A --tap=out.tap "$recording")
    classic+=("$c") tap+=("$t") classic_kb+=("$ck") tap_kb+=("$tk")
    ratio+=("$(awk -v t="$t" -v c="$c" 'BEGIN { printf "%.4f", t / c }')")
done
echo "recording: $recording ($(stat -c %s "$recording") bytes), ${ROUNDS:-11} rounds, pinned to processors $CPUS"
printf 'classic %s s (peak %s KB), --tap %s s (peak %s KB): medians; --tap/classic, median of the paired rounds: %s (goal: at most 2)\n' \
    "$(median "${classic[@]}")" "$(most "${classic_kb[@]}")" "$(median "${tap[@]}")" "$(most "${tap_kb[@]}")" \
    "$(median "${ratio[@]}")"

# The images on several processors against those of one: the long
# recording as it is, with each channel on its own and inverted, read from
# standard input (spooled to a file) and as raw samples; and degraded copies.
raw="$scratch/long.raw"
tail -c +45 "$recording" > "$raw"
checks=("$recording" "$recording -Cl" "$recording -Cr -I" "- -A <$recording"
        "$raw --raw-rate=44100 --raw-bits=16 --raw-channels=2")
for f in "$build"/bench/degrade/*/wav/*.wav; do
    [ -f "$f" ] && [ "${#checks[@]}" -lt 10 ] && checks+=("$f")
done
differ=0
for c in "${checks[@]}"; do
    for cpus in "$CPUS" "$one"; do
        rm -rf "$scratch/run"
        mkdir "$scratch/run"
        (cd "$scratch/run" && eval "taskset -c $cpus $binary -A --tap=out.tap $c" </dev/null >/dev/null 2>&1) || true
        mv "$scratch/run/out.tap" "$scratch/$cpus.tap"
    done
    if cmp -s "$scratch/$CPUS.tap" "$scratch/$one.tap"; then
        echo "same image on processors $CPUS and on $one: ${c//$build\//} ($(stat -c %s "$scratch/$one.tap") bytes)"
    else
        echo "DIFFERENT images on processors $CPUS and on $one: ${c//$build\//}"
        differ=$((differ + 1))
    fi
done
[ "$differ" -eq 0 ]
