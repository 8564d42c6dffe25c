#!/usr/bin/env bash
# Decoding speed of a fast-save-only tape beside that of an earlier build
# (the goal: at most 3 % slower with the reading of the C64's own format in
# the run), and what a program in that format costs beside a fast-save one
# of the same size, per second of recording.
#
#   bench/rom_speed.sh BUILD [BASELINE_BUILD]
#
# Recordings (made once into BUILD/bench/): a clean and a noisy 16-bit
# stereo tape of 36 fast-save programs of 20 to 40 KB (about 45 minutes), and a tape of one
# 20 KB program in each format. Best of ROUNDS (default 9) runs in automatic
# mode, the two builds alternating.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
baseline=${2:-}
[ -n "$baseline" ] && baseline=$(cd "$baseline" && pwd)
bench="$build/bench"
mkdir -p "$bench"
encode="$build/orvenda-encode"

make_program() {   # file size seed
    LC_ALL=C awk -v size="$2" -v seed="$3" 'BEGIN {
        s = seed
        printf "%c%c", 1, 8
        for (i = 0; i < size; i++) {
            s = (s * 1103515245 + 12345) % 4294967296
            printf "%c", int(s / 16777216)
        }
    }' > "$1"
}

programs=$(mktemp -d)
scratch=$(mktemp -d)
trap 'rm -rf "$programs" "$scratch"' EXIT
for kind in clean noisy; do
    recording="$bench/rom-fastonly-$kind.wav"
    [ -f "$recording" ] && continue
    list=()
    for i in $(seq 1 36); do
        make_program "$programs/F$i.prg" $((20000 + (i % 12) * 1700)) "$i"
        list+=("$programs/F$i.prg")
    done
    noise=0
    [ $kind = noisy ] && noise=3
    "$encode" --bits 16 --stereo --noise $noise --pilot 3000 --gap 1000 "$recording" "${list[@]}"
done
if [ ! -f "$bench/rom-mixed.wav" ]; then
    make_program "$programs/R.prg" 20000 77
    make_program "$programs/F.prg" 20000 78
    "$encode" --bits 16 --stereo "$bench/rom-fast-only-one.wav" "$programs/F.prg"
    "$encode" --bits 16 --stereo "$bench/rom-mixed.wav" --rom "$programs/R.prg" --fast "$programs/F.prg"
fi

now() { date +%s.%N; }
declare -A best=()
run() {   # KEY BINARY RECORDING
    rm -rf "$scratch/run" && mkdir "$scratch/run" && cd "$scratch/run"
    local t0 t1 t
    t0=$(now)
    "$2" -A "$3" </dev/null >/dev/null
    t1=$(now)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
    if [ -z "${best[$1]:-}" ] || awk -v a="$t" -v b="${best[$1]}" 'BEGIN { exit !(a < b) }'; then
        best[$1]=$t
    fi
    cd "$scratch"
}
seconds() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 4 / 44100 }'; }
for _ in $(seq "${ROUNDS:-9}"); do
    for kind in clean noisy; do
        run "new-$kind" "$build/orvenda" "$bench/rom-fastonly-$kind.wav"
        [ -n "$baseline" ] && run "old-$kind" "$baseline/orvenda" "$bench/rom-fastonly-$kind.wav"
    done
    run mixed "$build/orvenda" "$bench/rom-mixed.wav"
    run one "$build/orvenda" "$bench/rom-fast-only-one.wav"
done
for kind in clean noisy; do
    printf 'fast-save only, %s (%s s of recording): %s s' "$kind" "$(seconds "$bench/rom-fastonly-$kind.wav")" "${best[new-$kind]}"
    if [ -n "$baseline" ]; then
        printf ', baseline %s s, ratio %s (goal: at most 1.03)' "${best[old-$kind]}" \
            "$(awk -v a="${best[new-$kind]}" -v b="${best[old-$kind]}" 'BEGIN { printf "%.3f", a / b }')"
    fi
    echo
done
mixed=$(seconds "$bench/rom-mixed.wav")
one=$(seconds "$bench/rom-fast-only-one.wav")
awk -v m="${best[mixed]}" -v o="${best[one]}" -v ms="$mixed" -v os="$one" 'BEGIN {
    printf "one 20 KB fast program: %.4f s for %.1f s of recording (%.5f s per second)\n", o, os, o / os
    printf "the same beside a 20 KB ROM program: %.4f s for %.1f s (%.5f s per second; goal: at most the fast one'"'"'s)\n", m, ms, m / ms
}'
