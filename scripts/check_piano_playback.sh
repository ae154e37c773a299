#!/usr/bin/env bash
# The built program plays the sampled piano that set-up made: opened on a small piano score
# under a virtual X server, played with Space, its sound captured by SDL's disk driver and
# checked with numpy (products/tavrin/tests/end_to_end/piano_bank_playback.py).
#
# Usage: scripts/check_piano_playback.sh TAVRIN [WORK]
# For ./run.sh's program: ./run.sh --version && scripts/check_piano_playback.sh build/release/products/tavrin/tavrin
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if (($# < 1)); then
  echo "usage: $0 TAVRIN [WORK]" >&2
  exit 2
fi
tavrin=$(realpath "$1")
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/piano-playback.XXXXXX")}
exec "$root/scripts/with_xvfb.sh" 1600x1000x24 \
  /usr/bin/python3 "$root/products/tavrin/tests/end_to_end/piano_bank_playback.py" "$tavrin" "$work"
