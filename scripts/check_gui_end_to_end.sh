#!/usr/bin/env bash
# The real program end to end under a virtual X server: opened, moved, played, paused, saved,
# exported, corrected and closed as a person would, its sound and files checked with
# independent tools (see products/tavrin/tests/end_to_end/run_end_to_end.py). Screenshots and
# dumps of the accessibility tree are kept in ARTIFACTS.
#
# Usage: scripts/check_gui_end_to_end.sh TAVRIN CLOSE_HELPER [ARTIFACTS]
# MUSICXML_SCHEMA names the MusicXML 3.1 schema (by default ../shared/musicxml-3.1 beside the
# repository); without it the written files are checked for everything but the schema.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if (($# < 2)); then
  echo "usage: $0 TAVRIN CLOSE_HELPER [ARTIFACTS]" >&2
  exit 2
fi
tavrin=$(realpath "$1")
helper=$(realpath "$2")
artifacts=${3:-$root/build/end_to_end_artifacts}
mkdir -p "$artifacts"
schema=${MUSICXML_SCHEMA:-$root/../shared/musicxml-3.1/musicxml.xsd}
if [[ -f "$schema" ]]; then
  schema=$(realpath "$schema")
else
  echo "skip: tavrin_gui_end_to_end: schema validation of the saved MusicXML (no MusicXML 3.1 schema at $schema)"
  schema=""
fi
# A server of its own at 1600 x 1000 x 24 (scripts/with_xvfb.sh lets the server pick a free
# display number, so runs side by side never share or race for one, as xvfb-run -a can), and a
# session bus of its own inside it: the run finds the program's controls through the
# accessibility bridge (AT-SPI's bus and registry start behind the session bus on demand).
# The accessibility bus's socket and the services' run-time files go to a folder of this
# run's own.
XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-run.XXXXXX")
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
"$root/scripts/with_xvfb.sh" 1600x1000x24 \
  dbus-run-session -- /usr/bin/python3 "$root/products/tavrin/tests/end_to_end/run_end_to_end.py" \
  "$tavrin" "$helper" "$root/cores/platform-core/testing/fake_zenity" \
  "$schema" "$(realpath "$artifacts")"
