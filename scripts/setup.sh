#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tavrin needs.
# Safe to run again: it only installs what is missing, and is quick when all is there.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build pkg-config ccache
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  zlib1g-dev libzip-dev libtbb-dev libfmt-dev nlohmann-json3-dev libssl-dev
  # window, input and drawing: SDL2, OpenGL 3.3 (Mesa), Dear ImGui 1.86, stb, FreeType
  libsdl2-dev libgl-dev libgl1-mesa-dri libimgui-dev libstb-dev libfreetype-dev
  # fonts embedded into the program
  fonts-inter-variable fonts-noto-cjk
  # independent checkers used by end-to-end tests; Xvfb, ImageMagick and xdotool for window tests
  libxml2-utils python3-mido xvfb xauth imagemagick xdotool
  # fuzz targets under fuzz/ (libFuzzer; clang 16 reads the C++23 library headers)
  clang-16 libclang-rt-16-dev
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
