#!/usr/bin/env bash
# The cost of input that claims more than it holds, or that is long for
# what it holds:
# - TAP images of long pulses (00 FF FF FF, some 17 s of tape each) beside
#   images of as many short ones (28 units, a 0 bit): the time of a run in
#   automatic mode (best of three) and the microseconds a pulse beyond the
#   run of an image of one pulse, which should be of one order for both;
#   the same with -R (the whole time of a run, per pulse);
# - a FLAC file cut to half whose STREAMINFO claims 2^36 - 1 samples, and an
#   MP3 file whose Info frame claims FFFFFFFFh frames, beside their whole
#   copies: the time of a run (best of three, cut off after LIMIT seconds,
#   default 60) and the line that says where the stream ends.
# PULSES sets the number of pulses of an image (default 20000), and
# ROBUST_PULSES that of the images timed with -R (default 1000). With
# BEFORE=path/to/another/orvenda the same is timed for that binary too.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
pulses=${PULSES:-20000}
robustPulses=${ROBUST_PULSES:-1000}
limit=${LIMIT:-60}
[ -x "$build/orvenda" ] || { echo "damaged_input.sh: $build/orvenda is missing; build first" >&2; exit 1; }
binaries=("$build/orvenda")
[ -n "${BEFORE:-}" ] && binaries+=("$BEFORE")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

python3 - "$pulses" "$robustPulses" <<'EOF'
import struct, sys
count = int(sys.argv[1])
robustCount = int(sys.argv[2])
def image(name, data):
    header = b"C64-TAPE-RAW" + bytes([1, 0, 0, 0]) + struct.pack("<I", len(data))
    open(name, "wb").write(header + data)
image("long.tap", b"\x00\xff\xff\xff" * count)
image("short.tap", bytes([28]) * count)
image("one.tap", bytes([28]))
image("long-r.tap", b"\x00\xff\xff\xff" * robustCount)
image("short-r.tap", bytes([28]) * robustCount)
# programs of random bytes for the recording
import random
r = random.Random(1)
for name, size in (("GAME", 3000), ("NEXT", 2000)):
    open(name + ".PRG", "wb").write(bytes([1, 8]) + bytes(r.randrange(256) for _ in range(size)))
EOF
"$build/orvenda-encode" --bits 16 --stereo tape.wav GAME.PRG NEXT.PRG >/dev/null
flac --silent -o tape.flac tape.wav
lame --quiet -b 320 tape.wav tape.mp3
python3 - <<'EOF'
flac = bytearray(open("tape.flac", "rb").read())
flac[8 + 13] |= 0x0F                      # the 36-bit sample count: all ones
flac[8 + 14:8 + 18] = b"\xff" * 4
open("huge.flac", "wb").write(flac[: len(flac) // 2])
mp3 = bytearray(open("tape.mp3", "rb").read())
at = mp3.find(b"Info")
mp3[at + 8:at + 12] = b"\xff" * 4         # the frame count behind the tag and its flags
open("huge.mp3", "wb").write(mp3)
EOF

# best BINARY FILE: the best of three run times in seconds (or ">LIMIT").
best() {
    local least="" t start
    for _ in 1 2 3; do
        rm -rf run && mkdir run
        start=$(date +%s.%N)
        # Only the cut-off counts: images with no program end with a
        # nonzero code of their own.
        local code=0
        (cd run && timeout "$limit" "$1" -A ${ROBUST:-} "../$2" >out.txt 2>&1) || code=$?
        if [ "$code" = 124 ]; then
            echo ">$limit"
            return
        fi
        t=$(echo "$(date +%s.%N) - $start" | bc)
        if [ -z "$least" ] || [ "$(echo "$t < $least" | bc)" = 1 ]; then least=$t; fi
    done
    printf '%.3f' "$least"
}

for binary in "${binaries[@]}"; do
    echo "== $binary"
    base=$(best "$binary" one.tap)
    for kind in long short; do
        t=$(best "$binary" "$kind.tap")
        if [[ $t == ">"* ]]; then
            printf '%-6s pulses: %d in %s s\n' "$kind" "$pulses" "$t"
        else
            printf '%-6s pulses: %d in %s s, %.2f us a pulse\n' "$kind" "$pulses" "$t" \
                "$(echo "($t - $base) * 1000000 / $pulses" | bc -l)"
        fi
    done
    # With -R, on images of fewer pulses.
    for kind in long short; do
        t=$(ROBUST=-R best "$binary" "$kind-r.tap")
        if [[ $t == ">"* ]]; then
            printf '%-6s pulses, -R: %d in %s s\n' "$kind" "$robustPulses" "$t"
        else
            printf '%-6s pulses, -R: %d in %s s, %.2f us a pulse\n' "$kind" "$robustPulses" "$t" \
                "$(echo "$t * 1000000 / $robustPulses" | bc -l)"
        fi
    done
    for file in tape.flac huge.flac tape.mp3 huge.mp3; do
        t=$(best "$binary" "$file")
        where=$(grep -m1 'cut short: sample' run/out.txt || true)
        printf '%-10s %8s s  %s\n' "$file" "$t" "${where:-(no damage line)}"
    done
done
