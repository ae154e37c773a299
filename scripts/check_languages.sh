#!/usr/bin/env bash
# The built program in Japanese and in English under a virtual X server, compared as a person
# would see them: check_languages.sh PATH-TO-TAVRIN [KEEP-FOLDER]. Each run starts with a fresh
# home and XDG folders and LANGUAGE set (ja, then en); the start screen, the built-in sample
# with the Edit menu open, and Settings are taken by ImageMagick's import. Each Japanese shot
# must show its screen (it differs from the shot before it) and differ from the same shot in
# English in far more than a few pixels. So must the read-failure banner of a score that could
# not be opened, down to the line that gives the reason. The screenshots are copied to
# KEEP-FOLDER for review.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/window_check.sh"

if [[ "${1:-}" != "--inside-xvfb" ]]; then
  (($# == 1 || $# == 2)) || { echo "usage: $0 PATH-TO-TAVRIN [KEEP-FOLDER]" >&2; exit 2; }
  exec "$root/scripts/with_xvfb.sh" 1600x1000x24 "$0" --inside-xvfb "$@"
fi
program=$2
keep=${3:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-languages.XXXXXX")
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
  echo "check_languages: $*" >&2
  [[ -n "$pid" ]] && ! kill -0 "$pid" 2>/dev/null && echo "check_languages: the program had ended" >&2
  [[ -s "$work/err" ]] && head -c 2000 "$work/err" >&2
  exit 1
}

# Takes screenshot `$1` until (x, y) shows the colour `$4` (or, with `$5` = not, any other),
# for up to 30 s (instrumented builds are slow).
await() {
  local got=""
  for _ in $(seq 120); do
    shot "$1"
    got=$(pixel "$1" "$2" "$3")
    if [[ "${5:-}" == not ]]; then [[ "$got" != "$4" ]] && return 0; else [[ "$got" == "$4" ]] && return 0; fi
    sleep 0.25
  done
  fail "$1 at ($2, $3): #$got (${6:-expected ${5:-} #$4})"
}
# Takes screenshot `$1` until it differs from screenshot `$2` in more than `$3` pixels and has
# then stayed the same for one more shot (the frame has settled).
await_change() {
  local n=0
  for _ in $(seq 120); do
    shot "$1"
    n=$(differing "$1" "$2")
    if ((n > $3)); then
      sleep 0.5
      shot "$1"
      return 0
    fi
    sleep 0.25
  done
  fail "$1: only $n pixels differ from $2 ($4)"
}
# The bounding box "W H X Y" (screen coordinates) of the pixels of one colour in a screenshot,
# below the window's title band.
colour_box() {
  convert "$work/$1.png" -crop "1600x1000+0+$((y0 + 50))" +repage -fill black +opaque "#$2" \
    -fill white -opaque "#$2" -format "%@\n" info: |
    awk -F '[x+]' -v top=$((y0 + 50)) '{print $1, $2, $3, $4 + top}'
}

# One run of the program in `language`: its screenshots are named NAME-LANGUAGE.
run_in() {
  local language=$1
  local home="$work/$language"
  export HOME="$home/home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
  export XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state" LANGUAGE=$language
  export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
  mkdir -p "$HOME"
  "$program" >"$work/out" 2>"$work/err" &
  pid=$!
  await_window
  [[ -n "$window" ]] || kill -0 "$pid" 2>/dev/null || fail "the program ended early: $(cat "$work/err")"
  [[ -n "$window" ]] || fail "no window \"Tavrin\" within 10 s ($language)"
  read -r x0 y0 < <(window_origin)

  # The start screen: the start-up dialog's backdrop darkens the band.
  await "start-$language" 600 22 050609 "" "the start-up dialog ($language)"
  sleep 1
  shot "start-$language"
  xdotool key --window "$window" Escape
  await "empty-$language" 600 22 0E1016 "" "the band after the start-up dialog ($language)"
  sleep 0.5
  shot "empty-$language"

  # The sample: its button stands right of the primary "choose a file" button of the open
  # card, 8 px apart, at least 144 px wide.
  local w h x y
  read -r w h x y < <(colour_box "empty-$language" 0284C7)
  ((w > 100 && h > 20)) || fail "no primary button on the empty window ($language): ${w}x$h"
  xdotool mousemove $((x + w + 8 + 40)) $((y + h / 2)) click 1
  xdotool mousemove 5 500
  await_change "sample-$language" "empty-$language" 100000 "the sample did not open ($language)"

  # The Edit menu: File opens from its heading, Arrow Right moves to Edit.
  click_until 115 22 "file-$language" 115 14 172838 ||
    await "file-$language" 115 14 172838 "" "the File heading open ($language)"
  xdotool key Right
  await "edit-$language" 115 14 172838 not "the File heading after Arrow Right ($language)"
  await_change "edit-$language" "sample-$language" 2000 "no Edit menu ($language)"
  xdotool key Escape
  await "closed-$language" 600 22 0E1016 "" "the band after the menu closed ($language)"
  sleep 0.5
  shot "closed-$language"

  # Settings, by its shortcut.
  xdotool key --window "$window" ctrl+comma
  await_change "settings-$language" "closed-$language" 20000 "no Settings dialog ($language)"

  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

# The read-failure banner of a score that could not be opened: started with the path of a
# missing file, or of a folder, both named "score.musicxml". Its screenshot is named
# failed-KIND-LANGUAGE once it shows the banner (its primary "try another file" button) and two
# shots in a row agree: the reading screen before it can stand still for a while on a busy
# machine.
run_failed() {
  local kind=$1 language=$2
  local home="$work/$kind-$language"
  export HOME="$home/home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
  export XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state" LANGUAGE=$language
  mkdir -p "$HOME" "$home/files"
  [[ "$kind" == folder ]] && mkdir -p "$home/files/score.musicxml"
  # The pointer off the window, so that no menu shows hovered in one shot and not the other.
  xdotool mousemove 5 500
  "$program" "$home/files/score.musicxml" >"$work/out" 2>"$work/err" &
  pid=$!
  await_window
  [[ -n "$window" ]] || kill -0 "$pid" 2>/dev/null || fail "the program ended early: $(cat "$work/err")"
  [[ -n "$window" ]] || fail "no window \"Tavrin\" within 10 s ($kind, $language)"
  read -r x0 y0 < <(window_origin)
  local name="failed-$kind-$language" settled="" w h
  sleep 1
  shot "$name"
  for _ in $(seq 120); do
    sleep 0.5
    cp "$work/$name.png" "$work/previous.png"
    shot "$name"
    read -r w h _ _ < <(colour_box "$name" 0284C7)
    ((w > 100 && h > 20)) || continue
    (($(differing "$name" previous) == 0)) && settled=yes && break
  done
  [[ -n "$settled" ]] || fail "$name: no read-failure banner that stays still within 60 s"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

run_in ja
run_in en
for name in start sample edit settings; do
  n=$(differing "$name-ja" "$name-en")
  ((n > 2000)) || fail "$name: the Japanese screen differs from the English one in only $n pixels"
  echo "check_languages: $name differs from English in $n pixels"
done

# The banner's reason is the only line that tells a missing file from a folder: the rows in
# which the two English banners differ hold it. In those rows the Japanese banner must differ
# from the English one (the reason is told in Japanese, not in the engine's English).
run_failed missing en
run_failed folder en
run_failed missing ja
n=$(differing failed-missing-ja failed-missing-en)
((n > 2000)) || fail "failed: the Japanese banner differs from the English one in only $n pixels"
compare "$work/failed-missing-en.png" "$work/failed-folder-en.png" -compose src \
  -highlight-color white -lowlight-color black "$work/reason.png" 2>/dev/null || true
read -r _ rows _ top < <(convert "$work/reason.png" -format "%@\n" info: | awk -F '[x+]' '{print $1, $2, $3, $4}')
((rows > 5 && rows < 60)) || fail "failed: the reasons for a missing file and a folder differ in $rows rows"
for language in en ja; do
  convert "$work/failed-missing-$language.png" -crop "1600x$rows+0+$top" +repage "$work/reason-$language.png"
done
n=$(differing reason-ja reason-en)
((n > 200)) || fail "failed: the reason reads the same in Japanese as in English ($n pixels differ)"
echo "check_languages: the read-failure reason differs from English in $n pixels"
echo "check_languages: ok"
