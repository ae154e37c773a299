#!/usr/bin/env bash
# Checks the program's file dialogs with the real zenity on a virtual X server, as a person
# would use them: each of the five dialogs opens a window found by its title and Escape
# cancels it; in the open dialog a typed path and Return come back exactly; in a save
# dialog over an existing file zenity asks before replacing it, and cancelling writes
# nothing.
#
# Usage: scripts/check_file_dialogs.sh PROBE
# PROBE is the built dialog_probe (products/tavrin/tests/tools/dialog_probe.cpp).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [[ "${1:-}" != "--inside-xvfb" ]]; then
  if (($# != 1)); then
    echo "usage: $0 PROBE" >&2
    exit 2
  fi
  work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-dialogs.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  "$root/scripts/with_xvfb.sh" 1280x1024x24 "$0" --inside-xvfb "$work" "$1"
  exit $?
fi

work=$2
probe=$3
export HOME="$work/home"
export XDG_CONFIG_HOME="$work/config"
export XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache"
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
mkdir -p "$HOME"
fixtures="$work/scores/a b \$(touch x)"
mkdir -p "$fixtures"
printf 'old' >"$fixtures/it's-tavrin.mid"
printf '<score-partwise/>' >"$fixtures/it's.musicxml"

pid=""
fail() {
  echo "check_file_dialogs: $*" >&2
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null
  [[ -f "$work/out" ]] && sed 's/^/  probe: /' "$work/out" >&2
  exit 1
}

# Starts the probe with a dialog and waits (at most 20 s) for the window titled $1.
open_dialog() {
  local title=$1
  shift
  "$probe" "$@" >"$work/out" 2>"$work/err" &
  pid=$!
  local pattern
  pattern=$(printf '%s' "$title" | sed 's/[][().*+?^$|\\]/\\&/g')
  window=$(timeout 20 xdotool search --sync --onlyvisible --name "^${pattern}\$" | head -n 1) ||
    fail "no window titled \"$title\""
  xdotool windowfocus --sync "$window"
}

# Waits (at most 10 s) for the probe to report and checks its answer ($1, a whole line).
expect_answer() {
  for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$pid" 2>/dev/null && fail "the dialog did not close"
  wait "$pid" || fail "the probe failed"
  pid=""
  grep -qxF -- "$1" "$work/out" || fail "expected \"$1\""
  local repaints
  repaints=$(sed -n 's/^repaints: //p' "$work/out")
  ((repaints >= 2)) || fail "expected a repaint at the start and one at the end, saw $repaints"
}

# Each dialog opens over the probe's window and Escape cancels it (an option zenity
# refused would end it with another status, reported as "failed").
source_file="$fixtures/it's.musicxml"
while IFS='|' read -r kind title; do
  open_dialog "$title" "$kind" "$source_file"
  xdotool key Escape
  expect_answer "cancelled"
done <<'LIST'
open|Open a score
pages|Select score images or PDFs in page order
save|Save MusicXML
save-compressed|Save MusicXML
midi|Export MIDI
wav|Export audio (WAV)
LIST

# A typed path comes back exactly. The location field may lose the first keys while it
# opens, so the path is typed again over the whole field until the dialog takes it.
open_dialog "Open a score" open
xdotool key ctrl+l
for _ in $(seq 5); do
  xdotool type --delay 10 "$source_file"
  xdotool key ctrl+a
  xdotool type --delay 10 "$source_file"
  xdotool key Return
  for _ in $(seq 40); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$pid" 2>/dev/null || break
  xdotool key ctrl+a
done
expect_answer "path: $source_file"

# Saving over an existing file: zenity asks first (a second window appears); cancelling the
# question and then the dialog writes nothing.
open_dialog "Export MIDI" midi "$source_file"
before=$(xdotool search --onlyvisible --name '' | sort)
xdotool key Return
asked=""
for _ in $(seq 200); do
  now=$(xdotool search --onlyvisible --name '' | sort)
  for id in $(comm -13 <(echo "$before") <(echo "$now")); do
    width=$(xdotool getwindowgeometry "$id" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
    ((${width:-0} > 50)) && asked=$id
  done
  [[ -n "$asked" ]] && break
  kill -0 "$pid" 2>/dev/null || fail "the save dialog replaced the file without asking"
  sleep 0.05
done
[[ -n "$asked" ]] || fail "no overwrite question appeared"
xdotool key Escape
sleep 0.2
xdotool windowfocus --sync "$window"
xdotool key Escape
expect_answer "cancelled"
[[ "$(cat "$fixtures/it's-tavrin.mid")" == "old" ]] || fail "the existing file changed"
[[ ! -e "$PWD/x" && ! -e "$fixtures/x" ]] || fail "a name was run as a command"
echo "check_file_dialogs: ok"
