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
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
