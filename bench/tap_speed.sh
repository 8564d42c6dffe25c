#!/usr/bin/env bash
# The cost of --tap on the 45-minute 16-bit stereo recording of decode.sh
# (made by it when missing): each round runs the classic decoding
# (-A REC.WAV) and the same with --tap=OUT.TAP right after it, both pinned
# to one processor, each in an empty folder; the figure is the median of the
# rounds' ratios of the two (goal: at most 2), beside the median times.
# Pinned to one processor, --tap meters in one pass; bench/tap_parallel.sh
# times it on several.
# With BEFORE=/path/to/orvenda an earlier binary's pair is run in every
# round too, so that both figures meet the same load of the machine.
#
#   bash bench/tap_speed.sh [BUILD]     (ROUNDS, default 11; CPU to pin to)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
recording="$build/bench/decode-45min.wav"
[ -x "$build/orvenda" ] || { echo "tap_speed.sh: $build/orvenda is missing; build first" >&2; exit 1; }
if [ ! -f "$recording" ]; then
    echo "Making $recording (decode.sh, one round) ..."
    ROUNDS=1 bash "$here/decode.sh" "$build" >/dev/null
fi
pin=()
if command -v taskset >/dev/null; then
    pin=(taskset -c "${CPU:-$(awk '{ print $39 }' /proc/self/stat)}")
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
now() { date +%s.%N; }
run() {   # BINARY OPTIONS...: prints the seconds
    local binary=$1 t0 t1
    shift
    rm -rf "$scratch/run"
    mkdir "$scratch/run"
    cd "$scratch/run"
    t0=$(now)
    "${pin[@]}" "$binary" "$@" "$recording" </dev/null >/dev/null || true
    t1=$(now)
    cd "$scratch"
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { printf "%.3f", a[int((NR + 1) / 2)] }'; }
declare -A times=()
cat "$recording" >/dev/null
binaries=("$build/orvenda")
[ -n "${BEFORE:-}" ] && binaries+=("$(realpath "$BEFORE")")
for _ in $(seq "${ROUNDS:-11}"); do
    for b in "${binaries[@]}"; do
        c=$(run "$b" -A)
        t=$(run "$b" -A --tap=out.tap)
        times[$b,classic]+="$c "
        times[$b,tap]+="$t "
        times[$b,ratio]+="$(awk -v t="$t" -v c="$c" 'BEGIN { printf "%.4f", t / c }') "
    done
done
echo "recording: $recording ($(stat -c %s "$recording") bytes), ${ROUNDS:-11} rounds, pinned: ${pin[*]:-no}"
for b in "${binaries[@]}"; do
    # shellcheck disable=SC2086
    printf '%s: classic %s s, --tap %s s (medians); --tap/classic, median of the paired rounds: %s (goal: at most 2)\n' \
        "$b" "$(median ${times[$b,classic]})" "$(median ${times[$b,tap]})" "$(median ${times[$b,ratio]})"
done
