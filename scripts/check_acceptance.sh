#!/usr/bin/env bash
# Runs the headless acceptance run through ./run.sh into a fresh folder and checks its files
# with independent tools: the MusicXML against the MusicXML 3.1 schema, the MIDI file with mido.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$here/run.sh" --acceptance-smoke --output-dir "$out"

names=$(cd "$out" && ls -A | sort | tr '\n' ' ')
if [[ "$names" != "report.json score.mid score.musicxml " ]]; then
  echo "check_acceptance: unexpected files: $names" >&2
  exit 1
fi

schema="$here/../shared/musicxml-3.1/musicxml.xsd"
if [[ -f "$schema" ]]; then
  xmllint --noout --nonet --schema "$schema" "$out/score.musicxml"
else
  echo "check_acceptance: no MusicXML schema at $schema; schema check skipped" >&2
fi

/usr/bin/python3 - "$out/score.mid" <<'PY'
import sys, mido
f = mido.MidiFile(sys.argv[1])
notes = sum(1 for t in f.tracks for m in t if m.type == 'note_on' and m.velocity > 0)
programs = {m.program for t in f.tracks for m in t if m.type == 'program_change'}
tempos = [m.tempo for t in f.tracks for m in t if m.type == 'set_tempo']
assert notes == 73, f"{notes} note-ons"  # 74 written notes; the tied D5 sounds once
assert programs == {0}, f"programs {programs}"
assert tempos and round(mido.tempo2bpm(tempos[0])) == 72, f"tempos {tempos}"
print(f"check_acceptance: score.mid holds {notes} notes on program 0 at 72 BPM")
PY
echo "check_acceptance: ok"
