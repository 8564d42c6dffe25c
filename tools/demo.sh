#!/usr/bin/env bash
# Makes a demo recording of a few programs (one of them nameless), the first
# in the C64's own (ROM) tape format as a fast loader would stand in front of
# the fast-save ones, and decodes it in automatic mode, inside BUILD/demo so
# that nothing lands in the sources.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
demo="$build/demo"
rm -rf "$demo"
mkdir -p "$demo"
cd "$demo"
# A loader in the ROM format (short leaders keep the recording small), then
# three fast-save programs: a BASIC-like listing, a block of code, a nameless one.
printf '\x01\x08A LOADER IN THE ROM FORMAT' > loader.prg
printf '\x01\x08HELLO FROM THE DEMO TAPE' > hello.prg
{ printf '\x00\x10'; printf '%2048s' '' | tr ' ' '\352'; } > code.prg
printf '\x00\xc0SOME DATA WITHOUT A NAME' > data.prg
"$build/orvenda-encode" --amplitude 80 --rom-leader 4000 --rom-data-leader 1500 DEMO.WAV \
    --rom loader.prg --fast hello.prg code.prg --nameless data.prg
rm -f loader.prg hello.prg code.prg data.prg
"$build/orvenda" -A -L:DEMO.LOG DEMO.WAV </dev/null
echo
echo "Files written in $demo:"
ls -l "$demo"
