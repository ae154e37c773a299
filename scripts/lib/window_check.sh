# shellcheck shell=bash disable=SC2154
# What the window checks share, sourced at their top. The helpers read the check's own `work`
# (its temporary folder), `pid`, `window`, `x0` and `y0` when called; a check that defines a
# helper of the same name (a cropped `shot`) uses its own.

# Waits up to 10 s for the window "Tavrin" of the program started as `$pid` and sets `window`
# to it; `window` stays empty when the program ends first or no window comes.
await_window() {
  window=""
  for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '^Tavrin$' 2>/dev/null | head -n 1 || true)
    [[ -n "$window" ]] && return 0
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
}

# The window's upper-left corner on the screen as "X Y".
window_origin() {
  xwininfo -id "$window" | awk '
    /Absolute upper-left X:/ {x = $NF}
    /Absolute upper-left Y:/ {y = $NF}
    END {print x, y}'
}

# The window's place and size as "W H X Y".
geometry() {
  xwininfo -id "$window" | awk '
    /Absolute upper-left X:/ {x = $NF}
    /Absolute upper-left Y:/ {y = $NF}
    /Width:/ {w = $NF}
    /Height:/ {h = $NF}
    END {print w, h, x, y}'
}

# The whole screen as screenshot `$1`.
shot() {
  import -window root "$work/$1.png"
}

# The colour at window coordinates (x, y) of screenshot `$1`, as RRGGBB.
pixel() {
  convert "$work/$1.png" -format "%[hex:u.p{$((x0 + $2)),$((y0 + $3))}]" info:
}

# How many pixels of two screenshots differ.
differing() {
  # (compare ends with status 1 when the images differ.)
  { compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>&1 || true; } | awk '{print int($1)}'
}

# Clicks at window coordinates ($1, $2) until screenshot `$3` shows colour `$6` at ($4, $5):
# up to three clicks, each given 10 s. A loaded machine can lose a click that lands in the
# frame a dialog closes in; a person whose click did nothing clicks again. Returns 1 when the
# colour never comes.
click_until() {
  for _ in 1 2 3; do
    xdotool mousemove $((x0 + $1)) $((y0 + $2))
    sleep 0.2
    xdotool click 1
    for _ in $(seq 40); do
      shot "$3"
      [[ "$(pixel "$3" "$4" "$5")" == "$6" ]] && return 0
      sleep 0.25
    done
  done
  return 1
}
