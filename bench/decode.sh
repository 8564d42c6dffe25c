#!/usr/bin/env bash
# Decoding speed on a 45-minute recording at 44.1 kHz, 16-bit stereo (about
# 475 MB): the time of a decoding run in automatic mode, classic, with -R and
# with --tap (best of fifteen each, or of ROUNDS), beside that of reading the
# same file once from the page cache (best of as many), each ratio to it, and
# the peak memory of the decoding runs. Each round also pairs its classic run
# with its read and its --tap run with its classic run; the medians of those
# paired ratios are the goals: at most 2 classic to the read, at most 2 --tap
# to classic; -R at most 6 times the read (best of the rounds), and a peak
# below 16 MB. A classic run that also writes both
# reports (--report and --html) is timed too; its goal is at most 1.10
# times the classic run plus one SHA-256 of the whole recording, which the
# account gives (timed with openssl where it is installed, best of as many).
#
# The recording is made once into BUILD/bench/ and reused: sixteen 60 KB
# programs and twenty-four of 1 to 9 KB of random bytes, interleaved, each
# behind a 4000-byte pilot, with a second of silence between them.
# How the system caches the recording counts: written afresh, it sits in
# the cache in large pieces that a view maps at one fault each; a copy made
# with cp sat in small pages, and there the classic run took about a
# quarter longer beside a read that took the same. Delete the recording to
# have it made afresh.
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

# Warm the page cache, then alternate plain reads and decoding runs, classic
# and with -R (each in an empty scratch directory), fifteen of each, so that
# all meet the same load of the machine; the best of each counts. On a shared
# machine single runs vary by a tenth and more, so the figures take the
# best of many rounds rather than a mean.
faster() { [ -z "$2" ] || awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
# All runs on the processor the script started on, where taskset is there:
# a run that moves between processors varies more.
pin=()
if command -v taskset >/dev/null; then
    pin=(taskset -c "$(awk '{ print $39 }' /proc/self/stat)")
fi
declare -A best=() last=() peak=() status=() found=()
paired=()   # each round's reports run against its classic run, just before it
paired_classic=()   # each round's classic run against its read of the file
paired_tap=()       # each round's --tap run against its classic run
decode_once() {   # MODE FLAGS...
    local mode=$1 t0 t1 t kb code=0
    shift
    rm -rf "$scratch/run"
    mkdir "$scratch/run"
    cd "$scratch/run"
    t0=$(now)
    /usr/bin/time -v -o "$scratch/time.txt" "${pin[@]}" "$build/orvenda" "$@" "$recording" </dev/null >/dev/null || code=$?
    t1=$(now)
    t=$(elapsed "$t0" "$t1")
    faster "$t" "${best[$mode]:-}" && best[$mode]=$t
    last[$mode]=$t
    kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$scratch/time.txt")
    [ "$kb" -gt "${peak[$mode]:-0}" ] && peak[$mode]=$kb
    status[$mode]=$code
    found[$mode]=$(find "$scratch/run" -name '*.PRG' | wc -l)
    cd "$scratch"
}
cat "$recording" > /dev/null
best_cat=""
best_hash=""
for _ in $(seq "${ROUNDS:-15}"); do
    t0=$(now); "${pin[@]}" cat "$recording" > /dev/null; t1=$(now)
    t=$(elapsed "$t0" "$t1")
    faster "$t" "$best_cat" && best_cat=$t
    last_cat=$t
    if command -v openssl >/dev/null; then
        t0=$(now); "${pin[@]}" openssl dgst -sha256 "$recording" > /dev/null; t1=$(now)
        t=$(elapsed "$t0" "$t1")
        faster "$t" "$best_hash" && best_hash=$t
    fi
    decode_once classic -A
    decode_once reports -A --report=run.json --html=run.html
    paired+=("$(awk -v r="${last[reports]}" -v d="${last[classic]}" -v h="${best_hash:-0}" 'BEGIN { printf "%.4f", r / (d + h) }')")
    paired_classic+=("$(awk -v d="${last[classic]}" -v c="$last_cat" 'BEGIN { printf "%.4f", d / c }')")
    decode_once tap -A --tap=out.tap
    paired_tap+=("$(awk -v t="${last[tap]}" -v d="${last[classic]}" 'BEGIN { printf "%.4f", t / d }')")
    decode_once robust -R -A
done
median_of() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { printf "%.3f", a[int((NR + 1) / 2)] }'; }
median=$(median_of "${paired[@]}")

echo "recording: $recording ($bytes bytes)"
echo "cat:       $best_cat s"
for mode in classic robust; do
    printf '%-10s %s s (exit code %s, %s programs written), ratio %s to the best read\n' "$mode:" "${best[$mode]}" \
        "${status[$mode]}" "${found[$mode]}" "$(awk -v d="${best[$mode]}" -v c="$best_cat" 'BEGIN { printf "%.2f", d / c }')"
done
printf '           classic: the median of the rounds, each against its own read: %s (goal: at most 2)\n' \
    "$(median_of "${paired_classic[@]}")"
printf '           robust: goal at most 6 to the best read\n'
printf '%-10s %s s (exit code %s, %s programs written), %s times the best classic run;\n' \
    "tap:" "${best[tap]}" "${status[tap]}" "${found[tap]}" \
    "$(awk -v t="${best[tap]}" -v d="${best[classic]}" 'BEGIN { printf "%.2f", t / d }')"
printf '           the median of the rounds, each against its own classic run: %s (goal: at most 2)\n' \
    "$(median_of "${paired_tap[@]}")"
printf '%-10s %s s (exit code %s, %s programs written), %s times the classic run;\n' \
    "reports:" "${best[reports]}" "${status[reports]}" "${found[reports]}" \
    "$(awk -v r="${best[reports]}" -v d="${best[classic]}" 'BEGIN { printf "%.3f", r / d }')"
if [ -n "$best_hash" ]; then
    printf '           SHA-256 of the recording (openssl): %s s; the reports run %s times the classic run\n' "$best_hash" \
        "$(awk -v r="${best[reports]}" -v d="${best[classic]}" -v h="$best_hash" 'BEGIN { printf "%.3f", r / (d + h) }')"
    printf '           and the hash (goal: at most 1.10); the median of the rounds, each against its own: %s times\n' \
        "$median"
else
    printf '           (openssl is not installed: no time of the hash; goal: at most 1.10 times the classic run and the hash)\n'
fi
for mode in classic robust reports tap; do
    awk -v m="$mode:" -v k="${peak[$mode]}" 'BEGIN { printf "peak RSS %-8s %d KB (%.1f MB; goal: under 16 MB)\n", m, k, k / 1024 }'
done
