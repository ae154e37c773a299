#!/usr/bin/env bash
# The title bar and its menus of the built program under a virtual X server, checked from
# screenshots as a person sees them: check_title_bar.sh PATH-TO-TAVRIN. The band, the
# product mark's square and the window controls; a click on "File" opens a popup at least
# 232 px wide below its highlighted heading; Arrow Right moves to Edit's menu; Escape closes
# it; the close control ends the program. (There is no window manager: the window stays
# where the program put it.) With CHECK_TITLE_BAR_KEEP set to a folder, the screenshots are
# copied there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/window_check.sh"

if [[ "${1:-}" != "--inside-xvfb" ]]; then
  (($# == 1)) || { echo "usage: $0 PATH-TO-TAVRIN" >&2; exit 2; }
  exec "$root/scripts/with_xvfb.sh" 1600x1000x24 "$0" --inside-xvfb "$1"
fi
program=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-title.XXXXXX")
pid=""
cleanup() {
  if [[ -n "$pid" ]]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  [[ -n "${CHECK_TITLE_BAR_KEEP:-}" ]] && cp "$work"/*.png "$CHECK_TITLE_BAR_KEEP"/ 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "check_title_bar: $*" >&2
  kill -0 "$pid" 2>/dev/null || echo "check_title_bar: the program had ended" >&2
  [[ -s "$work/err" ]] && head -c 2000 "$work/err" >&2
  exit 1
}

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache" LANGUAGE=en SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
mkdir -p "$HOME"

"$program" >"$work/out" 2>"$work/err" &
pid=$!
await_window
[[ -n "$window" ]] || kill -0 "$pid" 2>/dev/null || fail "the program ended early: $(cat "$work/err")"
[[ -n "$window" ]] || fail "no window \"Tavrin\" within 10 s"
read -r width x0 y0 < <(xwininfo -id "$window" | awk '
  /Absolute upper-left X:/ {x = $NF}
  /Absolute upper-left Y:/ {y = $NF}
  /Width:/ {w = $NF}
  END {print w, x, y}')
expect() {
  local got
  got=$(pixel "$1" "$2" "$3")
  [[ "$got" == "$4" ]] || fail "$1 at ($2, $3): #$got, expected #$4 ($5)"
}
expect_not() {
  local got
  got=$(pixel "$1" "$2" "$3")
  [[ "$got" != "$4" ]] || fail "$1 at ($2, $3): #$got ($5)"
}
# Takes screenshot `$1` until (x, y) shows the colour, for up to 30 s (instrumented builds
# are slow).
await() {
  for _ in $(seq 120); do
    shot "$1"
    [[ "$(pixel "$1" "$2" "$3")" == "$4" ]] && return 0
    sleep 0.25
  done
  expect "$@"
}
# The start-up dialog's backdrop darkens the band until Escape closes the dialog.
await start 600 22 050609 "the start-up dialog over the window"
xdotool key --window "$window" Escape
await bar 600 22 0E1016 "the band after the start-up dialog"
expect bar 600 22 0E1016 "the band"
expect bar 600 2 0E1016 "the band's top margin"
expect bar 16 22 1D212C "the mark's left edge"
expect bar 15 22 0E1016 "left of the mark"
expect bar 41 22 1D212C "the mark's right edge"
expect bar 42 22 0E1016 "right of the mark"
expect bar 29 9 1D212C "the mark's top edge"
expect bar 29 8 0E1016 "above the mark"
expect bar 29 34 1D212C "the mark's bottom edge"
expect bar 29 35 0E1016 "below the mark"
# The close control's centre: 12 px from the right edge, the last of three in 55 px.
expect_not bar $((width - 12 - 55 + 48)) 22 0E1016 "no close control"
expect_not bar $((width - 12 - 55 + 6)) 22 0E1016 "no minimize control"

# File: its popup below the highlighted heading, at least 232 px wide.
click_until 115 22 file 110 120 1D212C || expect file 110 120 1D212C "the File popup"
expect file 102 14 172838 "the open heading's fill"
expect file $((99 + 231)) 120 1D212C "the popup narrower than 232 px"
# Arrow Right: File closes, Edit's menu opens.
xdotool key Right
await edit 139 60 1D212C "the Edit popup"
# (A slow build can show one frame with both popups while File's closes.)
await edit 110 120 0E1016 "the File popup after Arrow Right"
expect edit 140 14 172838 "the Edit heading"
# Escape: no popup.
xdotool key Escape
await closed 139 60 0E1016 "a popup after Escape"
# The close control: with no score and nothing unsaved the program ends at once, cleanly.
xdotool mousemove $((x0 + width - 12 - 55 + 48)) $((y0 + 22)) click 1
for _ in $(seq 120); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.25
done
kill -0 "$pid" 2>/dev/null && fail "the program still runs 30 s after its close control"
status=0
wait "$pid" || status=$?
pid=""
((status == 0)) || fail "the program ended with status $status after its close control"
echo "check_title_bar: ok"
