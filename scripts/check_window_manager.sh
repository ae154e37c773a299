#!/usr/bin/env bash
# The built program's own title bar and borders under a real window manager (openbox) on a
# virtual X server, driven with xdotool as a person would: check_window_manager.sh
# PATH-TO-TAVRIN. Dragging the empty title bar moves the window (the window manager follows
# the pointer), the maximize control fills the screen and a double click on the title bar
# restores the window, dragging the right edge narrows it and dragging the bottom-right
# corner shrinks it in both directions; the window never gets smaller than 760 x 520.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/window_check.sh"

if [[ "${1:-}" != "--inside-xvfb" ]]; then
  (($# == 1)) || { echo "usage: $0 PATH-TO-TAVRIN" >&2; exit 2; }
  exec "$root/scripts/with_xvfb.sh" 1600x1000x24 "$0" --inside-xvfb "$1"
fi
program=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-wm.XXXXXX")
pid=""
wm=""
cleanup() {
  for p in "$pid" "$wm"; do
    if [[ -n "$p" ]]; then
      kill "$p" 2>/dev/null || true
      wait "$p" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "check_window_manager: $*" >&2
  [[ -n "$pid" ]] && ! kill -0 "$pid" 2>/dev/null && echo "check_window_manager: the program had ended" >&2
  [[ -s "$work/err" ]] && head -c 2000 "$work/err" >&2
  exit 1
}

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache" LANGUAGE=en SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
mkdir -p "$HOME"

openbox --sm-disable >"$work/wm.log" 2>&1 &
wm=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || fail "openbox did not start: $(cat "$work/wm.log")"

"$program" >"$work/out" 2>"$work/err" &
pid=$!
await_window
[[ -n "$window" ]] || kill -0 "$pid" 2>/dev/null || fail "the program ended early"
[[ -n "$window" ]] || fail "no window \"Tavrin\" within 10 s"

# Waits up to 10 s for the geometry to satisfy the test `$1` (an arithmetic expression over
# w, h, x and y); fails with `$2` otherwise.
await_geometry() {
  local w h x y
  for _ in $(seq 100); do
    read -r w h x y < <(geometry)
    if (($1)); then
      return 0
    fi
    sleep 0.1
  done
  fail "$2: the window is ${w}x$h at ($x, $y)"
}
# A press, a movement in small steps, and a release, as a hand drags.
drag() {
  local from_x=$1 from_y=$2 to_x=$3 to_y=$4
  xdotool mousemove "$from_x" "$from_y"
  sleep 0.2
  xdotool mousedown 1
  # A press on a border starts the window manager's resize at once; it takes the pointer
  # only a moment later.
  sleep 0.5
  drag_to "$from_x" "$from_y" "$to_x" "$to_y"
}
# The rest of a drag from ($1, $2), the button held, to ($3, $4) in small steps, and the
# release.
drag_to() {
  local from_x=$1 from_y=$2 to_x=$3 to_y=$4 i
  for i in 1 2 3 4 5 6 7 8; do
    xdotool mousemove $((from_x + (to_x - from_x) * i / 8)) $((from_y + (to_y - from_y) * i / 8))
    sleep 0.1
  done
  sleep 0.3
  xdotool mouseup 1
  sleep 0.3
}
# A drag on the title bar from ($1, $2) to ($3, $4). It becomes the window manager's move only
# once the pointer has left the click's reach, and the window then follows the pointer from
# wherever it is when the program asks for the move, which on a loaded machine is some points
# further on. So the hand moves right a point at a time until the window follows, waits for
# it to settle, and goes the rest of the way. Sets `moved_x` and `moved_y` to where the window
# must end: its place then, plus the pointer's travel since.
drag_title_bar() {
  local from_x=$1 from_y=$2 to_x=$3 to_y=$4 pointer_x=$1 w h x y start_x start_y settled=""
  xdotool mousemove "$from_x" "$from_y"
  sleep 0.2
  xdotool mousedown 1
  sleep 0.5
  read -r w h start_x start_y < <(geometry)
  x=$start_x
  y=$start_y
  for _ in $(seq 100); do
    pointer_x=$((pointer_x + 1))
    xdotool mousemove "$pointer_x" "$from_y"
    sleep 0.1
    read -r w h x y < <(geometry)
    ((x != start_x || y != start_y)) && break
  done
  ((x != start_x || y != start_y)) || fail "the window did not follow a drag on its title bar"
  for _ in $(seq 50); do
    sleep 0.2
    [[ "$x $y" == "$settled" ]] && break
    settled="$x $y"
    read -r w h x y < <(geometry)
  done
  moved_x=$((x + to_x - pointer_x))
  moved_y=$((y + to_y - from_y))
  drag_to "$pointer_x" "$from_y" "$to_x" "$to_y"
}

await_geometry "w == 1340 && h == 840" "the window did not open at 1340 x 840"
# The window is the active one (the move and resize are asked for only while it has the
# focus), and the start-up dialog goes, so the title bar takes the pointer.
sleep 1
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
active=""
for _ in $(seq 50); do
  active=$(xdotool getactivewindow 2>/dev/null || true)
  [[ "$active" == "$window" ]] && break
  sleep 0.1
done
[[ "$active" == "$window" ]] || fail "the window manager did not make the window active"
xdotool key --window "$window" Escape
read -r w0 h0 x0 y0 < <(geometry)
# The dialog's backdrop has gone when the title band shows its own colour again.
band=""
for _ in $(seq 120); do
  band=$(import -window root -crop "1x1+$((x0 + 600))+$((y0 + 22))" -depth 8 txt:- 2>/dev/null |
    grep -o '#[0-9A-Fa-f]\{6\}' | head -n 1)
  [[ "$band" == "#0E1016" ]] && break
  sleep 0.25
done
[[ "$band" == "#0E1016" ]] || fail "the start-up dialog did not go (the band is $band)"
sleep 0.3

# Move: a drag on the title bar's empty middle by (90, 60); the window follows the pointer
# from where the move begins.
drag_title_bar $((x0 + 700)) $((y0 + 22)) $((x0 + 700 + 90)) $((y0 + 22 + 60))
((moved_x > x0 + 40 && moved_y == y0 + 60)) ||
  fail "the move began too late to show: the window should end at ($moved_x, $moved_y)"
await_geometry "w == w0 && h == h0 && x == moved_x && y == moved_y" \
  "dragging the title bar to ($moved_x, $moved_y) did not move the window there"
read -r w0 h0 x0 y0 < <(geometry)
echo "check_window_manager: moved to ($x0, $y0)"

# Maximize: the middle one of the three controls at the title bar's right end.
xdotool mousemove $((x0 + w0 - 12 - 55 + 27)) $((y0 + 22))
sleep 0.3
xdotool click 1
await_geometry "w == 1600 && h == 1000 && x == 0 && y == 0" "the maximize control did not fill the screen"
echo "check_window_manager: maximized"
sleep 0.5
# Restore: a double click on the title bar's empty middle.
xdotool mousemove 800 22
sleep 0.3
xdotool click --repeat 2 --delay 80 1
await_geometry "w == w0 && h == h0" "a double click on the title bar did not restore the window"
read -r w0 h0 x0 y0 < <(geometry)
echo "check_window_manager: restored to ${w0}x$h0 at ($x0, $y0)"

# Resize from the right edge (within 7 px of it), away from the corners; the window stays
# on the screen.
drag $((x0 + w0 - 3)) $((y0 + 400)) $((x0 + w0 - 3 - 120)) $((y0 + 400))
await_geometry "w == w0 - 120 && h == h0 && x == x0 && y == y0" \
  "dragging the right edge by -120 did not narrow the window"
read -r w0 h0 x0 y0 < <(geometry)
echo "check_window_manager: narrowed to ${w0}x$h0"

# Resize from the bottom-right corner (within 12 px of both edges).
drag $((x0 + w0 - 6)) $((y0 + h0 - 6)) $((x0 + w0 - 6 - 200)) $((y0 + h0 - 6 - 150))
await_geometry "w == w0 - 200 && h == h0 - 150 && x == x0 && y == y0" \
  "dragging the bottom-right corner by (-200, -150) did not shrink the window"
read -r w0 h0 x0 y0 < <(geometry)
echo "check_window_manager: shrunk to ${w0}x$h0"

# Never below the minimum size.
drag $((x0 + w0 - 6)) $((y0 + h0 - 6)) $((x0 + 100)) $((y0 + 100))
await_geometry "w == 760 && h == 520" "the window went below 760 x 520"

kill -0 "$pid" 2>/dev/null || fail "the program ended"
echo "check_window_manager: ok"
