#!/usr/bin/env bash
# The program as a screen reader sees it, under a virtual X server with a session bus of its
# own: the accessibility bus and registry (at-spi2-core) start on demand behind it, and a
# pyatspi script finds the main window's controls by role and name, reads the status line and
# the band's summary, presses buttons and waits for their events
# (products/tavrin/tests/end_to_end/run_accessibility.py). The tree dumps stay in ARTIFACTS.
#
# Then the program twice without an accessibility bus: its window, no error output.
#
# Usage: scripts/check_accessibility.sh TAVRIN CLOSE_HELPER [ARTIFACTS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if (($# < 2)); then
  echo "usage: $0 TAVRIN CLOSE_HELPER [ARTIFACTS]" >&2
  exit 2
fi
tavrin=$(realpath "$1")
helper=$(realpath "$2")
artifacts=${3:-$root/build/accessibility_artifacts}
mkdir -p "$artifacts"
# The accessibility bus's socket and the services' run-time files go to a folder of this
# run's own.
XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-run.XXXXXX")
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
# The X server first, so that the bus and the services it starts know the display.
"$root/scripts/with_xvfb.sh" 1600x1000x24 \
  dbus-run-session -- /usr/bin/python3 "$root/products/tavrin/tests/end_to_end/run_accessibility.py" \
  "$tavrin" "$helper" "$(realpath "$artifacts")"
