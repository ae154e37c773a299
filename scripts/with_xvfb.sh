#!/usr/bin/env bash
# Runs a command on a virtual X server of its own: with_xvfb.sh WIDTHxHEIGHTxDEPTH CMD ARGS...
# Xvfb takes a free display number itself (-displayfd), so tests started side by side never
# race for one number or end up sharing a server that another test then shuts down. The
# server never resets: by default an X server resets when its last client leaves and refuses
# connections meanwhile, which a test opening one window after another would run into.
set -uo pipefail
if (($# < 2)); then
  echo "usage: with_xvfb.sh WIDTHxHEIGHTxDEPTH COMMAND [ARGS...]" >&2
  exit 2
fi
screen="$1"
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/with-xvfb.XXXXXX")
server=""
cleanup() {
  if [[ -n "$server" ]]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$work/display" 2>"$work/server.log" &
server=$!
for _ in $(seq 1 600); do
  [[ -s "$work/display" ]] && break
  if ! kill -0 "$server" 2>/dev/null; then
    break
  fi
  sleep 0.05
done
number=$(tr -dc '0-9' <"$work/display")
if [[ -z "$number" ]]; then
  echo "with_xvfb.sh: the virtual X server did not start" >&2
  cat "$work/server.log" >&2
  exit 1
fi
export DISPLAY=":$number"
unset XAUTHORITY
"$@"
