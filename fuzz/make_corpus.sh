#!/usr/bin/env bash
# Makes the seed corpus of the fuzz targets in FUZZ_BUILD/seeds/<target>:
# small recordings made with orvenda-encode (a byte of run choices in front
# of each, see sound_file_fuzz.cpp), header blocks for names_fuzz and a few
# argument lists. Usage: make_corpus.sh FUZZ_BUILD [ENCODER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:?usage: make_corpus.sh FUZZ_BUILD [ENCODER]}" && cd "$1" && pwd)/seeds
encoder=${2:-$root/build/orvenda-encode}
case $encoder in /*) ;; *) encoder=$PWD/$encoder ;; esac
if [ ! -x "$encoder" ]; then
    cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$root/build" --target orvenda-encode -j "$(nproc)" >/dev/null
    encoder=$root/build/orvenda-encode
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/sound_file" "$out/names" "$out/arguments"
cd "$work"

# Programs: a short listing and a block of code (also played with noise,
# so that the decoder meets uncertain bits and the recovery runs).
printf '\x01\x08HELLO WORLD' > hello.prg
{ printf '\x00\x10'; for i in $(seq 0 39); do printf "\\x$(printf %02x $(( (i * 37 + 11) & 255 )))"; done; } > code.prg

# Short pilots and gaps keep every recording at a few KB.
small=(--rate 22050 --pilot 8 --header-length 21 --data-pilot 16 --trailer 2 --lead 5 --gap 10 --tail 5)

# seed NAME CHOICES RECORDING ENCODER-ARGUMENTS...: the choice byte (in
# octal), then the start of the recording.
seed() {
    local name=$1 choices=$2 recording=$3
    shift 3
    "$encoder" "${small[@]}" "$recording" "$@"
    { printf "\\$choices"; head -c 6000 "$recording"; } > "$out/sound_file/$name"
    rm -f "$recording"
}
#                                   choices: 1 WAV, 2 long names, 14 channel, 20 invert, 40 log, 300 threshold
seed wav8_mono                      001 t.wav hello.prg
seed wav16_stereo_right_log         051 t.wav --bits 16 --stereo hello.prg --right code.prg
seed wav16_mono_two_long_names      003 t.wav --bits 16 hello.prg code.prg
seed wav8_stereo_inverted_log       161 t.wav --stereo --invert --nameless code.prg
seed raw_nameless_twice             000 t.raw --nameless hello.prg --nameless hello.prg
seed raw_same_name_twice            002 t.raw hello.prg hello.prg
seed raw_noise_easy_recovery        040 t.raw --noise 20 --seed 1 code.prg
seed raw_noise_hard_recovery        240 t.raw --noise 20 --seed 2 code.prg
seed raw_square_loud                300 t.raw --shape square --amplitude 127 hello.prg
seed wav8_quiet_offset              001 t.wav --amplitude 20 --dc-offset 40 --min-step 1 code.prg

# sound_formats_fuzz: the same kind of recording converted into the formats
# that libsndfile reads (a byte of run choices in front, see
# sound_formats_fuzz.cpp), each at most a few KB.
mkdir -p "$out/sound_formats"
"$encoder" "${small[@]}" --bits 16 --stereo t.wav hello.prg --right code.prg
"$encoder" "${small[@]}" --bits 16 t.flac code.prg
formats() {
    local name=$1 choices=$2 file=$3
    shift 3
    "$@" >/dev/null 2>&1 && { printf "\\$choices"; head -c 12000 "$file"; } > "$out/sound_formats/$name"
    rm -f "$file"
}
#                              choices: 7 name (FLAC OGG MP3 WAV AIFF CAF W64 OPUS), 30 channel, 40 invert, 300 threshold
formats flac_mono          000 x.flac cp t.flac x.flac
formats ogg_left           011 x.ogg oggenc -Q -q 8 -o x.ogg t.wav
formats mp3_right          022 x.mp3 lame --quiet -b 320 t.wav x.mp3
formats wav24_inverted     043 x.wav sox t.wav -b 24 x.wav
formats aiff_float         104 x.aif sox t.wav -e floating-point x.aif
formats caf_threshold      305 x.caf ffmpeg -loglevel error -y -i t.wav x.caf
formats w64                006 x.w64 sox t.wav x.w64
formats opus               007 x.opus opusenc --quiet --bitrate 320 t.wav x.opus
rm -f t.wav t.flac

# tap_image_fuzz: a byte of run choices, then an image from its version
# byte on (see tap_image_fuzz.cpp), as the encoder writes images.
mkdir -p "$out/tap_image"
tap() {
    local name=$1 choices=$2
    shift 2
    "$encoder" "${small[@]}" t.tap "$@"
    { printf "\\$choices"; tail -c +13 t.tap | head -c 6000; } > "$out/tap_image/$name"
    rm -f t.tap
}
#                          choices: 1 C16 signature, 2 decode, 4 robust, 10 --tap
tap v1_pal_decode          002 hello.prg
tap v0_ntsc_decode_tap     012 --tap-version 0 --ntsc code.prg
tap v2_pal_robust          006 --tap-version 2 hello.prg code.prg
tap v1_c16_reader_only     001 --nameless code.prg

# names_fuzz: choices, files found, addresses, a spare byte, 16 name bytes,
# 10 more, then typed keys.
header() {
    local name=$1 choices=$2 found=$3 addresses=$4 title=$5 keys=${6:-}
    { printf "\\$choices\\$found$addresses\\000"; printf '%-16.16s' "$title"; printf '%10s' ''; printf "$keys"; } \
        > "$out/names/$name"
}
header auto_short        002 000 '\001\010\014\010' 'SUPERGAME12'
header auto_long         003 000 '\001\010\014\010' 'MY.GAME-*'
header auto_nameless_10  006 012 '\001\010\001\010' ''
header auto_no_name      002 001 '\001\010\014\010' 'NO NAME'
header ask_name          000 000 '\001\010\014\010' '' 'game.prg\r'
header ask_overwrite     004 000 '\001\010\014\010' 'HELLO' 'nother\rs'
header end_below_begin   002 000 '\000\020\000\010' 'BACKWARDS'
printf '\002\000\001\010\014\010\000\377\200\037~_ \001\002abc\177\300  ' > "$out/names/odd_bytes"

# arguments_fuzz: arguments separated by 0 bytes, the launch path first.
arguments() {
    local name=$1
    shift
    local argument first=1
    for argument in "$@"; do
        [ $first -eq 1 ] || printf '\000'
        printf '%s' "$argument"
        first=0
    done > "$out/arguments/$name"
}
arguments usual      /usr/bin/orvenda -95 -A mytape.wav
arguments all        orvenda -T1 -Cl -I -95 -L:logfile.txt -S:pacman.prg mytape.wav
arguments hex        ORVENDA -T\$3f -cR -a t.raw
arguments bad        orvenda -T64 -Cx -C a.wav b.wav
arguments help       orvenda --help x.wav
arguments info       orvenda -info
arguments paths      orvenda 'dir\sub\name.longext' a/b.c.d 'c:\x'
arguments many       o 1 2 3 4 5 6 7 8 9 10 11
# sample_paths_fuzz: choices and a start position (octal), then the samples of
# a recording long enough to cross a block of the reader.
mkdir -p "$out/sample_paths"
paths() {
    local name=$1 choices=$2 start=$3
    shift 3
    "$encoder" --rate 22050 --pilot 600 --lead 5 --tail 5 t.wav "$@"
    { printf "\\$choices\\$start"; head -c 20044 t.wav | tail -c +45; } > "$out/sample_paths/$name"
    rm -f t.wav
}
#                              choices: 1 16-bit, 2 stereo, 14 channel, 20 invert, 40 128-bit only, 300 threshold
paths mono8                    000 000 hello.prg
paths stereo16_both_odd_start  103 003 --bits 16 --stereo hello.prg
paths stereo8_left_narrow      346 000 --stereo code.prg
paths mono16_inverted          021 001 --bits 16 --invert --noise 20 --seed 3 code.prg
# bit_paths_fuzz: the reading, the bit lengths (0 bit 2 + low nibble, 1 bit
# that + 1 + high nibble), the crest levels of 0 and 1 bits and a seed (all
# octal), then the samples of a recording.
mkdir -p "$out/bit_paths"
bits() {
    local name=$1 reading=$2 lengths=$3 zeroPeak=$4 onePeak=$5 seed=$6
    shift 6
    "$encoder" --rate 22050 --pilot 300 --lead 5 --tail 5 t.wav "$@"
    { printf "\\$reading\\$lengths\\$zeroPeak\\$onePeak\\$seed"; head -c 20044 t.wav | tail -c +45; } \
        > "$out/bit_paths/$name"
    rm -f t.wav
}
#                                  reading lengths crests  seed      (lengths 023: 5 and 7 samples)
bits mono8                         000     023     310 330 001       hello.prg code.prg
bits stereo16_both_dodgy_band      103     043     310 330 002       --bits 16 --stereo hello.prg code.prg
bits mono8_noise_threshold3        200     023     310 330 003       --noise 25 --seed 4 code.prg
bits mono16_inverted_narrow        061     023     310 330 004       --bits 16 --invert code.prg
echo "Seed corpus in $out: $(ls "$out/sound_file" | wc -l) recordings," \
    "$(ls "$out/names" | wc -l) headers, $(ls "$out/arguments" | wc -l) argument lists," \
    "$(ls "$out/sample_paths" | wc -l) sample streams, $(ls "$out/bit_paths" | wc -l) bit streams," \
    "$(ls "$out/sound_formats" | wc -l) converted recordings, $(ls "$out/tap_image" | wc -l) tape images"
