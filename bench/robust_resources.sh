#!/usr/bin/env bash
# Time and peak memory of the robust decoding (-R) against the classic one on
# long stereo recordings at 44.1 kHz, 16 bits:
#   noisy    twelve programs of 33 to 48 KB of random bytes (about 17.9
#            minutes) with white noise at 20 dB below the tone
#   clean    the same twelve programs, clean
#   clean45  thirty such programs, clean (about 45 minutes)
#   noisyflac the noisy recording as a FLAC file (read through the sound
#            library, whose reader the workers cannot share)
#   silence  two hours of digital silence
# For each: the wall time of a classic run and of a -R run (best of ROUNDS,
# default 3), their ratio, the peak memory (the largest of the rounds) and
# the programs written byte for byte. The memory of a -R run is given three
# ways: the peak of its largest process (the run or one of its workers, from
# the kernel's own account), and the peak of all its processes together,
# sampled from /proc every 20 ms, as resident pages (a page that a worker
# still shares with the run counted in both) and as proportional shares
# (such a page split between them: what the run really costs). The goals:
# -R on the noisy recording within 40 times the classic run, on a clean one
# within 1.2 times, and all processes together at most 64 MB whatever the
# recording.
#
#   bash bench/robust_resources.sh [BUILD] [--binary FILE] [--only NAME[,NAME]]
#     --binary FILE  decode with this orvenda (an older build, to compare);
#                    the recordings are still made with BUILD's encoder
#     --only LIST    only these recordings (noisy, noisyflac, clean, clean45,
#                    silence)
#
# The recordings are made once into BUILD/bench/robust-resources/ (about
# 2.3 GB, most of it the silence). Runs are pinned to cores 0-3 when taskset
# is there (ROBUST_CPUS sets others), so that -R's workers have cores of
# their own whatever else runs.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=""
binary=""
only="noisy,noisyflac,clean,clean45,silence"
while [ $# -gt 0 ]; do
    case "$1" in
    --binary) binary=$2; shift 2 ;;
    --binary=*) binary=${1#--binary=}; shift ;;
    --only) only=$2; shift 2 ;;
    --only=*) only=${1#--only=}; shift ;;
    *) build=$1; shift ;;
    esac
done
build=$(cd "${build:-build}" && pwd)
binary=${binary:-$build/orvenda}
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
rounds=${ROUNDS:-3}
cpus=${ROBUST_CPUS:-0-3}
dir="$build/bench/robust-resources"
mkdir -p "$dir"
for tool in "$binary" "$build/orvenda-encode"; do
    [ -x "$tool" ] || { echo "robust_resources.sh: $tool is missing; build first" >&2; exit 1; }
done
for tool in sox soxi python3; do
    command -v "$tool" >/dev/null || { echo "robust_resources.sh: $tool is missing" >&2; exit 1; }
done
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$cpus")

# Deterministic random bytes behind the BASIC start address.
make_program() {   # SIZE SEED OUT
    awk -v size="$1" -v seed="$2" 'BEGIN {
        s = seed; printf "%c%c", 1, 8
        for (n = 0; n < size; n++) { s = (s * 1103515245 + 12345) % 2147483648; printf "%c", int(s / 8388608) % 256 }
    }' > "$3"
}

if [ ! -f "$dir/noisy.wav" ]; then
    echo "Making the recordings of twelve programs in $dir ..."
    for i in $(seq 1 12); do make_program $((32000 + i * 1300)) $((i * 7919)) "$dir/PROG$i.prg"; done
    (cd "$dir" && LC_ALL=C "$build/orvenda-encode" --bits 16 --stereo clean.wav PROG{1..12}.prg >/dev/null)
    seconds=$(soxi -D "$dir/clean.wav")
    # sox's white noise is uniform in -1..1 (RMS 0.577): 0.096 of it is a
    # tenth of the tone's RMS (about 0.55).
    sox -R -n -r 44100 -c 2 -b 16 "$dir/noise.wav" synth "$seconds" whitenoise vol 0.096
    sox -R -m -v 1 "$dir/clean.wav" -v 1 "$dir/noise.wav" -b 16 "$dir/noisy.wav"
    rm -f "$dir/noise.wav"
fi
if [ ! -f "$dir/noisyflac.flac" ]; then
    sox -R "$dir/noisy.wav" "$dir/noisyflac.flac"
fi
if [ ! -f "$dir/clean45.wav" ]; then
    echo "Making the recording of thirty programs in $dir/long ..."
    mkdir -p "$dir/long"
    for i in $(seq 1 30); do make_program $((32000 + (i % 13) * 1300)) $((i * 104729)) "$dir/long/PROG$i.prg"; done
    (cd "$dir/long" && LC_ALL=C "$build/orvenda-encode" --bits 16 --stereo ../clean45.wav PROG{1..30}.prg >/dev/null)
fi
if [ ! -f "$dir/silence.wav" ] || [ "$(soxi -D "$dir/silence.wav" | cut -d. -f1)" -lt 7200 ]; then
    echo "Making two hours of silence in $dir ..."
    sox -R -n -r 44100 -c 2 -b 16 "$dir/silence.wav" trim 0 7200
fi

# measure ARGS...: runs the program and prints "seconds largest rss pss":
# the wall time; the peak resident memory of the largest process (the run
# or a worker: the kernel's peak of each process waited for, not sampled);
# and the peaks of the resident memory and of the proportional shares
# summed over the run and every process it started, sampled every 20 ms
# (so a little low at worst). All in KB.
measure() {
    python3 "$here/process_tree_memory.py" "$@" | awk '{ print $1, $2, $3, $4 }'
}

file_of() {   # RECORDING -> its file
    case "$1" in noisyflac) echo "$dir/$1.flac" ;; *) echo "$dir/$1.wav" ;; esac
}

run() {   # RECORDING FLAGS -> "seconds largest-KB rss-KB pss-KB exact programs"
    local best="" peak=0 all=0 share=0 exact=0 t kb rkb pkb truth=$dir count file name
    [ "$1" = clean45 ] && truth=$dir/long
    count=$(find "$truth" -maxdepth 1 -name 'PROG*.prg' | wc -l)
    [ "$1" = silence ] && count=0
    file=$(file_of "$1")
    name=T.${file##*.}
    name=${name^^}
    for _ in $(seq 1 "$rounds"); do
        rm -rf "$dir/run" && mkdir "$dir/run" && ln -s "$file" "$dir/run/$name"
        # shellcheck disable=SC2086
        read -r t kb rkb pkb < <(cd "$dir/run" && measure "${pin[@]}" "$binary" $2 -A "$name")
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
        [ "$kb" -gt "$peak" ] && peak=$kb
        [ "$rkb" -gt "$all" ] && all=$rkb
        [ "$pkb" -gt "$share" ] && share=$pkb
    done
    for ((i = 1; i <= count; i++)); do cmp -s "$dir/run/PROG$i.PRG" "$truth/PROG$i.prg" && exact=$((exact + 1)); done
    echo "$best $peak $all $share $exact $count"
}

echo "decoding with $binary, pinned to ${pin[*]:-(no taskset)}"
# "-R MB": the peak of the largest process (the run or one of its workers);
# "-R MB RSS" and "-R MB PSS": the largest sums over the run and its
# workers at one time, as resident pages and as proportional shares.
printf '%-9s %8s %10s %10s %7s %11s %8s %10s %10s %9s\n' recording minutes "classic s" "-R s" ratio "classic MB" \
    "-R MB" "-R MB RSS" "-R MB PSS" "exact C/R"
for recording in noisy noisyflac clean clean45 silence; do
    case ",$only," in *",$recording,"*) ;; *) continue ;; esac
    minutes=$(awk -v s="$(soxi -D "$(file_of "$recording")")" 'BEGIN { printf "%.1f", s / 60 }')
    read -r tc mc _ _ ec count <<<"$(run "$recording" "")"
    read -r tr mr ar pr er _ <<<"$(run "$recording" "-R")"
    awk -v n="$recording" -v m="$minutes" -v tc="$tc" -v tr="$tr" -v mc="$mc" -v mr="$mr" -v ar="$ar" -v pr="$pr" \
        -v ec="$ec" -v er="$er" -v c="$count" 'BEGIN {
        printf "%-9s %8s %10.2f %10.2f %7.2f %11.1f %8.1f %10.1f %10.1f %3d/%d of %d\n", n, m, tc, tr,
            tr / (tc > 0.01 ? tc : 0.01), mc / 1024, mr / 1024, ar / 1024, pr / 1024, ec, er, c }'
done
rm -rf "$dir/run"
