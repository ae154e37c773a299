#!/usr/bin/env bash
# Files dragged over the built program's window, as a file manager drags them, under a
# virtual X server: check_drag_over.sh PATH-TO-TAVRIN PATH-TO-XDND-SOURCE [KEEP-FOLDER].
# The drag source (tests/tools/xdnd_source.cpp) speaks the XDND protocol to the window.
# While three pictures hover, the drop target covers the workspace with a card that says what
# letting go will do; the card for one score file is narrower (its hint is shorter), so the
# two screenshots differ only inside the wider card; when the drag leaves, the window is as
# before; a score file let go opens (the window then matches the same file opened from the
# command line). The screenshots are copied to KEEP-FOLDER for review.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/window_check.sh"

if [[ "${1:-}" != "--inside-xvfb" ]]; then
  (($# == 2 || $# == 3)) || { echo "usage: $0 PATH-TO-TAVRIN PATH-TO-XDND-SOURCE [KEEP-FOLDER]" >&2; exit 2; }
  exec "$root/scripts/with_xvfb.sh" 1600x1000x24 "$0" --inside-xvfb "$@"
fi
program=$2
source_helper=$3
keep=${4:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-drag.XXXXXX")
pid=""
drag_pid=""
cleanup() {
  [[ -n "$drag_pid" ]] && kill "$drag_pid" 2>/dev/null || true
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
  echo "check_drag_over: $*" >&2
  [[ -s "$work/err" ]] && head -c 2000 "$work/err" >&2
  exit 1
}

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" LANGUAGE=en
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
mkdir -p "$HOME" "$work/files"
score="$work/files/Drag test.musicxml"
cp "$root/products/tavrin/tests/end_to_end/fixture.musicxml" "$score"
for i in 1 2 3; do
  convert -size 40x60 xc:white "$work/files/page $i.png"
done
uri() {
  # The path percent-encoded as a file URI (blanks become %20).
  printf 'file://%s' "${1// /%20}"
}

shot() {
  import -window root -crop "1340x840+$x0+$y0" +repage "$work/$1.png"
}
# The bounding box "W H X Y" of the pixels in which two screenshots differ.
difference_box() {
  compare "$work/$1.png" "$work/$2.png" -compose src -highlight-color white -lowlight-color black \
    "$work/diff.png" 2>/dev/null || true
  convert "$work/diff.png" -format "%@\n" info: | awk -F '[x+]' '{print $1, $2, $3, $4}'
}
# Takes screenshot `$1` until it differs from `$2` in more (`more`) or fewer (`fewer`) than
# `$4` pixels, for up to 30 s, then once more after the frame has settled.
await() {
  local n=0
  for _ in $(seq 120); do
    shot "$1"
    n=$(differing "$1" "$2")
    if { [[ "$3" == more ]] && ((n > $4)); } || { [[ "$3" == fewer ]] && ((n < $4)); }; then
      sleep 0.3
      shot "$1"
      return 0
    fi
    sleep 0.25
  done
  fail "$1: $n pixels differ from $2, expected $3 than $4 (${5:-})"
}

# Takes screenshot `$1` until two shots in a row agree (the window has settled), up to 30 s.
settled() {
  for _ in $(seq 60); do
    sleep 0.5
    cp "$work/$1.png" "$work/previous.png" 2>/dev/null || shot "$1"
    shot "$1"
    (($(differing "$1" previous) == 0)) && return 0
  done
  fail "$1: the window did not settle"
}

# Takes screenshot `$1` once the title bar's menus show their names (on a loaded machine the
# first frames may come before the fonts are baked, and the atlas is baked for every family
# at once), then until the window has settled.
lettered() {
  local lit=0
  for _ in $(seq 120); do
    shot "$1"
    lit=$(convert "$work/$1.png" -crop 150x20+100+12 +repage -colorspace gray \
      -format '%[fx:maxima]' info:)
    awk "BEGIN {exit !($lit > 0.5)}" && break
    sleep 0.5
  done
  settled "$1"
}

# Takes screenshot `$1` once the window has stayed settled across a pause: a size of type that
# was not baked yet draws scaled until the atlas is baked again, and on a loaded machine that
# frame can come after two shots in a row have agreed.
steady() {
  lettered "$1"
  sleep 1.5
  settled "$1"
}

start() {
  "$program" "$@" >"$work/out" 2>"$work/err" &
  pid=$!
  await_window
  [[ -n "$window" ]] || kill -0 "$pid" 2>/dev/null || fail "the program ended early"
  [[ -n "$window" ]] || fail "no window \"Tavrin\" within 10 s"
  read -r x0 y0 < <(window_origin)
}
stop() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

step() {
  echo "$1" >&"${DRAG[1]}"
  local answer=""
  read -r -t 15 answer <&"${DRAG[0]}" || fail "the drag source gave no answer to \"$1\": $(cat "$work/drag-err")"
  echo "$answer"
}

start
# The start-up dialog goes; the empty window is what a drag is laid over.
convert -size 1340x840 xc:black "$work/black.png"
await drawn black more 100000 "the window did not draw"
sleep 1
xdotool key --window "$window" Escape
lettered empty

# The drag source runs beside the program and takes one command at a time.
window_id=$window
coproc DRAG { exec "$source_helper" "$window_id" 2>"$work/drag-err"; }
drag_pid=$DRAG_PID
cx=$((x0 + 670))
cy=$((y0 + 420))

# Three pictures: they would open as the pages of one score.
answer=$(step "enter $cx $cy $(uri "$work/files/page 1.png") $(uri "$work/files/page 2.png") $(uri "$work/files/page 3.png")")
[[ "$answer" == "status 1" ]] || fail "the window did not take the drag of three pictures: $answer"
await pages empty more 100000 "no drop target while three pictures hover"

# Moving keeps the target up.
answer=$(step "move $((cx + 30)) $((cy + 10))")
[[ "$answer" == "status 1" ]] || fail "the window did not take the moved drag: $answer"
shot pages-moved
(($(differing pages-moved pages) < 50)) || fail "the drop target changed while the drag moved"

# The drag leaves: the window is as before.
answer=$(step leave)
[[ "$answer" == left ]] || fail "the drag source could not leave: $answer"
await left empty fewer 50 "the drop target stayed after the drag left"

# One score file: its card says less, so it is narrower; the two screenshots differ only in
# the wider card, around the window's centre.
answer=$(step "enter $cx $cy $(uri "$score")")
[[ "$answer" == "status 1" ]] || fail "the window did not take the drag of a score: $answer"
await one empty more 100000 "no drop target while a score hovers"
read -r w h bx by < <(difference_box one pages)
((w > 60 && w < 600 && h > 20 && h < 200)) ||
  fail "the cards for three pictures and for one score differ in a ${w}x$h box"
centre_x=$((bx + w / 2))
((centre_x > 600 && centre_x < 740)) || fail "the cards do not sit in the middle: box ${w}x$h at ($bx, $by)"
echo "check_drag_over: the cards differ in a ${w}x$h box at ($bx, $by)"

# Let go: the score opens and the target goes.
answer=$(step drop)
[[ "$answer" == "finished 1" ]] || fail "the window did not finish the drop: $answer"
await dropped empty more 100000 "the dropped score did not open"
steady dropped
echo quit >&"${DRAG[1]}" || true
stop

# The same file opened from the command line shows the same score: the band's title line and
# the engraved staff (the status line and the pointer's hover may differ).
start "$score"
await opened empty more 100000 "the score given on the command line did not open"
steady opened
for part in "600x40+12+52" "940x580+12+180"; do
  convert "$work/dropped.png" -crop "$part" +repage "$work/dropped-part.png"
  convert "$work/opened.png" -crop "$part" +repage "$work/opened-part.png"
  n=$(differing dropped-part opened-part)
  ((n < 200)) || fail "the dropped score looks unlike the same score opened directly ($n pixels differ in $part)"
done
stop
echo "check_drag_over: ok"
