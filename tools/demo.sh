#!/usr/bin/env bash
# Makes a demo recording of a few programs (one of them nameless) and decodes
# it in automatic mode, inside BUILD/demo so that nothing lands in the sources.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
demo="$build/demo"
rm -rf "$demo"
mkdir -p "$demo"
cd "$demo"
# Three small programs: a BASIC-like listing, a block of code, a nameless one.
printf '\x01\x08HELLO FROM THE DEMO TAPE' > hello.prg
{ printf '\x00\x10'; printf '%2048s' '' | tr ' ' '\352'; } > code.prg
printf '\x00\xc0SOME DATA WITHOUT A NAME' > data.prg
"$build/orvenda-encode" --amplitude 80 DEMO.WAV hello.prg code.prg --nameless data.prg
rm -f hello.prg code.prg data.prg
"$build/orvenda" -A -L:DEMO.LOG DEMO.WAV </dev/null
echo
echo "Files written in $demo:"
ls -l "$demo"
