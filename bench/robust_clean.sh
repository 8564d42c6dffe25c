#!/usr/bin/env bash
# Time of the robust decoding (-R) against the classic one on recordings
# where it has nothing to add: the clean twelve programs (about 17.9
# minutes), the clean thirty programs (about 43.4 minutes) and two hours of
# silence, the stereo 16-bit recordings of bench/robust_resources.sh (made
# by it, one round, when they are missing). Each round runs the classic
# decoding and -R on the same recording one right after the other, in turns
# of which goes first, pinned to the same processors; the table gives the
# median wall time of each over ROUNDS rounds (default 9), the ratio of the
# medians, the median and the largest ratio of a round's pair, and whether
# -R wrote the classic run's files and lines (the log and the printed lines,
# every .PRG byte for byte; left out are the lines naming the folder, -R's
# own detail lines and the classic run's hint to try -R). The goal: -R
# within 1.2 times the classic run.
#
#   bash bench/robust_clean.sh [BUILD] [--binary FILE] [--only NAME[,NAME]]
#     --binary FILE  decode with this orvenda (an older build, to compare)
#     --only LIST    only these recordings (clean, clean45, silence)
#
# Runs are pinned to cores 0-3 when taskset is there (CLEAN_CPUS sets others).
set -euo pipefail
build=""
binary=""
only="clean,clean45,silence"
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
rounds=${ROUNDS:-9}
cpus=${CLEAN_CPUS:-0-3}
here=$(cd "$(dirname "$0")" && pwd)
dir="$build/bench/robust-resources"
[ -x "$binary" ] || { echo "robust_clean.sh: $binary is missing; build first" >&2; exit 1; }
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$cpus")
if [ ! -f "$dir/clean.wav" ] || [ ! -f "$dir/clean45.wav" ] || [ ! -f "$dir/silence.wav" ]; then
    ROUNDS=1 bash "$here/robust_resources.sh" "$build" --only silence >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One decoding in an empty folder; prints its wall time in seconds.
timed() {   # RECORDING FOLDER FLAGS
    rm -rf "$work/$2" && mkdir "$work/$2" && ln -s "$dir/$1.wav" "$work/$2/T.WAV"
    local start end
    start=$(date +%s%N)
    # shellcheck disable=SC2086
    (cd "$work/$2" && exec "${pin[@]}" "$binary" $3 -A -L:LOG.TXT T.WAV </dev/null >OUTPUT.TXT 2>&1) || true
    end=$(date +%s%N)
    awk -v n=$((end - start)) 'BEGIN { printf "%.4f\n", n / 1e9 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Whether the two folders hold the same files, and logs alike but for the
# lines that only one of the two runs prints.
same_output() {   # FOLDER FOLDER
    local f
    for f in LOG.TXT OUTPUT.TXT; do
        diff -q <(grep -v "directory:\|Current\|^Robust: \|decoding may find what this one missed" "$1/$f") <(grep -v "directory:\|Current\|^Robust: \|decoding may find what this one missed" "$2/$f") >/dev/null ||
            return 1
    done
    for f in $(cd "$1" && ls | grep -v '^T.WAV$\|^LOG.TXT$\|^OUTPUT.TXT$'); do cmp -s "$1/$f" "$2/$f" || return 1; done
    [ "$(cd "$1" && ls | wc -l)" = "$(cd "$2" && ls | wc -l)" ]
}

echo "decoding with $binary, pinned to ${pin[*]:-(no taskset)}, $rounds rounds"
printf '%-9s %8s %10s %10s %7s %11s %10s %9s\n' recording minutes "classic s" "-R s" ratio "pair median" "pair worst" "same"
for recording in clean clean45 silence; do
    case ",$only," in *",$recording,"*) ;; *) continue ;; esac
    minutes=$(awk -v s="$(soxi -D "$dir/$recording.wav")" 'BEGIN { printf "%.1f", s / 60 }')
    : >"$work/times"
    for round in $(seq 1 "$rounds"); do
        if [ $((round % 2)) -eq 1 ]; then
            tc=$(timed "$recording" classic "")
            tr=$(timed "$recording" robust "-R")
        else
            tr=$(timed "$recording" robust "-R")
            tc=$(timed "$recording" classic "")
        fi
        echo "$tc $tr" >>"$work/times"
    done
    same=no
    same_output "$work/classic" "$work/robust" && same=yes
    mc=$(awk '{ print $1 }' "$work/times" | median)
    mr=$(awk '{ print $2 }' "$work/times" | median)
    pm=$(awk '{ print $2 / $1 }' "$work/times" | median)
    pw=$(awk '{ r = $2 / $1; if (r > w) w = r } END { print w }' "$work/times")
    awk -v n="$recording" -v m="$minutes" -v tc="$mc" -v tr="$mr" -v pm="$pm" -v pw="$pw" -v same="$same" 'BEGIN {
        printf "%-9s %8s %10.3f %10.3f %7.2f %11.2f %10.2f %9s\n", n, m, tc, tr, tr / tc, pm, pw, same }'
done
