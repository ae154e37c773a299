#!/usr/bin/env bash
# Starts the program's window on a virtual X server and checks it as a person would: the
# window "Tavrin" appears, borderless at 1340 x 840 centred on a 1600 x 1000 screen, with its
# minimum size and its 256 x 256 icon; the work thread runs; a screenshot shows the
# main window in the dark colours (the light ones with the light appearance saved); a window
# manager's close request ends it cleanly and silently, leaving the window state file and no
# preferences; a resized window opens at its start size again; a score given on the command
# line opens and its sound session starts.
#
# Usage: scripts/check_window.sh [--close-helper PATH] COMMAND [ARGS...]
# COMMAND starts the program with no arguments (the built `tavrin`, or ./run.sh). Without
# --close-helper the WM_DELETE_WINDOW helper is compiled from the tests' source.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/window_check.sh"

if [[ "${1:-}" != "--inside-xvfb" ]]; then
  helper=""
  if [[ "${1:-}" == "--close-helper" ]]; then
    helper=$2
    shift 2
  fi
  if (($# == 0)); then
    echo "usage: $0 [--close-helper PATH] COMMAND [ARGS...]" >&2
    exit 2
  fi
  work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-window.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  if [[ -z "$helper" ]]; then
    helper="$work/close_window"
    g++ -std=c++23 -O1 -o "$helper" "$root/products/tavrin/tests/tools/close_window.cpp" -lX11
  fi
  "$root/scripts/with_xvfb.sh" 1600x1000x24 "$0" --inside-xvfb "$work" "$helper" "$@"
  exit $?
fi

shift
work=$1
helper=$2
shift 2

fail() {
  echo "check_window: $*" >&2
  exit 1
}

export HOME="$work/home"
export XDG_CONFIG_HOME="$work/config"
export XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME"

pid=""
window=""

# Starts the program and waits (at most 10 s) for its window.
start() {
  "$@" >"$work/out" 2>"$work/err" &
  pid=$!
  await_window
  [[ -n "$window" ]] && return 0
  kill -0 "$pid" 2>/dev/null || fail "the program ended before its window appeared: $(cat "$work/err")"
  kill "$pid" 2>/dev/null || true
  fail "no window \"Tavrin\" within 10 s"
}

check_start_geometry() {
  # The first frame may still be on its way: give the window server a moment to map it.
  local seen=""
  for _ in $(seq 50); do
    seen=$(geometry)
    [[ "$seen" == "1340 840 130 80" ]] && return 0
    sleep 0.1
  done
  fail "window geometry $seen, expected 1340 x 840 at (130, 80)"
}

# The App is built (its work thread runs) within 10 s of the window.
wait_for_app() {
  local comm
  for _ in $(seq 100); do
    for comm in /proc/"$pid"/task/*/comm; do
      [[ "$(cat "$comm" 2>/dev/null)" == "tavrin-work" ]] && return 0
    done
    sleep 0.1
  done
  fail "no thread \"tavrin-work\" in process $pid"
}

# Sends WM_DELETE_WINDOW and waits for a clean, silent end: at most 5 s, or
# CHECK_WINDOW_CLOSE_SECONDS (sanitizer builds close far more slowly).
close_limit=${CHECK_WINDOW_CLOSE_SECONDS:-5}
close_and_wait() {
  wait_for_app
  "$helper" "$window" || fail "the close request could not be sent"
  local status=""
  for _ in $(seq $((close_limit * 10))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" && status=0 || status=$?
      break
    fi
    sleep 0.1
  done
  if [[ -z "$status" ]]; then
    kill "$pid" 2>/dev/null || true
    fail "the program did not end within $close_limit s of the close request"
  fi
  [[ "$status" == 0 ]] || fail "exit status $status after the close request"
  [[ ! -s "$work/out" ]] || fail "unexpected output: $(cat "$work/out")"
  [[ ! -s "$work/err" ]] || fail "unexpected error output: $(cat "$work/err")"
}

start "$@"
check_start_geometry

hints=$(xprop -id "$window" WM_NORMAL_HINTS)
grep -q "minimum size: 760 by 520" <<<"$hints" || fail "minimum size not 760 x 520: $hints"
# _NET_WM_ICON begins with the width and height of the first image.
icon=$(xprop -id "$window" -notype 32c _NET_WM_ICON)
icon=${icon:0:200}
[[ "$icon" =~ _NET_WM_ICON\ =\ 256,\ 256, ]] || fail "no 256 x 256 icon: ${icon:0:80}"

# The App (and its work thread) is built once the window exists.
wait_for_app

# The main window as a person sees it, probed at four points of a screenshot (window
# coordinates, +-1 per channel allowed): the title band at the top in the background
# colour, the transport bar's empty right end in the surface colour with a rule in the border
# colour along its top edge, above the status bar. The first frame follows the App's set-up:
# allow it 10 s.
pixel() {
  convert "$work/screen.png" -crop "1x1+$((130 + $1))+$((80 + $2))" -depth 8 txt:- |
    grep -o '#[0-9A-Fa-f]\{6\}' | head -n 1
}
near() {
  local a=$1 b=$2 i
  for i in 1 3 5; do
    local d=$((16#${a:$i:2} - 16#${b:$i:2}))
    ((d >= -1 && d <= 1)) || return 1
  done
}
# Title band, transport surface, transport top rule, status bar (below the transport), and
# the middle of the window at the left edge of a centred 480 px dialog. Started without a
# score, the start-up dialog is up: its card in the raised colour over a backdrop of black at
# alpha 156 (dark) or 88 (light) that darkens the rest of the window.
probes=("600 20" "1300 790" "1300 771" "1300 830" "436 420")
main_window_shown() {
  local expected=("$@") i seen
  import -window root "$work/screen.png"
  probe_report=""
  for i in "${!probes[@]}"; do
    # shellcheck disable=SC2086
    seen=$(pixel ${probes[$i]})
    probe_report+="(${probes[$i]}) $seen want ${expected[$i]}; "
    [[ -n "$seen" ]] && near "$seen" "${expected[$i]}" || return 1
  done
}
expect_main_window() {
  local shown=""
  for _ in $(seq 20); do
    main_window_shown "$@" && shown=yes && break
    sleep 0.5
  done
  [[ -n "$shown" ]] || fail "the main window is not drawn as expected: $probe_report"
}
expect_main_window "#050609" "#08090C" "#111319" "#08090C" "#1D212C"

close_and_wait
[[ -f "$XDG_DATA_HOME/tavrin/ui-state" ]] || fail "no state file under \$XDG_DATA_HOME/tavrin"
[[ ! -e "$XDG_CONFIG_HOME/tavrin" ]] || fail "something was written under \$XDG_CONFIG_HOME/tavrin"

# The window's place and size are never kept: a resized window opens at its start size.
start "$@"
check_start_geometry
xdotool windowsize "$window" 900 600
for _ in $(seq 50); do
  [[ "$(geometry)" == 900\ 600\ * ]] && break
  sleep 0.1
done
[[ "$(geometry)" == 900\ 600\ * ]] || fail "the window could not be resized: $(geometry)"
close_and_wait
start "$@"
check_start_geometry
close_and_wait

# With the light appearance saved, the window draws in the light colours.
mkdir -p "$XDG_CONFIG_HOME/tavrin"
printf 'appearance=light\n' >"$XDG_CONFIG_HOME/tavrin/preferences.txt"
start "$@"
check_start_geometry
expect_main_window "#A0A2A4" "#9B9EA2" "#8D9199" "#9B9EA2" "#FFFFFF"
close_and_wait

# Started with a score that cannot be read, the window shows the failure and never the
# start-up dialog: nothing is darkened.
start "$@" "$work/missing.musicxml"
check_start_geometry
probes=("600 20" "1300 790" "1300 771" "1300 830")
expect_main_window "#F5F7FB" "#EDF1F8" "#D8DEEA" "#EDF1F8"
close_and_wait

# Started with a score, the document is installed and its sound session comes up: on SDL's
# dummy audio driver the wake thread and the output's worker run within 30 s (sanitizer
# builds start slowly). With a driver that does not exist no session starts and the wake
# thread never appears. Both close cleanly.
has_thread() {
  local comm
  for comm in /proc/"$pid"/task/*/comm; do
    [[ "$(cat "$comm" 2>/dev/null)" == "$1" ]] && return 0
  done
  return 1
}
score="$root/cores/score-core/tests/data/musicxml/corpus/piano_two_staff.musicxml"
export SDL_AUDIODRIVER=dummy
start "$@" "$score"
for _ in $(seq 300); do
  has_thread tavrin-wake && has_thread "audio-core outp" && break
  sleep 0.1
done
has_thread tavrin-wake || fail "no thread \"tavrin-wake\" with a score open on the dummy driver"
has_thread "audio-core outp" || fail "no audio output thread with a score open on the dummy driver"
close_and_wait
export SDL_AUDIODRIVER=nonexistent
start "$@" "$score"
wait_for_app
for _ in $(seq 30); do
  ! has_thread tavrin-wake || fail "a wake thread runs although no audio driver could start"
  sleep 0.1
done
close_and_wait

# An opened score in the dark colours: the band above the split in the surface colour with
# a rule in the border colour below it; the studio is on, so the split's handle draws its
# line through the middle of the 8 px gap left of the 364 px studio pane (x = 1340 - 12 -
# 364 - 4), over the window's background on either side.
rm -f "$XDG_CONFIG_HOME/tavrin/preferences.txt"
export SDL_AUDIODRIVER=dummy
start "$@" "$score"
check_start_geometry
probes=("700 54" "700 92" "957 500" "963 500")
expect_main_window "#151820" "#2C3241" "#0E1016" "#0E1016"
seen=$(pixel 960 500)
[[ -n "$seen" ]] && ! near "$seen" "#0E1016" ||
  fail "no split handle line at x = 960: $seen"
close_and_wait
unset SDL_AUDIODRIVER

echo "check_window: the window opened, drew the main window, closed and reopened as expected"
