#!/usr/bin/env bash
# Installs the build tools and libraries when any of them is missing.
set -euo pipefail
missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
command -v make >/dev/null || missing+=(make)
command -v tmux >/dev/null || missing+=(tmux)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev googletest)
[ -f /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
# clang with libFuzzer and the sanitizer runtimes, for the fuzz targets.
command -v clang++ >/dev/null || missing+=(clang)
command -v clang++ >/dev/null && [ -f "$(clang++ -print-runtime-dir)/libclang_rt.fuzzer-x86_64.a" ] ||
    missing+=(libclang-rt-14-dev)
# Sound formats beyond 8/16-bit PCM WAV, read and written through libsndfile.
[ -f /usr/include/sndfile.h ] || missing+=(libsndfile1-dev)
command -v pkg-config >/dev/null || missing+=(pkg-config)
# The converters that make test recordings and degraded copies of them.
command -v sox >/dev/null || missing+=(sox libsox-fmt-all)
command -v ffmpeg >/dev/null || missing+=(ffmpeg)
command -v flac >/dev/null || missing+=(flac)
command -v lame >/dev/null || missing+=(lame)
command -v oggenc >/dev/null || missing+=(vorbis-tools)
command -v opusenc >/dev/null || missing+=(opus-tools)
# Reports: JSON, SHA-256, and a headless browser that renders the page.
[ -f /usr/include/nlohmann/json.hpp ] || missing+=(nlohmann-json3-dev)
[ -f /usr/include/nettle/sha2.h ] || missing+=(nettle-dev)
command -v chromium >/dev/null || missing+=(chromium)
command -v convert >/dev/null || missing+=(imagemagick)
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
