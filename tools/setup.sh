#!/usr/bin/env bash
# Installs the build tools and libraries when any of them is missing. Each
# one is known by its Debian package, not by a command of the same name: a
# machine may have some other program called `convert` or `flac` on its path.
set -euo pipefail
packages=(
    cmake g++ make tmux pkg-config
    libgtest-dev googletest libbenchmark-dev
    # clang with libFuzzer and the sanitizer runtimes, for the fuzz targets.
    clang libclang-rt-14-dev
    # Sound formats beyond 8/16-bit PCM WAV, read and written through libsndfile.
    libsndfile1-dev
    # The converters that make test recordings and degraded copies of them.
    sox libsox-fmt-all ffmpeg flac lame vorbis-tools opus-tools
    # Reports: JSON, SHA-256, and a headless browser that renders the page.
    nlohmann-json3-dev nettle-dev chromium imagemagick
)
installed() {
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}
missing=()
for package in "${packages[@]}"; do
    installed "$package" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
