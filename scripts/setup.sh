#!/usr/bin/env bash
# Installs every Debian and npm package that building, running and testing Tavrin needs.
# Safe to run again: it only installs what is missing, and is quick when all is there.
set -euo pipefail

PACKAGES=(
  # toolchain (LLVM's linker links the test programs several times quicker than GNU ld)
  g++ cmake ninja-build pkg-config ccache lld
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  zlib1g-dev libzip-dev libtbb-dev libfmt-dev nlohmann-json3-dev libssl-dev
  # audio files: sample banks decoded, WAV written
  libsndfile1-dev
  # the accessibility bridge (sd-bus), and what its check runs: a session bus, the AT-SPI
  # bus and registry, and pyatspi as a screen reader would use it
  libsystemd-dev dbus-daemon at-spi2-core python3-pyatspi
  # Unicode case mapping of the kit's texts
  libicu-dev
  # page intake: PDF pages, PNG, JPEG and BMP photos
  libpoppler-cpp-dev libpng-dev libjpeg62-turbo-dev libstb-dev
  # window, input and drawing: SDL2, OpenGL 3.3 (Mesa), Dear ImGui 1.86, stb, FreeType
  libsdl2-dev libgl-dev libgl1-mesa-dri libimgui-dev libfreetype-dev
  # fonts embedded into the program
  fonts-inter-variable fonts-noto-cjk fonts-dejavu-core
  # independent checkers used by end-to-end tests; stand-in recognition models for tests;
  # Xvfb, ImageMagick, xdotool, xwininfo and xprop, and libX11 for window tests
  libxml2-utils python3-mido python3-numpy python3-scipy python3-onnx sox
  xvfb xauth imagemagick xdotool x11-utils libx11-dev
  # a small window manager for the window-chrome check (move, maximise and resize)
  openbox
  # the native file chooser the program starts (and its tests drive under Xvfb)
  zenity
  # locked PDFs made at test time
  qpdf
  # fuzz targets under fuzz/ (libFuzzer; clang 16 reads the C++23 library headers), and the
  # photos among the page intake seeds and hostile inputs (Pillow)
  clang-16 libclang-rt-16-dev python3-pil
)

missing=()
# npm brings the ONNX Runtime library below; a machine's own Node.js may already carry it.
command -v npm >/dev/null || PACKAGES+=(npm)
# One query for all packages (quick when everything is there).
declare -A installed_ok=()
while read -r pkg status; do
  [[ "$status" == "install ok installed" ]] && installed_ok[$pkg]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
for pkg in "${PACKAGES[@]}"; do
  [[ -n "${installed_ok[$pkg]:-}" ]] || missing+=("$pkg")
done

# The piano bank is made from Debian's MuseScore General sound font (its lossless form, whose
# piano has velocity layers), rendered by fluidsynth and encoded by sox
# (scripts/make_piano_bank.py). Without them the piano plays its modelled voices, so a
# failure to install them does not stop the set-up.
BANK_PACKAGES=(fluidsynth musescore-general-soundfont-lossless)
bank_missing=()
while read -r pkg status; do
  [[ "$status" == "install ok installed" ]] && installed_ok[$pkg]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${BANK_PACKAGES[@]}" 2>/dev/null || true)
for pkg in "${BANK_PACKAGES[@]}"; do
  [[ -n "${installed_ok[$pkg]:-}" ]] || bank_missing+=("$pkg")
done

SUDO=""
[[ $(id -u) -eq 0 ]] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
if ((${#missing[@]} + ${#bank_missing[@]})); then
  $SUDO apt-get update -qq
fi
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if ((${#bank_missing[@]})); then
  echo "setup: installing ${bank_missing[*]}"
  $SUDO apt-get install -y -qq --no-install-recommends "${bank_missing[@]}" ||
    echo "setup: ${bank_missing[*]} could not be installed; the piano plays its modelled voices"
fi

# ONNX Runtime: the shared library shipped in the npm package, placed in the development
# runtime folder that the program searches. The package's install script downloads extra
# files, so it is not run.
ORT_VERSION=1.30.0
ort_package=third-party/npm/node_modules/onnxruntime-node
ort_target=third-party/onnxruntime/linux-x64/libonnxruntime.so.1
cd "$(dirname "$0")/.."
installed=$(node -p "require('./$ort_package/package.json').version" 2>/dev/null || true)
if [[ "$installed" != "$ORT_VERSION" ]]; then
  echo "setup: installing onnxruntime-node@$ORT_VERSION"
  mkdir -p third-party/npm
  npm install --prefix third-party/npm --ignore-scripts --no-audit --no-fund --no-save \
    --loglevel=error "onnxruntime-node@$ORT_VERSION"
fi
ort_source="$ort_package/bin/napi-v6/linux/x64/libonnxruntime.so.1"
if ! cmp -s "$ort_source" "$ort_target"; then
  mkdir -p "$(dirname "$ort_target")"
  cp "$ort_source" "$ort_target.tmp"
  mv "$ort_target.tmp" "$ort_target"
fi

# Bravura, the SMuFL music font of the staves, from the npm package @vexflow-fonts/bravura;
# embedded into the program at build time. Its own prefix, since an npm install without a
# package file removes packages it was not asked for.
BRAVURA_VERSION=1.0.2
bravura_package=third-party/bravura/node_modules/@vexflow-fonts/bravura
installed=$(node -p "require('./$bravura_package/package.json').version" 2>/dev/null || true)
if [[ "$installed" != "$BRAVURA_VERSION" || ! -f "$bravura_package/bravura.otf" ]]; then
  echo "setup: installing @vexflow-fonts/bravura@$BRAVURA_VERSION"
  mkdir -p third-party/bravura
  npm install --prefix third-party/bravura --ignore-scripts --no-audit --no-fund --no-save \
    --loglevel=error "@vexflow-fonts/bravura@$BRAVURA_VERSION"
fi

# The piano sample bank of the development checkout (target/model-assets/quillon, git-ignored),
# made once from the MuseScore General font; quick when it is already there.
/usr/bin/python3 scripts/make_piano_bank.py ||
  echo "setup: the piano bank could not be made; the piano plays its modelled voices"
