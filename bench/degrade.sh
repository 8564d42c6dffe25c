#!/usr/bin/env bash
# Recovery from degraded recordings: one tape of several programs (random
# bytes, BASIC-like text, long runs of one byte; sizes from about 60 bytes to
# 16 KB) is made with orvenda-encode in a sine and a square-ish version,
# then put through sox, ffmpeg, lame, oggenc and opusenc in 132 ways (speed,
# wow and flutter, drift, filters, noise, hum, gain and clipping, DC offset,
# tremolo, dropouts, lossy codecs, sample rates, 8 bits, a bad stereo
# channel, mixtures of mild faults); six clean recordings (the two tapes,
# and the tape made anew at 8 bits and at 22.05, 48 and 96 kHz) check that
# -R writes the very files of the classic decoding there. Each copy is
# decoded twice in automatic mode, classic and with -R, in an empty folder;
# every .PRG written is compared byte for byte with the program it is named
# after. A program is "wrong accepted" when its file differs from the truth
# (or has a name that is not on the tape) while the run's log reports it as
# "Loading ready - Checksum OK" or as a successful repair.
#
#   bash bench/degrade.sh [BUILD] [options]
#     --seed N       draws the programs, noise, dropouts, stereo sides and
#                    mixtures (DEGRADE_SEED, default 1)
#     --vary F       spreads every level around its nominal value by up to
#                    +-F/2 of itself, inside its group's range, 0 to 1.5
#                    (DEGRADE_VARY, default 0: the nominal levels)
#     --programs N   programs on the tape, 1 to 99 (DEGRADE_PROGRAMS, 8)
#     --rate HZ      sample rate of the tape (DEGRADE_RATE, default 44100)
#     --bits B       8 or 16 bits per sample of the tape (DEGRADE_BITS, 16);
#                    the copies are 16-bit but for the 8-bit group
#     --amplitude A  peak level of the tape in 8-bit steps, 1..127
#                    (DEGRADE_AMPLITUDE, default 90)
#     --contents C   mixed (random bytes, BASIC-like text, long runs of one
#                    byte) or random (DEGRADE_CONTENTS, default mixed)
#     --shapes S     both, each, sine or square (DEGRADE_SHAPES, default
#                    both: the conditions take the two shapes in turn; each:
#                    every condition in both shapes, twice the work)
#     --only P[,P]   only the conditions whose group or name matches a
#                    pattern (shell glob: noise, 'mp3-*', '*12dB')
#     --why          a short reason under each condition with a loss
#     --jobs N       conditions decoded at once (DEGRADE_JOBS, default 8)
#     --timeout S    limit of one decoding run (DEGRADE_TIMEOUT, default 120)
#     --list         list the conditions and their steps, decode nothing
#     --against TSV  also list the conditions whose figures differ from
#                    those of an earlier run's degrade-results.tsv (copy it
#                    away first: every run writes a new one)
#
# The degraded set is cached in BUILD/bench/degrade/<settings>/ and made
# again only when the settings or the code that makes it change. The table
# printed is also written to BUILD/bench/degrade-report.txt, one line per
# condition to BUILD/bench/degrade-results.tsv (name, group, shape, exact
# classic and -R, wrong classic and -R, exit codes, decoding milliseconds),
# and the two logs of each condition stay in
# BUILD/bench/degrade/<settings>/runs/<condition>/.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
script="$here/$(basename "${BASH_SOURCE[0]}")"

# ---------------------------------------------------------------------------
# One condition: make its recording if the cache lacks it, decode it both
# ways, score. Runs in a child (xargs) with the set's folder in DG_SET.
# ---------------------------------------------------------------------------

# Sound helpers. Every intermediate file is a plain PCM WAV file.
# -R: dither and every other random choice of sox the same on each run.
sx() { sox -R -V1 "$@"; }
duration() { soxi -D "$1"; }
frames() { soxi -s "$1"; }
rate_of() { soxi -r "$1"; }
channels_of() { soxi -c "$1"; }
rms_of() { sox -V1 "$1" -n "${@:2}" stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }'; }
# The level of the tone: a stretch of the first pilot, which starts 0.5 s
# into the tape and lasts well past 0.9 s at any speed from -20 % to +20 %.
tone_rms() { rms_of "$1" trim 0.62 0.25; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
# A number from the condition's name and a key, 0 to 2^31-1.
cond_seed() { local h; h=$(printf '%s' "$DG_SEED:$DG_NAME:$1" | md5sum | cut -c1-7); echo $((16#$h)); }

# The tape of the set's programs as the encoder writes it, in their order:
# half a second of silence before, between and after them.
encode_tape() {   # SHAPE RATE BITS OUT
    local files=() name
    while read -r name; do files+=("$DG_SET/truth/$name.prg"); done < "$DG_SET/truth/names"
    "$DG_ENCODE" --bits "$3" --rate "$2" --shape "$1" --amplitude "$DG_AMPLITUDE" --lead 500 --gap 500 --tail 500 \
        "$4" "${files[@]}" >/dev/null
}

ffdecode() {   # IN OUT RATE CHANNELS: any file ffmpeg reads -> plain 16-bit WAV
    ffmpeg -nostdin -v error -y -i "$1" -ar "$3" -ac "$4" -c:a pcm_s16le -map_metadata -1 -fflags +bitexact \
        "$2.ff.wav"
    sx "$2.ff.wav" -b 16 "$2"
    rm -f "$2.ff.wav"
}

mix_scaled() {   # IN NOISE GAIN OUT
    sx -m -v 1 "$1" -v "$3" "$2" -b 16 "$4"
}

step() {   # IN OUT OP ARGS...
    local in=$1 out=$2 op=$3
    shift 3
    case $op in
    fx)     sx "$in" -b 16 "$out" "$@" ;;
    tape)   encode_tape "$DG_SHAPE" "$1" "$2" "$out" ;;   # RATE BITS: made anew, not converted
    warp)   # The helper reads 16-bit samples only; widening needs no dither.
            sx "$in" -b 16 "$out.in.wav"
            "$DG_WARP" "$out.in.wav" "$out" "$@"
            rm -f "$out.in.wav" ;;
    noise)  # COLOUR SNR [LOW HIGH]
        local n="$out.noise.wav" nb="$out.band.wav"
        ffmpeg -nostdin -v error -y -f lavfi \
            -i "anoisesrc=d=$(duration "$in"):c=$1:r=$(rate_of "$in"):a=0.5:s=$(cond_seed "noise:${out##*/}")" \
            -ac "$(channels_of "$in")" -c:a pcm_s16le -map_metadata -1 -fflags +bitexact "$n"
        if [ $# -ge 4 ]; then sx "$n" "$nb" sinc "$3-$4"; mv "$nb" "$n"; fi
        local g
        g=$(calc "$(tone_rms "$in") / $(rms_of "$n") / exp(log(10) * $2 / 20)")
        mix_scaled "$in" "$n" "$g" "$out"
        rm -f "$n" ;;
    hum)    # HZ DB [harmonics]: level against the tone's peak
        local h="$out.hum.wav" a expr
        a=$(calc "$(tone_rms "$in") * 1.4142 * exp(log(10) * $2 / 20)")
        expr="$a*sin(2*PI*$1*t)"
        [ "${3:-}" = harmonics ] && expr="$expr+$a*0.5*sin(2*PI*$1*3*t+1)+$a*0.25*sin(2*PI*$1*5*t+2)"
        ffmpeg -nostdin -v error -y -f lavfi -i "aevalsrc=$expr:s=$(rate_of "$in"):d=$(duration "$in")" \
            -ac "$(channels_of "$in")" -c:a pcm_s16le -map_metadata -1 -fflags +bitexact "$h"
        mix_scaled "$in" "$h" 1 "$out"
        rm -f "$h" ;;
    dips)   # START:LENGTH:GAIN...: start as a fraction of the recording, length in s
        local d filters="" start len gain
        d=$(duration "$in")
        for item in "$@"; do
            IFS=: read -r start len gain <<<"$item"
            start=$(calc "$start * $d")
            filters+="${filters:+,}volume=enable='between(t,$start,$(calc "$start + $len"))':volume=$gain"
        done
        ffmpeg -nostdin -v error -y -i "$in" -af "$filters" -c:a pcm_s16le -map_metadata -1 -fflags +bitexact \
            "$out.ff.wav"
        sx "$out.ff.wav" -b 16 "$out"
        rm -f "$out.ff.wav" ;;
    mp3)    lame --quiet -b "$1" "$in" "$out.mp3"
            ffdecode "$out.mp3" "$out" "$(rate_of "$in")" "$(channels_of "$in")"
            rm -f "$out.mp3" ;;
    vorbis) oggenc -Q -q "$1" -o "$out.ogg" "$in"
            ffdecode "$out.ogg" "$out" "$(rate_of "$in")" "$(channels_of "$in")"
            rm -f "$out.ogg" ;;
    opus)   opusenc --quiet --bitrate "$1" "$in" "$out.opus"
            ffdecode "$out.opus" "$out" "$(rate_of "$in")" "$(channels_of "$in")"
            rm -f "$out.opus" ;;
    bits8)  if [ "$1" = dither ]; then sx "$in" -b 8 "$out"; else sx "$in" -D -b 8 "$out"; fi ;;
    stereo) # KIND SIDE [ARG]: one channel spoilt, the other as it was
        local bad="$out.bad.wav"
        case $1 in
        silent)   sx "$in" -b 16 "$bad" vol 0 ;;
        inverted) sx "$in" -b 16 "$bad" vol -1 ;;
        noisy)    step "$in" "$bad" noise white "$3" ;;
        late)     sx "$in" -b 16 "$bad" delay "${3}s" trim 0 "$(frames "$in")s" ;;
        esac
        if [ "$2" = left ]; then sx -M "$bad" "$in" -b 16 "$out"; else sx -M "$in" "$bad" -b 16 "$out"; fi
        rm -f "$bad" ;;
    *)      echo "degrade.sh: unknown step $op" >&2; return 1 ;;
    esac
}

make_condition() {   # SHAPE STEPS OUT
    local cur="$DG_SET/tape-$1.wav" i=0 next steps
    DG_SHAPE=$1
    local work="$3.work"
    rm -rf "$work"
    mkdir -p "$work"
    IFS=';' read -ra steps <<<"$2"
    for s in "${steps[@]}"; do
        i=$((i + 1))
        next="$work/step$i.wav"
        # shellcheck disable=SC2086
        step "$cur" "$next" $s
        cur=$next
    done
    sx "$cur" "$3.part.wav"
    mv "$3.part.wav" "$3"
    rm -rf "$work"
}

# Reads a run's log: one line "FILE STATUS" per output file, the last word
# on each file winning (ok, repaired, repaired-but-warned after "BUT Program
# is probably corrupted", or failed:REASON). A repair announced as successful
# counts as accepted, warning or not.
log_statuses() {
    awk '
        { sub(/\r$/, "") }
        /^  .* assigned as MS-DOS name\.$/ { file = $1; next }
        / - Loading ready - Checksum OK$/ { if (file != "") status[file] = "ok"; next }
        / - \?Load error: / { if (file != "") { s = $0; sub(/.* - \?Load error: /, "", s); gsub(/ /, "_", s); status[file] = "failed:" s }; next }
        /^  (Easy|Hard) recovery was successful/ { if (file != "") status[file] = "repaired"; next }
        /^  BUT Program is probably corrupted\.$/ { if (file != "") status[file] = "repaired-but-warned"; next }
        /^  (Easy|Hard) recovery was unsuccessful/ { if (file != "") status[file] = "failed:repair_unsuccessful"; next }
        /^End of file$/ { if (file != "" && !(file in status)) status[file] = "failed:no_data_block"; next }
        /^-----------$/ { file = "" }
        END { for (f in status) print f, status[f] }
    ' "$1"
}

score_run() {   # MODE DIR EXIT -> "exact wrong" on stdout, reasons into $DG_REASONS
    local mode=$1 dir=$2 code=$3 exact=0 wrong=0 reasons="" name file status
    declare -A st=()
    if [ -f "$dir/LOG.TXT" ]; then
        while read -r file status; do st[$file]=$status; done < <(log_statuses "$dir/LOG.TXT")
    fi
    while read -r name; do
        file="$name.PRG"
        if [ -f "$dir/$file" ] && cmp -s "$dir/$file" "$DG_SET/truth/$name.prg"; then
            exact=$((exact + 1))
            continue
        fi
        case ${st[$file]:-none} in
        none)   if [ -f "$dir/$file" ]; then reasons+=" $name:written-without-status"; else
                    reasons+=" $name:not-found"; fi ;;
        ok|repaired*) ;;   # counted below as wrong accepted
        *)      reasons+=" $name:${st[$file]#failed:}" ;;
        esac
    done < "$DG_SET/truth/names"
    for file in "${!st[@]}"; do
        case ${st[$file]} in ok|repaired*) ;; *) continue ;; esac
        name=${file%.PRG}
        if [ -f "$DG_SET/truth/$name.prg" ] && [ -f "$dir/$file" ] && cmp -s "$dir/$file" "$DG_SET/truth/$name.prg"; then
            continue
        fi
        wrong=$((wrong + 1))
        reasons+=" $name:WRONG-ACCEPTED(${st[$file]})"
    done
    local lengths=""
    if [ -f "$dir/LOG.TXT" ]; then
        lengths=$(awk '{ sub(/\r$/, "") }
            /^Mode of 0 bit length:/ { z = $NF } /^Mode of 1 bit length:/ { o = $NF }
            /Bit lengths set to default/ { d = " defaulted" }
            /^Header found at/ { h++ }
            /^ERROR: Too short bit sequence/ { short++ }
            /^ERROR: Too long bit sequence/ { long++ }
            /^WARNING: Dodgy bit/ { dodgy++ }
            END {
                if (z != "") printf "bits %s/%s%s, ", z, o, d
                printf "headers %d", h
                if (short) printf ", too short %d", short
                if (long) printf ", too long %d", long
                if (dodgy) printf ", dodgy %d", dodgy
            }' "$dir/LOG.TXT")
    fi
    [ "$code" = 0 ] || reasons+=" exit-code:$code"
    [ "$code" = 124 ] && reasons+="(timeout)"
    # Briefly: each reason once, with the number of programs it cost; the
    # names only for the wrong programs accepted.
    echo "$mode [$lengths]$(printf '%s\n' $reasons | awk -F: '
        /WRONG-ACCEPTED/ { wrong = wrong " " $0; next }
        { if (!($2 in n)) order[++k] = $2; n[$2]++ }
        END { for (i = 1; i <= k; i++) printf " %s x%d", order[i], n[order[i]]; if (wrong != "") printf " |%s", wrong }')" \
        >> "$DG_REASONS"
    echo "$exact $wrong"
}

run_one() {   # NAME
    DG_NAME=$1
    local line group shape steps
    line=$(awk -F '\t' -v n="$1" '$1 == n' "$DG_SET/conditions.tsv")
    IFS=$'\t' read -r _ group shape steps <<<"$line"
    local wav="$DG_SET/wav/$1.wav"
    if [ ! -f "$wav" ]; then
        # In a subshell of its own so that the first failing tool stops it
        # (errexit does not hold inside a tested command).
        local made=0
        set +e
        (set -e; make_condition "$shape" "$steps" "$wav") 2>"$DG_SET/wav/$1.err"
        made=$?
        set -e
        if [ $made != 0 ]; then
            echo "degrade.sh: making $1 failed: $(head -3 "$DG_SET/wav/$1.err")" >&2
            rm -f "$wav"
            return 0
        fi
        rm -f "$DG_SET/wav/$1.err"
    fi
    local runs="$DG_SET/runs/$1"
    rm -rf "$runs"
    mkdir -p "$runs"
    DG_REASONS="$runs/reasons"
    : > "$DG_REASONS"
    local results=() codes=() times=() mode flags dir code t0
    for mode in classic robust; do
        flags=-A
        [ $mode = robust ] && flags="-R -A"
        dir="$runs/$mode"
        mkdir -p "$dir"
        ln -s "$wav" "$dir/COND.WAV"
        code=0
        t0=$(date +%s%N)
        # shellcheck disable=SC2086
        (cd "$dir" && timeout "$DG_TIMEOUT" "$DG_ORVENDA" $flags -L:LOG.TXT COND.WAV </dev/null >OUTPUT.TXT 2>&1) ||
            code=$?
        times+=("$((($(date +%s%N) - t0) / 1000000))")
        results+=("$(score_run "$mode" "$dir" "$code")")
        codes+=("$code")
        rm -f "$dir/COND.WAV"
    done
    # On a clean recording both modes must write the same files.
    local same=-
    if [ "$group" = clean ]; then
        same=same
        if [ "$(cd "$runs/classic" && ls -- *.PRG 2>/dev/null)" != "$(cd "$runs/robust" && ls -- *.PRG 2>/dev/null)" ]; then
            same=differ
        else
            for file in "$runs/classic"/*.PRG; do
                [ -f "$file" ] || continue
                cmp -s "$file" "$runs/robust/${file##*/}" || same=differ
            done
        fi
    fi
    # The programs themselves are not needed once scored.
    find "$runs" -name '*.PRG' -delete
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$group" "$shape" \
        "${results[0]% *}" "${results[1]% *}" "${results[0]#* }" "${results[1]#* }" "${codes[0]}" "${codes[1]}" \
        "${times[0]}" "${times[1]}" "$same" > "$runs/result.tsv"
}

if [ "${1:-}" = --one ]; then
    run_one "$2"
    exit 0
fi

# ---------------------------------------------------------------------------
# The driver: settings, the set, the conditions, the table.
# ---------------------------------------------------------------------------

build=""
seed=${DEGRADE_SEED:-1}
vary=${DEGRADE_VARY:-0}
programs=${DEGRADE_PROGRAMS:-8}
rate=${DEGRADE_RATE:-44100}
bits=${DEGRADE_BITS:-16}
amplitude=${DEGRADE_AMPLITUDE:-90}
contents=${DEGRADE_CONTENTS:-mixed}
shapes=${DEGRADE_SHAPES:-both}
jobs=${DEGRADE_JOBS:-8}
limit=${DEGRADE_TIMEOUT:-120}
only=${DEGRADE_ONLY:-}
why=${DEGRADE_WHY:-0}
against=${DEGRADE_AGAINST:-}
list=0
while [ $# -gt 0 ]; do
    case $1 in
    --seed) seed=$2; shift ;;
    --seed=*) seed=${1#*=} ;;
    --vary) vary=$2; shift ;;
    --vary=*) vary=${1#*=} ;;
    --programs) programs=$2; shift ;;
    --programs=*) programs=${1#*=} ;;
    --rate) rate=$2; shift ;;
    --rate=*) rate=${1#*=} ;;
    --bits) bits=$2; shift ;;
    --bits=*) bits=${1#*=} ;;
    --amplitude) amplitude=$2; shift ;;
    --amplitude=*) amplitude=${1#*=} ;;
    --contents) contents=$2; shift ;;
    --contents=*) contents=${1#*=} ;;
    --shapes) shapes=$2; shift ;;
    --shapes=*) shapes=${1#*=} ;;
    --jobs) jobs=$2; shift ;;
    --jobs=*) jobs=${1#*=} ;;
    --timeout) limit=$2; shift ;;
    --timeout=*) limit=${1#*=} ;;
    --only) only=$2; shift ;;
    --only=*) only=${1#*=} ;;
    --why) why=1 ;;
    --list) list=1 ;;
    --against) against=$2; shift ;;
    --against=*) against=${1#*=} ;;
    -h|--help) sed -n '2,/^set -euo/p' "$script" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "degrade.sh: unknown option $1" >&2; exit 2 ;;
    *) build=$1 ;;
    esac
    shift
done
build=$(cd "${build:-build}" && pwd)
case $contents in mixed|random) ;; *) echo "degrade.sh: --contents is mixed or random" >&2; exit 2 ;; esac
case $shapes in both|each|sine|square) ;; *) echo "degrade.sh: --shapes is both, each, sine or square" >&2; exit 2 ;; esac
[[ $programs =~ ^[0-9]+$ ]] && [ "$programs" -ge 1 ] && [ "$programs" -le 99 ] ||
    { echo "degrade.sh: --programs is 1 to 99" >&2; exit 2; }
[[ $seed =~ ^[0-9]{1,9}$ ]] || { echo "degrade.sh: --seed is a number (up to nine digits)" >&2; exit 2; }
awk -v v="$vary" 'BEGIN { exit !(v ~ /^[0-9.]+$/ && v + 0 >= 0 && v + 0 <= 1.5) }' ||
    { echo "degrade.sh: --vary is a number from 0 to 1.5" >&2; exit 2; }

for tool in sox soxi ffmpeg lame oggenc opusenc timeout md5sum; do
    command -v "$tool" >/dev/null || { echo "degrade.sh: $tool is missing (make setup)" >&2; exit 1; }
done
for tool in "$build/orvenda" "$build/orvenda-encode"; do
    [ -x "$tool" ] || { echo "degrade.sh: $tool is missing; build first" >&2; exit 1; }
done
mkdir -p "$build/bench"
warp="$build/bench/degrade_warp"
if [ ! -x "$warp" ] || [ "$here/degrade_warp.cpp" -nt "$warp" ]; then
    ${CXX:-c++} -O2 -std=c++20 -Wall -Wextra -o "$warp" "$here/degrade_warp.cpp"
fi

# A uniform number in [0, 1) from the seed and a key.
unit() { local h; h=$(printf '%s' "$seed:$1" | md5sum | cut -c1-8); calc "$((16#$h)) / 4294967296"; }
# A level: NOMINAL spread by --vary, kept inside LOW..HIGH, printed with
# DIGITS decimals.
level() {   # KEY NOMINAL LOW HIGH DIGITS
    local u
    u=$(unit "level:$1")
    awk -v n="$2" -v lo="$3" -v hi="$4" -v d="$5" -v u="$u" -v v="$vary" 'BEGIN {
        x = n * (1 + v * (u - 0.5)); if (x < lo) x = lo; if (x > hi) x = hi
        printf "%.*f", d, x }'
}
pick() { local u; u=$(unit "pick:$1"); awk -v u="$u" -v n="$2" 'BEGIN { print int(u * n) }'; }
side() { [ "$(pick "$1" 2)" = 0 ] && echo left || echo right; }
phase() { calc "$(unit "phase:$1") * 6.2832"; }

# The programs: sizes spread evenly on a log scale from 60 bytes to 16 KB,
# in an order drawn from the seed; random bytes behind a load address that
# is mostly the BASIC start. With mixed contents about half the programs
# are random bytes, a quarter BASIC-like lines of text and tokens, and a
# quarter long runs of zeros and of $FF between short random runs (long
# stretches of one kind of bit). Names are 3 to 6 letters and the
# program's number, so every name is unique and fits in 8 characters.
make_truth() {
    if [ ! -f "$set_dir/truth/names" ]; then
        : > "$set_dir/truth/order"
        for i in $(seq 1 "$programs"); do
            u=$(unit "size:$i")
            size=$(awk -v i="$i" -v n="$programs" -v u="$u" 'BEGIN { printf "%d", 60 * exp((i - 1 + u) / n * log(16000 / 60)) }')
            h=$(printf '%s' "$seed:name:$i" | md5sum)
            len=$((3 + 16#${h:0:2} % 4))
            name=""
            for k in $(seq 1 "$len"); do name+=$(printf "\\$(printf '%03o' $((65 + 16#${h:$((2 * k)):2} % 26)))"); done
            name+=$i
            case $(pick "address:$i" 4) in 0) address="0 192" ;; *) address="1 8" ;; esac
            kind=random
            if [ "$contents" = mixed ]; then
                case $(pick "contents:$i" 4) in 2) kind=text ;; 3) kind=sparse ;; esac
            fi
            LC_ALL=C awk -v size="$size" -v seed="$((16#${h:8:6}))" -v address="$address" -v kind="$kind" '
                # Park-Miller: exact in double precision; the top eight of 31 bits.
                function byte() { s = (s * 16807) % 2147483647; return int(s / 8388608) }
                function put(b) { if (n < size) { printf "%c", b; n++ } }
                BEGIN {
                    split(address, a, " "); printf "%c%c", a[1], a[2]
                    s = seed % 2147483646 + 1
                    alphabet = " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ:;,.\"$()=+-*/"
                    for (c = 32; c < 127; c++) ord[sprintf("%c", c)] = c
                    line = 10
                    while (n < size) {
                        if (kind == "random") {
                            put(byte())
                        } else if (kind == "text") {
                            # BASIC-like lines: link, line number, tokens and
                            # text, a zero at the end.
                            put(byte()); put(8 + byte() % 8); put(line % 256); put(int(line / 256)); line += 10
                            for (k = 10 + byte() % 50; k > 0; k--) {
                                r = byte()
                                if (r < 50) put(128 + r % 76)
                                else put(ord[substr(alphabet, 1 + r % length(alphabet), 1)])
                            }
                            put(0)
                        } else {
                            # Runs of zeros and of $FF between short random runs.
                            r = byte()
                            if (r < 100) for (k = 8 + byte(); k > 0; k--) put(0)
                            else if (r < 130) for (k = 4 + byte() % 64; k > 0; k--) put(255)
                            else for (k = 4 + byte() % 32; k > 0; k--) put(byte())
                        }
                    }
                }' > "$set_dir/truth/$name.prg"
            echo "$(unit "order:$i") $name" >> "$set_dir/truth/order"
        done
        sort -n "$set_dir/truth/order" | awk '{ print $2 }' > "$set_dir/truth/names.part"
        mv "$set_dir/truth/names.part" "$set_dir/truth/names"
    fi
}

make_tapes() {
    for shape in sine square; do
        tape="$set_dir/tape-$shape.wav"
        [ -f "$tape" ] && continue
        encode_tape "$shape" "$rate" "$bits" "$tape.part.wav"
        mv "$tape.part.wav" "$tape"
    done
}

# The conditions, one line each: name, group, shape, steps (';' between).
count=0
# With both shapes the conditions go sine, square, square, sine, sine, ...
# so that neither shape keeps to every other level of a group (the speeds
# come as +1, -1, +3, -3, ...).
add() {   # NAME GROUP STEPS [SHAPE]: SHAPE holds only where the shapes take turns
    # Levels pinned to the edge of their range by --vary can give two
    # conditions one name; the later ones are numbered.
    local name=$1 n=1 shape
    while grep -qxF "$name" "$table.names"; do n=$((n + 1)); name="$1.$n"; done
    echo "$name" >> "$table.names"
    case $shapes in
    each)
        printf '%s\t%s\t%s\t%s\n' "$name.sine" "$2" sine "$3" "$name.square" "$2" square "$3" >> "$table.part"
        return ;;
    both)
        if [ $(((count + count / 2 + seed + 1) % 2)) = 0 ]; then shape=sine; else shape=square; fi
        shape=${4:-$shape} ;;
    *)  shape=$shapes ;;
    esac
    count=$((count + 1))
    printf '%s\t%s\t%s\t%s\n' "$name" "$2" "$shape" "$3" >> "$table.part"
}
signed() { awk -v x="$1" 'BEGIN { printf "%s%s", (x >= 0 ? "+" : ""), x }'; }

make_table() {
    : > "$table.part"
    : > "$table.names"
    local p v d f q b k t a s

    for p in 1 -1 3 -3 6 -6 10 -10 12 -12 15 -15 20 -20; do
        v=$(level "speed$p" "$p" -20 20 1)
        if [ "${p#-}" = "$p" ]; then v=$(awk -v x="$v" 'BEGIN { print (x < 0.5 ? 0.5 : x) }'); else
            v=$(awk -v x="$v" 'BEGIN { print (x > -0.5 ? -0.5 : x) }'); fi
        add "speed$(signed "$v")" speed "fx speed $(calc "1 + $v / 100")"
    done

    # Wow (below 2 Hz), flutter (4 to 12 Hz), both, and a scrape of three
    # small fast ones; depths in per cent of the speed.
    for item in wow:1:0.5 wow:2:0.8 wow:4:0.4 flutter:1:6 flutter:3:8 flutter:6:5; do
        IFS=: read -r k d f <<<"$item"
        d=$(level "$item" "$d" 0.2 8 1)
        f=$(level "$item:hz" "$f" 0.2 15 2)
        add "$k-$d%-${f}Hz" wow "warp sin:$(calc "$d / 100"):$f:$(phase "$item")"
    done
    d=$(level wowflutter 2 0.2 4 1)
    add "wow+flutter-$d%" wow "warp sin:$(calc "$d / 100"):0.6:$(phase wf1) sin:$(calc "$d / 100"):7:$(phase wf2)"
    d=$(level scrape 0.7 0.2 1.5 2)
    add "scrape-$d%" wow "warp sin:$(calc "$d / 100"):13:$(phase s1) sin:$(calc "$d / 100"):23:$(phase s2) sin:$(calc "$d / 100"):37:$(phase s3)"

    for item in 0:2 0:-5 0:5 0:8 0:-8 -4:4; do
        IFS=: read -r a b <<<"$item"
        a=$(level "drift$item:a" "$a" -8 8 1)
        b=$(level "drift$item:b" "$b" -8 8 1)
        add "drift$(signed "$a")..$(signed "$b")%" drift "warp drift:$(calc "$a / 100"):$(calc "$b / 100")"
    done

    for f in 8000 5000 3500 2500 2000 1500; do
        f=$(level "lp$f" "$f" 1500 "$((rate * 45 / 100 < 16000 ? rate * 45 / 100 : 16000))" 0)
        add "lowpass-$f" lowpass "fx lowpass $f"
    done
    for f in 100 300 600 1000 1500; do
        f=$(level "hp$f" "$f" 20 1500 0)
        add "highpass-$f" highpass "fx highpass $f"
    done

    for k in white pink band; do
        for s in 30 24 20 16 12; do
            v=$(level "$k$s" "$s" 12 30 1)
            case $k in
            band) a=$(level "band$s:low" 2000 800 3000 0)
                  b=$(level "band$s:high" 7000 5000 "$((rate * 45 / 100 < 12000 ? rate * 45 / 100 : 12000))" 0)
                  add "band$a-$b-${v}dB" noise "noise white $v $a $b" ;;
            *)    add "$k-${v}dB" noise "noise $k $v" ;;
            esac
        done
    done

    # Noise as loud as the tone's third or quarter: near the floor of what
    # a sequence detector still reads.
    for k in white pink; do
        v=$(level "${k}6" 6 3 12 1)
        add "$k-${v}dB" noise "noise $k $v"
    done

    for item in 50:-24: 60:-14: 50:-8:harmonics 60:-4:harmonics; do
        IFS=: read -r f v t <<<"$item"
        v=$(level "hum$item" "$v" -40 -2 1)
        add "hum$f${t:+h}-${v#-}dB" hum "hum $f $v $t"
    done

    for v in -40 -30 -20 -10 6 10 15 20; do
        v=$(level "gain$v" "$v" -40 20 1)
        add "gain$(signed "$v")dB" gain "fx vol ${v}dB"
    done

    for v in 0.1 -0.25 0.45; do
        v=$(level "dc$v" "$v" -0.6 0.6 2)
        add "dc$(signed "$v")" dc "fx dcshift $v"
    done
    v=$(level dclow -0.1 -0.3 -0.03 2)
    add "dc$v-at-20dB" dc "fx vol -20dB dcshift $v"

    for item in 2:30 5:50 11:70 0.5:90; do
        IFS=: read -r f d <<<"$item"
        f=$(level "trem$item" "$f" 0.2 15 1)
        d=$(level "trem$item:d" "$d" 10 95 0)
        add "tremolo-${f}Hz-$d%" tremolo "fx tremolo $f $d"
    done

    # Dropouts: mutes (gain 0) and dips, placed at fractions of the
    # recording drawn from the seed.
    dropouts() {   # KEY COUNT LENGTH GAIN
        local i out=""
        for i in $(seq 1 "$2"); do
            out+=" $(calc "0.06 + 0.9 * $(unit "drop:$1:$i")"):$3:$4"
        done
        echo "${out# }"
    }
    for item in mute:4:1 mute:4:3 mute:3:5; do
        IFS=: read -r k q v <<<"$item"
        v=$(level "$item" "$v" 0.5 6 1)
        add "mute-${v}ms-x$q" dips "dips $(dropouts "$item" "$q" "$(calc "$v / 1000")" 0)"
    done
    for item in dip:4:100:-12 dip:5:30:-24; do
        IFS=: read -r k q t v <<<"$item"
        t=$(level "$item" "$t" 10 300 0)
        v=$(level "$item:g" "$v" -30 -6 0)
        add "dip-${t}ms${v}dB-x$q" dips "dips $(dropouts "$item" "$q" "$(calc "$t / 1000")" "$(calc "exp(log(10) * $v / 20)")")"
    done
    add "mutes+dips" dips "dips $(dropouts mix1 2 0.002 0) $(dropouts mix2 2 0.06 0.125)"
    # Smooth dips (a raised cosine in dB), deep but far above the floor of
    # the recording: signal to read, not dropouts.
    smooth_dips() {   # KEY COUNT LENGTH DB
        local i out=""
        for i in $(seq 1 "$2"); do
            out+=" dip:$(calc "0.06 + 0.9 * $(unit "smooth:$1:$i")"):$3:$4"
        done
        echo "${out# }"
    }
    t=$(level smooth1 5 2 20 0)
    v=$(level smooth1:g -40 -46 -30 0)
    add "smoothdip-${t}ms${v}dB-x5" dips "warp $(smooth_dips smooth1 5 "$(calc "$t / 1000")" "$v")"
    # Tape hiss, a slightly fast deck, and dips that take the hiss down
    # with the tone, as dropouts on the tape itself do.
    v=$(level smooth2 -30 -36 -20 0)
    s=$(level smooth2:speed 3 1 5 1)
    add "hiss+dips${v}dB+speed$s%" dips "fx speed $(calc "1 + $s / 100");noise white 24;warp $(smooth_dips smooth2 4 0.01 "$v")"

    local rates=(32 40 48 56 64 80 96 112 128 160 192 224 256 320)
    for b in 320 192 128 96 64 48 32; do
        v=$(level "mp3$b" "$b" 32 320 0)
        v=$(for r in "${rates[@]}"; do echo "$(( (r - v) * (r - v) )) $r"; done | sort -n | head -1 | cut -d' ' -f2)
        add "mp3-${v}k" mp3 "mp3 $v"
    done
    for q in 6 5 4 3 2 1 0; do
        v=$(level "vorbis$q" "$q" 0 6 1)
        [ "$q" = 0 ] && v=$(level vorbis0 0 -1 1 1)
        add "vorbis-q$v" vorbis "vorbis $v"
    done
    for b in 96 64 48 32 24 16; do
        v=$(level "opus$b" "$b" 16 96 0)
        add "opus-${v}k" opus "opus $v"
    done

    for v in 22050 24000 32000 48000 96000; do
        add "rate-$v" rate "fx rate -v $v"
    done

    add "8bit-dither" 8bit "bits8 dither"
    add "8bit-plain" 8bit "bits8 plain"
    v=$(level 8bitlow -24 -36 -12 0)
    add "8bit-at${v}dB" 8bit "fx vol ${v}dB;bits8 dither"

    s=$(side stereo1)
    add "stereo-$s-silent" stereo "stereo silent $s"
    [ "$s" = left ] && s=right || s=left
    add "stereo-$s-silent" stereo "stereo silent $s"
    add "stereo-left-inverted" stereo "stereo inverted left"
    add "stereo-right-inverted" stereo "stereo inverted right"
    for v in 6 0; do
        s=$(side "noisy$v")
        v=$(level "noisy$v" "$v" -6 10 1)
        add "stereo-$s-noisy-${v}dB" stereo "stereo noisy $s $v"
    done
    for v in 4 7; do
        s=$(side "late$v")
        v=$(level "late$v" "$v" 1 12 0)
        add "stereo-$s-late-${v}smp" stereo "stereo late $s $v"
    done

    # Mixtures of two or three mild faults, in the order a copy meets them:
    # the deck, the cable, the sound card, the codec.
    local pool=(
        "fx speed SPEED"
        "warp sin:WOW:0.7:0"
        "warp sin:FLUT:7:1"
        "fx lowpass LP"
        "fx highpass HP"
        "fx tremolo 3 TREM"
        "hum 50 HUM"
        "fx vol GAINdB"
        "fx dcshift DC"
        "noise white WHITE"
        "noise pink PINK"
        "mp3 MP3"
        "vorbis VORBIS"
        "opus 128"
        "fx rate -v 48000"
    )
    local n i j steps choice used
    for n in $(seq 1 12); do
        used=" "
        steps=""
        for j in 1 2 3; do
            [ $j = 3 ] && [ "$(pick "mix$n:three" 2)" = 0 ] && break
            i=$(pick "mix$n:$j" ${#pool[@]})
            # Each fault once, and at most one codec (pool entries 11 to 13).
            while [[ $used == *" $i "* ]] ||
                { [ "$i" -ge 11 ] && [ "$i" -le 13 ] && [[ $used =~ \ 1[123]\  ]]; }; do
                i=$(((i + 1) % ${#pool[@]}))
            done
            used+="$i "
        done
        for i in $(echo "$used" | tr ' ' '\n' | sed '/^$/d' | sort -n); do
            choice=${pool[$i]}
            u=$(unit "mix$n:level:$i")
            choice=${choice/SPEED/$(calc "1 + (2 * $u - 1) * 0.04")}
            choice=${choice/WOW/$(calc "0.004 + 0.008 * $u")}
            choice=${choice/FLUT/$(calc "0.004 + 0.01 * $u")}
            choice=${choice/LP/$(calc "5000 + 4000 * $u")}
            choice=${choice/HP/$(calc "100 + 300 * $u")}
            choice=${choice/TREM/$(calc "10 + 20 * $u")}
            choice=${choice/HUM/$(calc "-30 + 8 * $u")}
            choice=${choice/GAIN/$(calc "-18 + 24 * $u")}
            choice=${choice/DC/$(calc "(2 * $u - 1) * 0.08")}
            choice=${choice/WHITE/$(calc "28 + 6 * $u")}
            choice=${choice/PINK/$(calc "26 + 6 * $u")}
            [[ $choice == "mp3 "* ]] && choice="mp3 $(awk -v u="$u" 'BEGIN { print (u < 0.5 ? 128 : 160) }')"
            choice=${choice/VORBIS/$(calc "4.5 + 1.5 * $u")}
            steps+="${steps:+;}$choice"
        done
        add "mix$n" mix "$steps"
    done
    # Clean recordings, where -R must write the very files of the classic
    # decoding: the two tapes as they are, and the tape made anew at other
    # rates and at 8 bits.
    add clean-sine clean fx sine
    add clean-square clean fx square
    add "clean-8bit" clean "tape $rate 8"
    for v in 22050 48000 96000; do
        add "clean-$v" clean "tape $v 16"
    done

    rm -f "$table.names"
    mv "$table.part" "$table"
}


# The set is made again when the settings or the recipe change: the code
# that makes the programs, the tapes, the conditions and the copies, not
# the code that scores them.
key="seed=$seed vary=$vary programs=$programs rate=$rate bits=$bits amplitude=$amplitude contents=$contents shapes=$shapes recipe=$( (declare -f make_truth make_tapes encode_tape make_table add signed step make_condition sx tone_rms rms_of calc cond_seed \
    ffdecode mix_scaled unit level pick side phase; cat "$here/degrade_warp.cpp") | md5sum | cut -c1-12)"
set_dir="$build/bench/degrade/s$seed-v$vary-p$programs-r$rate-b$bits-a$amplitude-$contents-$shapes"
export DG_SET="$set_dir" DG_SEED="$seed" DG_WARP="$warp" DG_ORVENDA="$build/orvenda" DG_ENCODE="$build/orvenda-encode" \
    DG_AMPLITUDE="$amplitude"
if [ ! -f "$set_dir/key" ] || [ "$(cat "$set_dir/key")" != "$key" ]; then
    rm -rf "$set_dir"
fi
mkdir -p "$set_dir/truth" "$set_dir/wav" "$set_dir/runs"
table="$set_dir/conditions.tsv"
make_truth
make_tapes
[ -f "$table" ] || make_table
echo "$key" > "$set_dir/key"

if [ "$list" = 1 ]; then
    awk -F '\t' '{ printf "%-28s %-9s %-7s %s\n", $1, $2, $3, $4 }' "$table"
    exit 0
fi

# The conditions chosen with --only.
selected=()
while IFS=$'\t' read -r name group _; do
    if [ -n "$only" ]; then
        hit=0
        IFS=, read -ra patterns <<<"$only"
        for p in "${patterns[@]}"; do
            # shellcheck disable=SC2053
            if [[ $group == $p || $name == $p ]]; then hit=1; fi
        done
        [ $hit = 1 ] || continue
    fi
    selected+=("$name")
done < "$table"
if [ ${#selected[@]} = 0 ]; then
    echo "degrade.sh: no condition matches '$only' (try --list)" >&2
    exit 2
fi

start=$(date +%s)
# The earlier figures are read before this run writes its own, which may
# be the same file.
if [ -n "$against" ]; then
    [ -f "$against" ] || { echo "degrade.sh: $against not found" >&2; exit 2; }
    earlier="$set_dir/against.tsv"
    cp "$against" "$earlier"
fi
export DG_TIMEOUT="$limit"
for name in "${selected[@]}"; do rm -f "$set_dir/runs/$name/result.tsv"; done
printf '%s\n' "${selected[@]}" | xargs -P "$jobs" -I{} bash "$script" --one {}

total=$(wc -l < "$set_dir/truth/names")
report="$build/bench/degrade-report.txt"
tsv="$build/bench/degrade-results.tsv"
{
    echo "Degraded recordings: $total programs ($contents contents) on a $bits-bit tape at $rate Hz," \
        "amplitude $amplitude, seed $seed, vary $vary, shapes $shapes"
    echo "(exact: programs recovered byte for byte; wrong: wrong programs accepted as good)"
    echo
    for name in "${selected[@]}"; do
        r="$set_dir/runs/$name/result.tsv"
        if [ -f "$r" ]; then cat "$r"; else
            awk -F '\t' -v n="$name" -v OFS='\t' '$1 == n { print $1, $2, $3, 0, 0, 0, 0, "missing", "missing", 0, 0, "-" }' \
                "$table"
        fi
    done > "$tsv"
    awk -F '\t' -v total="$total" -v why="$why" -v runs="$set_dir/runs" '
        FNR == NR { steps[$1] = $4; next }
        function pct(a, b) { return b ? sprintf("%5.1f%%", 100 * a / b) : "   -  " }
        BEGIN {
            printf "%-28s %-9s %-6s %9s %9s %6s %6s\n", "condition", "group", "shape", "classic", "robust", "wrongC", "wrongR"
        }
        {
            note = ""
            if ($8 == "missing") note = "  (not made; see the error above)"
            else {
                if ($8 != 0) note = note "  classic exit " ($8 == 124 ? "timeout" : $8)
                if ($9 != 0) note = note "  robust exit " ($9 == 124 ? "timeout" : $9)
                if ($8 != 0 || $9 != 0) crashes++
            }
            if ($12 == "same" || $12 == "differ") {
                clean++
                if ($12 == "same") cleanSame++; else note = note "  -R wrote other files than classic"
            }
            printf "%-28s %-9s %-6s %5d/%-3d %5d/%-3d %6d %6d%s\n", $1, $2, $3, $4, total, $5, total, $6, $7, note
            if (!($2 in seen)) { seen[$2] = 1; order[++groups] = $2 }
            n[$2]++; c[$2] += $4; r[$2] += $5; wc[$2] += $6; wr[$2] += $7
            C += $4; R += $5; WC += $6; WR += $7; N++; TC += $10; TR += $11
            if ($6 > 0) badC++
            if ($7 > 0) badR++
            if (why && ($4 < total || $5 < total || $6 || $7)) {
                printf "      steps: %s\n", steps[$1]
                file = runs "/" $1 "/reasons"
                while ((getline line < file) > 0) printf "      %s\n", line
                close(file)
            }
        }
        END {
            printf "\n%-12s %5s  %-17s %-17s %s\n", "group", "conds", "classic", "robust", "wrong accepted C/R"
            for (i = 1; i <= groups; i++) {
                g = order[i]
                printf "%-12s %5d  %5d/%-5d %s  %5d/%-5d %s  %d/%d\n", g, n[g], c[g], n[g] * total, pct(c[g], n[g] * total),
                    r[g], n[g] * total, pct(r[g], n[g] * total), wc[g], wr[g]
            }
            printf "\nTOTAL %d conditions, %d programs: classic %d (%s), robust %d (%s)\n", N, N * total,
                C, pct(C, N * total), R, pct(R, N * total)
            printf "wrong programs accepted: classic %d (in %d conditions), robust %d (in %d conditions)\n",
                WC, badC, WR, badR
            if (crashes) printf "runs that did not end with exit code 0: in %d conditions\n", crashes
            if (clean) printf "clean recordings: -R wrote the same files as classic in %d of %d\n", cleanSame, clean
            printf "decoding time, all conditions: classic %.1f s, robust %.1f s\n", TC / 1000, TR / 1000
        }' "$table" "$tsv"
    echo "time: $(( $(date +%s) - start )) s with $jobs jobs; set in $set_dir"
    if [ -n "$against" ]; then
        echo
        echo "changes against $against (exact classic, exact robust, wrong classic, wrong robust):"
        awk -F '\t' '
            FNR == NR { old[$1] = $4 " " $5 " " $6 " " $7; next }
            ($1 in old) && old[$1] != ($4 " " $5 " " $6 " " $7) {
                split(old[$1], o, " ")
                printf "  %-28s %3d -> %-3d %3d -> %-3d %3d -> %-3d %3d -> %d\n", $1, o[1], $4, o[2], $5, o[3], $6, o[4], $7
                d += $5 - o[2]; changed++
            }
            END { printf "  %d conditions changed; robust exact %+d\n", changed, d }' "$earlier" "$tsv"
    fi
} | tee "$report"
