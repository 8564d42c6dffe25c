#!/usr/bin/env bash
# The timing of pulses written by --tap, against the truth of a clean
# recording (bench/tap_accuracy.cpp); prints the figures, fails when the
# goal (99 % within one unit, none beyond 3) is missed.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
cmake --build "$build" --target tap_accuracy orvenda >/dev/null
"$build/bench/tap_accuracy" "$build"
