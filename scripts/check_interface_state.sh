#!/usr/bin/env bash
# The window's own state kept between runs, as a person sees it: check_interface_state.sh
# PATH-TO-TAVRIN CLOSE-HELPER [KEEP-FOLDER]. Under a virtual X server and an English desktop,
# the first run picks Japanese in Settings and is closed as a window manager closes it; the
# interface-state file then holds the choice in the toolkit's text form, and the second run,
# on the same English desktop, opens in Japanese: its start screen matches that of a run on a
# Japanese desktop and not that of a fresh English one. The screenshots are copied to
# KEEP-FOLDER for review.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/window_check.sh"

if [[ "${1:-}" != "--inside-xvfb" ]]; then
  (($# == 2 || $# == 3)) || { echo "usage: $0 PATH-TO-TAVRIN CLOSE-HELPER [KEEP-FOLDER]" >&2; exit 2; }
  exec "$root/scripts/with_xvfb.sh" 1600x1000x24 "$0" --inside-xvfb "$@"
fi
program=$2
close_helper=$3
keep=${4:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-state.XXXXXX")
pid=""
cleanup() {
  if [[ -n "$pid" ]]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  if [[ -n "$keep" ]]; then
    mkdir -p "$keep" && cp "$work"/*.png "$keep"/ 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "check_interface_state: $*" >&2
  [[ -s "$work/err" ]] && head -c 2000 "$work/err" >&2
  exit 1
}

# Takes screenshot `$1` until the window has drawn and two shots in a row agree (it has
# settled), up to 30 s.
settled_shot() {
  [[ -f "$work/black.png" ]] || convert -size 1600x1000 xc:black "$work/black.png"
  for _ in $(seq 60); do
    shot "$1"
    (($(differing "$1" black) > 100000)) && break
    sleep 0.5
  done
  for _ in $(seq 60); do
    sleep 0.5
    cp "$work/$1.png" "$work/previous.png"
    shot "$1"
    (($(differing "$1" previous) == 0)) && return 0
  done
  fail "$1: the window did not settle"
}

# Starts the program with the user folders under `$1` and the desktop language `$2`.
start() {
  export HOME="$work/$1/home" XDG_CONFIG_HOME="$work/$1/config" XDG_DATA_HOME="$work/$1/data"
  export XDG_CACHE_HOME="$work/$1/cache" XDG_STATE_HOME="$work/$1/state" LANGUAGE=$2
  export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
  mkdir -p "$HOME"
  # The pointer rests outside the window: nothing is hovered, nothing animates.
  xdotool mousemove 5 995
  "$program" >"$work/out" 2>"$work/err" &
  pid=$!
  await_window
  [[ -n "$window" ]] || kill -0 "$pid" 2>/dev/null || fail "the program ended early"
  [[ -n "$window" ]] || fail "no window \"Tavrin\" within 10 s"
  read -r x0 y0 < <(window_origin)
}
# Closes the window as a window manager does and waits for a clean end.
close() {
  "$close_helper" "$window" || fail "the close request could not be sent"
  local status=""
  # Instrumented builds take far longer to save their state and free their fonts at exit.
  for _ in $(seq $((${CHECK_WINDOW_CLOSE_SECONDS:-30} * 10))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" && status=0 || status=$?
      break
    fi
    sleep 0.1
  done
  pid_was=$pid
  pid=""
  [[ "$status" == 0 ]] || fail "the program $pid_was did not end cleanly after the close request ($status)"
}

# The reference start screens of a fresh English and a fresh Japanese desktop.
start fresh-en en
settled_shot start-en
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
start fresh-ja ja
settled_shot start-ja
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""

# First run: Settings, the language select (the dialog is centred in the window), three steps
# down the list from English to Japanese, the popup and the dialog closed, the window closed.
start user en
settled_shot first-start
xdotool key --window "$window" Escape
settled_shot before-settings
xdotool key --window "$window" ctrl+comma
# A loaded machine may take a while to draw the dialog: wait for it, then for it to settle.
for _ in $(seq 40); do
  shot settings
  (($(differing settings before-settings) > 20000)) && break
  sleep 0.5
done
(($(differing settings before-settings) > 20000)) || fail "no Settings dialog"
settled_shot settings
xdotool mousemove $((x0 + 791)) $((y0 + 393)) click 1
settled_shot language-list
xdotool key --window "$window" Down Down Down
settled_shot language-picked
xdotool key --window "$window" Escape
settled_shot popup-closed
xdotool key --window "$window" Escape
settled_shot dialog-closed
shot chosen
close
state="$work/user/data/tavrin/ui-state"
[[ -f "$state" ]] || fail "no interface-state file after the first run"
head -n 1 "$state" | grep -qx 'kestro-state 1' || fail "the state file is not in the toolkit's text form: $(head -n 1 "$state")"
grep -qP '^[0-9a-f]{16}\tja$' "$state" || fail "the state file does not hold the Japanese choice: $(cat "$state")"

# Second run, the same user on the same English desktop: the window speaks Japanese.
start user en
settled_shot start-again
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
as_japanese=$(differing start-again start-ja)
as_english=$(differing start-again start-en)
echo "check_interface_state: the second run differs from a Japanese desktop's in $as_japanese pixels, from an English one's in $as_english"
((as_japanese < 200)) || fail "the second run does not look like the Japanese start screen ($as_japanese pixels differ)"
((as_english > 2000)) || fail "the second run looks like the English start screen ($as_english pixels differ)"
echo "check_interface_state: ok"
