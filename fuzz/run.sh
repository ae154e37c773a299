#!/usr/bin/env bash
# Builds the read_score fuzz target with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, seeds a corpus from the test fixtures and runs it.
#   fuzz/run.sh [seconds]            (default 60; 0 builds and seeds only)
# Environment: BUILD_DIR (default build-fuzz), CXX (default clang++-16), JOBS (compilers
# at once, default 3).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
SECONDS_TO_RUN=${1:-60}
BUILD_DIR=${BUILD_DIR:-build-fuzz}
CXX=${CXX:-clang++-16}
JOBS=${JOBS:-3}
case "$BUILD_DIR" in /*) OUT=$BUILD_DIR ;; *) OUT=$ROOT/$BUILD_DIR ;; esac
mkdir -p "$OUT/obj" "$OUT/corpus" "$OUT/artifacts"

# libstdc++ 12 offers std::expected only when __cpp_concepts is 202002L; clang 16
# implements what that value stands for (conditionally trivial special members) but
# still reports 201907L, so the value is set here for this build only.
FLAGS=(-std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -O1 -g -ffp-contract=off
       -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
       -I "$ROOT/cores/base-core/include" -I "$ROOT/cores/midi-core/include"
       -I "$ROOT/cores/score-core/include")

# What opening a score needs: the base helpers, the score model and errors, the reader.
SOURCES=(
  "$ROOT"/cores/base-core/src/*.cpp
  "$ROOT"/cores/midi-core/src/files/write/smf_export_error.cpp
  "$ROOT"/cores/score-core/src/model/*.cpp
  "$ROOT"/cores/score-core/src/edit/correction.cpp
  "$ROOT"/cores/score-core/src/edit/snapshot.cpp
  "$ROOT"/cores/score-core/src/score_error.cpp
  "$ROOT"/cores/score-core/src/timeline/metronome.cpp
  "$ROOT"/cores/score-core/src/musicxml/reader.cpp
  "$ROOT"/cores/score-core/src/musicxml/score_file.cpp
  "$ROOT"/cores/score-core/src/musicxml/utf8.cpp
  "$ROOT"/cores/score-core/src/musicxml/xml_tokenizer.cpp
)
OBJECTS=()
running=0
for source in "${SOURCES[@]}"; do
  object="$OUT/obj/$(echo "${source#"$ROOT"/}" | tr '/' '_').o"
  OBJECTS+=("$object")
  if [[ ! -f "$object" || "$source" -nt "$object" ]]; then
    # At most JOBS compilers at once.
    if [[ "$running" -ge "$JOBS" ]]; then
      wait -n
      running=$((running - 1))
    fi
    "$CXX" "${FLAGS[@]}" -c "$source" -o "$object" &
    running=$((running + 1))
  fi
done
wait
"$CXX" "${FLAGS[@]}" -fsanitize=fuzzer "$ROOT/fuzz/read_score_fuzzer.cpp" "${OBJECTS[@]}" \
  -lzip -lz -o "$OUT/read_score_fuzzer"

# Seeds: every MusicXML fixture, plain and packed as .mxl with and without a mimetype.
find "$ROOT/cores/score-core/tests/data/musicxml" "$ROOT/products/tavrin/tests/end_to_end" \
  -name '*.musicxml' -exec cp {} "$OUT/corpus/" \;
/usr/bin/python3 - "$OUT/corpus" <<'PY'
import pathlib, sys, zipfile
corpus = pathlib.Path(sys.argv[1])
for index, source in enumerate(sorted(corpus.glob('*.musicxml'))):
    target = corpus / (source.stem + '.mxl')
    with zipfile.ZipFile(target, 'w', zipfile.ZIP_DEFLATED) as archive:
        if index % 2 == 0:
            archive.writestr(zipfile.ZipInfo('mimetype'), 'application/vnd.recordare.musicxml')
        archive.writestr('META-INF/container.xml',
                         '<container><rootfiles><rootfile full-path="%s"/></rootfiles></container>'
                         % source.name)
        archive.write(source, source.name)
PY

if [[ "$SECONDS_TO_RUN" -gt 0 ]]; then
  "$OUT/read_score_fuzzer" "$OUT/corpus" -dict="$ROOT/fuzz/musicxml.dict" \
    -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$OUT/artifacts/" -print_final_stats=1
fi
