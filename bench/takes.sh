#!/usr/bin/env bash
# Several takes of one tape merged (--take=FILE) against the takes read
# alone. One tape of six programs (random bytes, 1 to 4 KB) is made with
# orvenda-encode; each condition makes two or three takes of it (K), each
# degraded on its own: mutes at other places (short ones, and long ones that
# hit headers and syncs), noise from other stretches of one noise file (7
# and 6 dB SNR), other speeds and rates, 100 % tremolo at other phases,
# low-rate MP3 (48 and 64 kbit/s), Ogg Vorbis at its lowest quality and Opus
# (48 and 64 kbit/s) with a little silence in front so their frames fall
# elsewhere, deep dips (alone and under noise), and a clean take among
# damaged ones. Every take is decoded alone
# with -R, then the first with the others as takes. A program counts when
# its file is byte for byte the one on the tape; "wrong" counts files that
# differ while the log reports them loaded or repaired.
#
#   bash bench/takes.sh [BUILD [CONDITION...]]
#
# The merged run's log of each condition is kept as CONDITION.log in
# BUILD/bench/takes/ (TAKES_DIR: elsewhere). VARIANT=N (1 to 9) degrades
# the takes at other places, phases and stretches of noise; TAKES=2 merges
# only the first two takes of each condition.
# The table: per condition the programs of the best single take, of the
# union of what the takes give alone, and of the merged run, and the wrong
# ones accepted (single takes together, merged); a condition whose merged
# run gives fewer programs than the union is marked.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
dir="${TAKES_DIR:-$build/bench/takes}"   # TAKES_DIR: another folder for the takes
for tool in "$build/orvenda" "$build/orvenda-encode"; do
    [ -x "$tool" ] || { echo "takes.sh: $tool is missing; build first" >&2; exit 1; }
done
for tool in sox lame opusenc ffmpeg python3; do
    command -v "$tool" >/dev/null || { echo "takes.sh: $tool is missing" >&2; exit 1; }
done
rm -rf "$dir"
mkdir -p "$dir/tape"
cd "$dir/tape"
for i in 1 2 3 4 5 6; do
    awk -v size=$((700 + i * 500)) -v seed=$((i * 104729)) 'BEGIN {
        s = seed; printf "%c%c", 1, 8
        for (n = 0; n < size; n++) { s = (s * 1103515245 + 12345) % 2147483648; printf "%c", int(s / 8388608) % 256 }
    }' > "PROG$i.prg"
done
LC_ALL=C "$build/orvenda-encode" --bits 16 --amplitude 90 --gap 800 --tail 300 clean.wav PROG{1..6}.prg >/dev/null
seconds=$(soxi -D clean.wav)
sox -R -n -r 44100 -c 1 -b 16 noise.wav synth "$(echo "$seconds * 4" | bc)" whitenoise

# mute FILE OUT SEED [COUNT [SHORTEST LONGEST]]: COUNT mutes (3) of 40 to
# 200 ms (or SHORTEST to LONGEST seconds) at places drawn from SEED.
mute() {
    python3 - "$1" "$2" "$3" "${4:-3}" "${5:-0.04}" "${6:-0.2}" <<'EOF'
import random, sys, wave
src, out, seed, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
shortest, longest = float(sys.argv[5]), float(sys.argv[6])
w = wave.open(src); p = w.getparams(); data = bytearray(w.readframes(w.getnframes())); w.close()
n = len(data) // 2
rnd = random.Random(seed)
for _ in range(count):
    length = int(p.framerate * rnd.uniform(shortest, longest))
    at = rnd.randrange(0, n - length)
    data[2 * at:2 * (at + length)] = bytes(2 * length)
o = wave.open(out, 'wb'); o.setparams(p); o.writeframes(bytes(data)); o.close()
EOF
}
# dip FILE OUT SEED: five dips to 3 % of the level, 30 to 120 ms.
dip() {
    python3 - "$1" "$2" "$3" <<'EOF'
import array, random, sys, wave
src, out, seed = sys.argv[1], sys.argv[2], int(sys.argv[3])
w = wave.open(src); p = w.getparams(); data = array.array('h', w.readframes(w.getnframes())); w.close()
rnd = random.Random(seed)
for _ in range(5):
    length = int(p.framerate * rnd.uniform(0.03, 0.12))
    at = rnd.randrange(0, len(data) - length)
    for k in range(at, at + length):
        data[k] = int(data[k] * 0.03)
o = wave.open(out, 'wb'); o.setparams(p); o.writeframes(data.tobytes()); o.close()
EOF
}
noisy() {   # FILE OUT OFFSET_SECONDS SNR_DB
    sox -R noise.wav "slice$3.wav" trim "$3" "$seconds"
    # The tone's RMS is about 0.49 of full scale; the noise's 0.577.
    local gain
    gain=$(python3 -c "print(0.49 / 0.577 * 10 ** (-$4 / 20))")
    sox -R -m -v 1 "$1" -v "$gain" "slice$3.wav" "$2"
}
tremolo() { # FILE OUT PHASE_SECONDS
    sox -R "$1" "$2" pad "$3" tremolo 2 100 trim "$3"
}
speed() {   # FILE OUT FACTOR RATE
    sox -R "$1" -r "$4" "$2" speed "$3" rate "$4"
}
mp3() {     # FILE OUT SILENCE (hundredths of a second) [KBPS]
    sox -R "$1" padded.wav pad "$(printf '0.%02d' "$3")"
    lame --quiet -b "${4:-48}" -m m --resample 44.1 padded.wav low.mp3
    lame --quiet --decode low.mp3 "$2"
}
vorbis() {  # FILE OUT SILENCE (hundredths of a second): Ogg Vorbis at its lowest quality
    sox -R "$1" padded.wav pad "$(printf '0.%02d' "$3")"
    sox -R padded.wav -C -1 low.ogg
    sox -R low.ogg -b 16 "$2"
}
opus() {    # FILE OUT SILENCE (thousandths of a second) KBPS: its 20 ms frames fall elsewhere
    sox -R "$1" padded.wav pad "$(printf '0.%03d' "$3")"
    opusenc --quiet --bitrate "$4" padded.wav low.opus
    ffmpeg -loglevel error -y -i low.opus -ar 44100 -ac 1 "$2"
}

conditions=(mutes mutes-long noise noise6 noise6-2 speeds mixed tremolo tremolo-2 mp3 mp3-2 mp3-3 vorbis opus
            opus-2 dips dips-noise clean-among clean-among-2)
[ $# -gt 1 ] && conditions=("${@:2}")
# VARIANT (0 to 9, default 0) draws other places, phases and stretches;
# TAKES=2 merges the first two takes only.
v=${VARIANT:-0}
make_takes() {   # CONDITION: writes T1.wav ... and sets n, the number of takes
    n=3
    case "$1" in
    mutes) for t in 1 2 3; do mute clean.wav "T$t.wav" "$((t + v))"; done ;;
    # Fewer, longer mutes: headers and syncs are hit too.
    mutes-long) for t in 1 2 3; do mute clean.wav "T$t.wav" "$((t + 40 + v))" 4 0.3 0.8; done ;;
    noise) for t in 1 2 3; do noisy clean.wav "T$t.wav" "$((t * 7 + v))" 7; done ;;
    noise6) for t in 1 2 3; do noisy clean.wav "T$t.wav" "$((t * 5 + 2 + v))" 6; done ;;
    noise6-2) n=2; for t in 1 2; do noisy clean.wav "T$t.wav" "$((t * 9 + 1 + v))" 6; done ;;
    speeds)
        mute clean.wav m1.wav $((11 + v)); cp m1.wav T1.wav
        mute clean.wav m2.wav $((12 + v)); speed m2.wav T2.wav 1.06 48000
        mute clean.wav m3.wav $((13 + v)); speed m3.wav T3.wav 0.93 22050 ;;
    # Two decks: one fast at 48 kHz with noise, one slow at 22.05 kHz with mutes.
    mixed) n=2
        noisy clean.wav m1.wav $((3 + v)) 9; speed m1.wav T1.wav 1.04 48000
        mute clean.wav m2.wav $((14 + v)); speed m2.wav T2.wav 0.95 22050 ;;
    tremolo) for t in 1 2 3; do tremolo clean.wav "T$t.wav" "0.$((t * 16 + v))"; done ;;
    tremolo-2) n=2; for t in 1 2; do tremolo clean.wav "T$t.wav" "0.$((t * 23 + v))"; done ;;
    mp3) for t in 1 2 3; do mp3 clean.wav "T$t.wav" "$((t * 3 + v))"; done ;;
    mp3-2) n=2; for t in 1 2; do mp3 clean.wav "T$t.wav" "$((t * 4 + v))" 64; done ;;
    mp3-3) for t in 1 2 3; do mp3 clean.wav "T$t.wav" "$((t * 4 + v))" 64; done ;;
    vorbis) n=2; for t in 1 2; do vorbis clean.wav "T$t.wav" "$((t * 5 + v))"; done ;;
    opus) for t in 1 2 3; do opus clean.wav "T$t.wav" "$((t * 7 + v))" 64; done ;;
    opus-2) n=2; for t in 1 2; do opus clean.wav "T$t.wav" "$((t * 9 + v))" 48; done ;;
    dips) for t in 1 2 3; do dip clean.wav "T$t.wav" "$((t + 20 + v))"; done ;;
    dips-noise) n=2; for t in 1 2; do dip clean.wav "m$t.wav" "$((t + 24 + v))"; noisy "m$t.wav" "T$t.wav" "$((t * 3 + v))" 12; done ;;
    clean-among) mute clean.wav T1.wav $((31 + v)); cp clean.wav T2.wav; noisy clean.wav T3.wav $((5 + v)) 6 ;;
    clean-among-2) n=2; tremolo clean.wav T1.wav "0.$((37 + v))"; cp clean.wav T2.wav ;;
    esac
    if [ -n "${TAKES:-}" ] && [ "$TAKES" -lt "$n" ]; then n=$TAKES; fi
    return 0
}

# run NAME ARGS...: decodes in a fresh folder; prints "exact wrong" and
# leaves the exact programs' names in NAME.exact.
run() {
    local name=$1; shift
    rm -rf "$dir/run" && mkdir -p "$dir/run" && cd "$dir/run"
    "$build/orvenda" -A -L:LOG.TXT "$@" >/dev/null 2>&1 || true
    # Each program's part of the log runs to the next line of dashes; a
    # wrong file counts when its part reports it loaded or repaired.
    python3 - "$dir/tape" "$dir/$name.exact" <<'EOF'
import os, sys
tape, exact_list = sys.argv[1], sys.argv[2]
log = open('LOG.TXT', 'rb').read().decode('latin-1') if os.path.exists('LOG.TXT') else ''
blocks = log.split('-----------')
exact = wrong = 0
with open(exact_list, 'w') as names:
    for i in range(1, 7):
        name = 'PROG%d' % i
        if not os.path.exists(name + '.PRG'):
            continue
        if open(name + '.PRG', 'rb').read() == open('%s/%s.prg' % (tape, name), 'rb').read():
            exact += 1
            names.write(name + '\n')
            continue
        if any('Program name: ' + name in b and (' - Loading ready' in b or 'recovery was successful' in b)
               for b in blocks):
            wrong += 1
print(exact, wrong)
EOF
    cd "$dir/tape"
}

printf '%-14s %2s %6s %6s %7s %12s %12s\n' condition K best union merged wrong-alone wrong-merged
totals=(0 0 0 0 0)
programs=0 short=0
for c in "${conditions[@]}"; do
    cd "$dir/tape"
    make_takes "$c"
    best=0 wrongAlone=0
    : > "$dir/union"
    for t in $(seq 1 "$n"); do
        read -r exact wrong < <(run "single$t" -R "$dir/tape/T$t.wav")
        [ "$exact" -gt "$best" ] && best=$exact
        wrongAlone=$((wrongAlone + wrong))
        cat "$dir/single$t.exact" >> "$dir/union"
    done
    union=$(sort -u "$dir/union" | wc -l)
    others=()
    for t in $(seq 2 "$n"); do others+=(--take="$dir/tape/T$t.wav"); done
    read -r merged wrongMerged < <(run merged -R "$dir/tape/T1.wav" "${others[@]}")
    cp "$dir/run/LOG.TXT" "$dir/$c.log" 2>/dev/null || true
    note=""
    if [ "$merged" -lt "$union" ]; then note="  merged below the union"; short=$((short + 1)); fi
    printf '%-14s %2d %6d %6d %7d %12d %12d%s\n' "$c" "$n" "$best" "$union" "$merged" "$wrongAlone" "$wrongMerged" "$note"
    programs=$((programs + 6))
    totals=($((totals[0] + best)) $((totals[1] + union)) $((totals[2] + merged)) $((totals[3] + wrongAlone)) $((totals[4] + wrongMerged)))
done
printf '%-14s %2s %6d %6d %7d %12d %12d   (of %d programs; %d condition(s) merged below the union)\n' \
    total "" "${totals[@]}" "$programs" "$short"
