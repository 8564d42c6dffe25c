#!/usr/bin/env bash
# Decoding speed and memory for the sound formats read through libsndfile,
# on the 45-minute recording of decode.sh (44.1 kHz, 16-bit stereo):
# - FLAC: the time of a decoding run in automatic mode beside that of the
#   flac tool decoding the same file to nowhere (best of five each, runs
#   alternating), their ratio (goal: at most 1.5) and the peak memory;
# - the assessment: the time from the start to the "Processing file:" line
#   for a 5-minute and the 45-minute FLAC file (best of three), which should
#   be about the same, as it seeks to its slices;
# - every other format (FORMATS, default all of them): one decoding run each,
#   its time, the time until it was assessed, the programs found and the
#   peak memory (goal: under 32 MB).
# The copies are made once into BUILD/bench/ with sox, ffmpeg, flac, lame,
# oggenc and opusenc, and reused.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
bench="$build/bench"
recording="$bench/decode-45min.wav"
formats=${FORMATS:-"wav24 float rf64 w64 aiff caf ogg opus mp3"}
mkdir -p "$bench"

[ -x "$build/orvenda" ] || { echo "formats.sh: $build/orvenda is missing; build first" >&2; exit 1; }
if [ ! -f "$recording" ]; then
    echo "Making $recording with decode.sh ..."
    bash "$root/bench/decode.sh" "$build" >/dev/null
fi

# copy NAME COMMAND...: makes BUILD/bench/NAME with the command (OUT in it
# stands for the file) unless it is there.
copy() {
    local file="$bench/$1"
    shift
    if [ ! -f "$file" ]; then
        echo "Making $file ..."
        local args=() a
        for a in "$@"; do args+=("${a/OUT/$file.partial}"); done
        "${args[@]}" >/dev/null 2>&1
        mv "$file.partial" "$file"
    fi
}
copy decode-45min.flac flac --silent -o OUT "$recording"
copy decode-5min.flac sox "$recording" -t flac OUT trim 0 300
declare -A made=(
    [wav24]="decode-45min-24.wav sox $recording -t wav -b 24 OUT"
    [float]="decode-45min-float.wav sox $recording -t wav -e floating-point OUT"
    [rf64]="decode-45min-rf64.wav ffmpeg -loglevel error -y -i $recording -rf64 always -f wav OUT"
    [w64]="decode-45min.w64 sox $recording -t w64 OUT"
    [aiff]="decode-45min.aiff sox $recording -t aiff OUT"
    [caf]="decode-45min.caf ffmpeg -loglevel error -y -i $recording -f caf OUT"
    [ogg]="decode-45min.ogg oggenc --quiet -q 8 -o OUT $recording"
    [opus]="decode-45min.opus opusenc --quiet --bitrate 320 $recording OUT"
    [mp3]="decode-45min.mp3 lame --quiet -b 320 $recording OUT"
)
for f in $formats; do
    # shellcheck disable=SC2086
    copy ${made[$f]}
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(b == "" || a < b) }'; }

# decode FILE: one run in automatic mode in an empty folder; sets t (s),
# assessed (s until the "Processing file:" line: the file opened and
# assessed), kb (peak RSS) and found (programs written).
decode() {
    rm -rf "$scratch/run" "$scratch/at"
    mkdir "$scratch/run"
    local t0 t1
    t0=$(now)
    (cd "$scratch/run" && /usr/bin/time -v -o "$scratch/time.txt" "$build/orvenda" -A "$1" </dev/null |
        { grep -m1 -q '^Processing file:' && now > "$scratch/at"; cat > /dev/null; }) || true
    t1=$(now)
    t=$(elapsed "$t0" "$t1")
    assessed=$(elapsed "$t0" "$(cat "$scratch/at" 2>/dev/null || echo "$t1")")
    kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$scratch/time.txt")
    found=$(find "$scratch/run" -name '*.PRG' | wc -l)
}

flacfile="$bench/decode-45min.flac"
cat "$flacfile" > /dev/null
best_tool="" best_decode="" peak_kb=0
for run in 1 2 3 4 5; do
    t0=$(now); flac --silent -d -c "$flacfile" > /dev/null; t1=$(now)
    t=$(elapsed "$t0" "$t1")
    smaller "$t" "$best_tool" && best_tool=$t
    decode "$flacfile"
    smaller "$t" "$best_decode" && best_decode=$t
    [ "$kb" -gt "$peak_kb" ] && peak_kb=$kb
done
echo "FLAC:      $flacfile ($(stat -c %s "$flacfile") bytes)"
echo "flac -d:   $best_tool s"
echo "decode:    $best_decode s ($found programs written)"
awk -v d="$best_decode" -v c="$best_tool" 'BEGIN { printf "ratio:     %.2f (goal: at most 1.5)\n", d / c }'
awk -v k="$peak_kb" 'BEGIN { printf "peak RSS:  %d KB (%.1f MB; goal: under 32 MB)\n", k, k / 1024 }'

# The time until the decoding starts, best of three.
best_assessed() {
    local best=""
    for run in 1 2 3; do
        decode "$1"
        smaller "$assessed" "$best" && best=$assessed
    done
    echo "$best"
}
echo "assessed:  $(best_assessed "$bench/decode-5min.flac") s for 5 minutes, $(best_assessed "$flacfile") s for 45 minutes"

echo
printf '%-7s %9s %9s %9s %10s\n' format seconds assessed programs "peak RSS"
for f in $formats; do
    read -r file _ <<<"${made[$f]}"
    decode "$bench/$file"
    awk -v f="$f" -v t="$t" -v a="$assessed" -v n="$found" -v k="$kb" \
        'BEGIN { printf "%-7s %9.3f %9.3f %9d %7.1f MB\n", f, t, a, n, k / 1024 }'
done
