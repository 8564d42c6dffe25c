#!/usr/bin/env bash
# Time and peak memory of the robust decoding (-R) against the classic one on
# long stereo recordings at 44.1 kHz, 16 bits: twelve programs of 33 to 48 KB
# of random bytes (about 17.9 minutes) clean, the same with white noise at
# 20 dB below the tone, and half an hour of silence. For each: the wall time
# of a classic run and of a -R run (best of ROUNDS, default 3), their ratio,
# the peak resident memory of each, and the programs written byte for byte.
# The goals: -R on the noisy recording within 40 times the classic run, on
# the clean one within 1.2 times, and a peak that does not grow with the
# length of the recording (that of a piece of it: about a program).
#
#   bash bench/robust_resources.sh [BUILD]
#
# The recordings are made once into BUILD/bench/robust-resources/.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rounds=${ROUNDS:-3}
dir="$build/bench/robust-resources"
mkdir -p "$dir"
for tool in "$build/orvenda" "$build/orvenda-encode"; do
    [ -x "$tool" ] || { echo "robust_resources.sh: $tool is missing; build first" >&2; exit 1; }
done
for tool in sox /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "robust_resources.sh: $tool is missing" >&2; exit 1; }
done

if [ ! -f "$dir/noisy.wav" ]; then
    echo "Making the recordings in $dir ..."
    for i in $(seq 1 12); do
        # Deterministic random bytes behind the BASIC start address.
        awk -v size=$((32000 + i * 1300)) -v seed=$((i * 7919)) 'BEGIN {
            s = seed; printf "%c%c", 1, 8
            for (n = 0; n < size; n++) { s = (s * 1103515245 + 12345) % 2147483648; printf "%c", int(s / 8388608) % 256 }
        }' > "$dir/PROG$i.prg"
    done
    (cd "$dir" && LC_ALL=C "$build/orvenda-encode" --bits 16 --stereo clean.wav PROG{1..12}.prg >/dev/null)
    seconds=$(soxi -D "$dir/clean.wav")
    # sox's white noise is uniform in -1..1 (RMS 0.577): 0.096 of it is a
    # tenth of the tone's RMS (about 0.55).
    sox -R -n -r 44100 -c 2 -b 16 "$dir/noise.wav" synth "$seconds" whitenoise vol 0.096
    sox -R -m -v 1 "$dir/clean.wav" -v 1 "$dir/noise.wav" -b 16 "$dir/noisy.wav"
    rm -f "$dir/noise.wav"
    sox -R -n -r 44100 -c 2 -b 16 "$dir/silence.wav" trim 0 1800
fi

run() {   # RECORDING FLAGS -> "seconds kilobytes exact"
    local best="" peak=0 exact=0 t kb
    for _ in $(seq 1 "$rounds"); do
        rm -rf "$dir/run" && mkdir "$dir/run" && ln -s "$dir/$1.wav" "$dir/run/T.WAV"
        # shellcheck disable=SC2086
        (cd "$dir/run" && /usr/bin/time -f '%e %M' -o ../time.txt "$build/orvenda" $2 -A T.WAV </dev/null >/dev/null 2>&1) || true
        # A run with a failed program ends with exit code 1, which time notes first.
        read -r t kb < <(tail -n 1 "$dir/time.txt")
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
        [ "$kb" -gt "$peak" ] && peak=$kb
    done
    for i in $(seq 1 12); do cmp -s "$dir/run/PROG$i.PRG" "$dir/PROG$i.prg" && exact=$((exact + 1)); done
    echo "$best $peak $exact"
}

printf '%-9s %10s %10s %7s %11s %11s %9s\n' recording "classic s" "-R s" ratio "classic MB" "-R MB" "exact C/R"
for recording in clean noisy silence; do
    read -r tc mc ec <<<"$(run "$recording" "")"
    read -r tr mr er <<<"$(run "$recording" "-R")"
    awk -v n="$recording" -v tc="$tc" -v tr="$tr" -v mc="$mc" -v mr="$mr" -v ec="$ec" -v er="$er" 'BEGIN {
        printf "%-9s %10.2f %10.2f %7.1f %11.1f %11.1f %5d/%d\n", n, tc, tr, tr / (tc > 0.01 ? tc : 0.01), mc / 1024, mr / 1024, ec, er }'
done
rm -rf "$dir/run" "$dir/time.txt"
