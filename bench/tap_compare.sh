#!/usr/bin/env bash
# Checks that a build writes the very TAP images, logs, lines, program files
# and exit codes of another binary (a copy kept from before a change to the
# cycle meter or the --tap pass) over a corpus of recordings: the demo tape
# (ROM and fast-save programs), the 45-minute recording of decode.sh where
# it has been made, the degraded copies of degrade.sh where they have been
# made, and recordings made here: 8-bit mono, 16-bit stereo (also with
# -Cl, -Cr, -I and a different program on each side), noisy, square, DC
# offset, inverted, quiet, 22.05 and 96 kHz, FLAC, raw samples (8-bit and,
# with --raw-rate, 16-bit stereo) and a tape image. Each is run with
# -A --tap and a log, some also with -R. Prints one line per difference and
# a count; exits 1 when anything differs.
#
#   bash bench/tap_compare.sh OLD_BINARY [BUILD]
set -euo pipefail
old=$(realpath "$1")
build=$(cd "${2:-build}" && pwd)
new="$build/orvenda"
encode="$build/orvenda-encode"
corpus="$build/bench/tap-corpus"
for tool in "$old" "$new" "$encode"; do
    [ -x "$tool" ] || { echo "tap_compare.sh: $tool is missing" >&2; exit 2; }
done

mkdir -p "$corpus"
if [ ! -f "$corpus/done" ]; then
    programs=$(mktemp -d)
    # Bytes from awk's own generator, seeded: the same on every run here.
    make_program() {   # name size seed
        LC_ALL=C awk -v n="$2" -v seed="$3" 'BEGIN { srand(seed); printf "%c%c", 1, 8
            for (i = 0; i < n; i++) printf "%c", int(rand() * 256) }' > "$programs/$1.prg"
    }
    make_program ONE 3000 1
    make_program TWO 700 2
    make_program THREE 9000 3
    set3=("$programs/ONE.prg" "$programs/TWO.prg" "$programs/THREE.prg")
    e() { "$encode" --pilot 600 --gap 300 --lead 200 --tail 200 "$@"; }
    e "$corpus/mono8.wav" "${set3[@]}"
    e --bits 16 --stereo "$corpus/stereo16.wav" "${set3[@]}"
    e --bits 16 --stereo "$corpus/sides16.wav" "$programs/ONE.prg" --right "$programs/TWO.prg"
    e --noise 20 --seed 7 "$corpus/noisy8.wav" "${set3[@]}"
    e --bits 16 --noise 40 --seed 9 "$corpus/noisier16.wav" "${set3[@]}"
    e --shape square --amplitude 120 "$corpus/square8.wav" "${set3[@]}"
    e --bits 16 --dc-offset 30 --amplitude 60 "$corpus/dc16.wav" "${set3[@]}"
    e --invert --bits 16 "$corpus/inverted16.wav" "${set3[@]}"
    e --amplitude 6 --noise 2 "$corpus/quiet8.wav" "${set3[@]}"
    e --rate 22050 "$corpus/rate22050.wav" "${set3[@]}"
    e --rate 96000 --bits 16 "$corpus/rate96000.wav" "${set3[@]}"
    e --bits 16 "$corpus/flac16.flac" "${set3[@]}"
    e --raw "$corpus/raw8.raw" "${set3[@]}"
    e "$corpus/image.tap" "${set3[@]}"
    e --bits 16 --stereo "$corpus/partial.wav" "${set3[@]}"
    tail -c +45 "$corpus/partial.wav" > "$corpus/raw16stereo.raw"
    rm "$corpus/partial.wav"
    printf '\x01\x08A LOADER IN THE ROM FORMAT' > "$programs/loader.prg"
    printf '\x01\x08HELLO FROM THE DEMO TAPE' > "$programs/hello.prg"
    "$encode" --amplitude 80 --rom-leader 4000 --rom-data-leader 1500 "$corpus/demo.wav" \
        --rom "$programs/loader.prg" --fast "$programs/hello.prg" "$programs/THREE.prg"
    rm -rf "$programs"
    touch "$corpus/done"
fi

# Each line: a recording and the options of one run (the --tap and the log
# are added).
runs=$(mktemp)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch" "$runs"' EXIT
{
    for f in mono8.wav stereo16.wav noisy8.wav noisier16.wav square8.wav dc16.wav inverted16.wav \
             quiet8.wav rate22050.wav rate96000.wav flac16.flac raw8.raw image.tap demo.wav; do
        echo "$corpus/$f -A"
    done
    for o in -Cl -Cr -Cb -I "-Cr -I"; do echo "$corpus/sides16.wav -A $o"; done
    echo "$corpus/mono8.wav -A -I"
    echo "$corpus/raw16stereo.raw -A --raw-rate=44100 --raw-bits=16 --raw-channels=2"
    for f in noisy8.wav demo.wav image.tap; do echo "$corpus/$f -R -A"; done
    [ -f "$build/bench/decode-45min.wav" ] && echo "$build/bench/decode-45min.wav -A"
    for f in "$build"/bench/degrade/*/wav/*.wav; do
        [ -f "$f" ] && echo "$f -A"
    done
} > "$runs"

one() {   # BINARY SIDE RECORDING OPTIONS...
    local binary=$1 side=$2 code=0
    shift 2
    # Both run in the same folder: the lines name it.
    rm -rf "${scratch:?}/$side" "$scratch/run"
    mkdir "$scratch/run"
    (cd "$scratch/run" && "$binary" "${@:2}" --tap=out.tap -L:run.log "$1" </dev/null >lines.txt 2>&1) || code=$?
    echo "$code" > "$scratch/run/code.txt"
    mv "$scratch/run" "$scratch/$side"
}
checked=0
differ=0
while read -r recording options; do
    # shellcheck disable=SC2086
    one "$old" old "$recording" $options
    # shellcheck disable=SC2086
    one "$new" new "$recording" $options
    checked=$((checked + 1))
    if ! diff -r "$scratch/old" "$scratch/new" >/dev/null; then
        differ=$((differ + 1))
        echo "differs: $(basename "$recording") $options: $(diff -rq "$scratch/old" "$scratch/new" | tr '\n' ' ')"
    fi
done < "$runs"
echo "tap_compare: $checked runs, $differ differ (TAP images, logs, lines, files, exit codes)"
[ "$differ" -eq 0 ]
