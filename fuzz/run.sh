#!/usr/bin/env bash
# Builds a fuzz target with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, seeds
# its corpus and runs it.
#   fuzz/run.sh [seconds] [target]   seconds: default 60, 0 builds and seeds only;
#                                    target: read_score (default) or page_intake
# Environment: BUILD_DIR (default build-fuzz), CXX (default clang++-16), JOBS (compilers
# at once, default 3).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
SECONDS_TO_RUN=${1:-60}
TARGET=${2:-read_score}
BUILD_DIR=${BUILD_DIR:-build-fuzz}
CXX=${CXX:-clang++-16}
JOBS=${JOBS:-3}
case "$BUILD_DIR" in /*) OUT=$BUILD_DIR ;; *) OUT=$ROOT/$BUILD_DIR ;; esac
case "$TARGET" in
  read_score) CORPUS=$OUT/corpus ARTIFACTS=$OUT/artifacts TIMEOUT=10 ;;
  # Up to four pages an input, each allowed 5 s by the clock, on a machine that may be busy.
  page_intake) CORPUS=$OUT/corpus-page ARTIFACTS=$OUT/artifacts-page TIMEOUT=60 ;;
  *) echo "unknown target: $TARGET" >&2; exit 2 ;;
esac
mkdir -p "$OUT/obj" "$CORPUS" "$ARTIFACTS"

# libstdc++ 12 offers std::expected only when __cpp_concepts is 202002L; clang 16
# implements what that value stands for (conditionally trivial special members) but
# still reports 201907L, so the value is set here for this build only.
FLAGS=(-std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -O1 -g -ffp-contract=off
       -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
       -I "$ROOT/cores/base-core/include" -I "$ROOT/cores/midi-core/include"
       -I "$ROOT/cores/score-core/include" -I "$ROOT/cores/page-core/include"
       $(pkg-config --cflags poppler-cpp libpng libjpeg stb))

if [[ "$TARGET" == read_score ]]; then
  # What opening a score needs: the base helpers, the score model and errors, the reader;
  # and the fresh writer, whose output every score that opens must read back the same.
  SOURCES=(
    "$ROOT"/cores/base-core/src/*.cpp
    "$ROOT"/cores/midi-core/src/files/write/smf_export_error.cpp
    "$ROOT"/cores/score-core/src/model/*.cpp
    "$ROOT"/cores/score-core/src/edit/correction.cpp
    "$ROOT"/cores/score-core/src/edit/snapshot.cpp
    "$ROOT"/cores/score-core/src/score_error.cpp
    "$ROOT"/cores/score-core/src/timeline/metronome.cpp
    "$ROOT"/cores/score-core/src/validate/measures.cpp
    "$ROOT"/cores/score-core/src/musicxml/note_writer.cpp
    "$ROOT"/cores/score-core/src/musicxml/reader.cpp
    "$ROOT"/cores/score-core/src/musicxml/score_file.cpp
    "$ROOT"/cores/score-core/src/musicxml/utf8.cpp
    "$ROOT"/cores/score-core/src/musicxml/writer.cpp
    "$ROOT"/cores/score-core/src/musicxml/xml_tokenizer.cpp
  )
  LIBS=(-lzip -lz)
else
  # Page intake: PDF pages (each drawn in a child process) and photos.
  SOURCES=(
    "$ROOT"/cores/base-core/src/*.cpp
    "$ROOT"/cores/page-core/src/normalize/*.cpp
  )
  LIBS=($(pkg-config --libs poppler-cpp libpng libjpeg stb) -lpthread)
fi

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
"$CXX" "${FLAGS[@]}" -fsanitize=fuzzer "$ROOT/fuzz/${TARGET}_fuzzer.cpp" "${OBJECTS[@]}" \
  "${LIBS[@]}" -o "$OUT/${TARGET}_fuzzer"

if [[ "$TARGET" == read_score ]]; then
  # Seeds: every MusicXML fixture, plain and packed as .mxl with and without a mimetype, and
  # the seeded scores of the round-trip tests.
  find "$ROOT/cores/score-core/tests/data/musicxml" "$ROOT/products/tavrin/tests/end_to_end" \
    -name '*.musicxml' -exec cp {} "$CORPUS/" \;
  "$CXX" -std=c++2b -O1 -I "$ROOT/cores/score-core/tests" -x c++ - -o "$OUT/generate_scores" <<'CPP'
#include "generated_scores.hpp"
#include <fstream>
int main(int argc, char** argv) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        std::ofstream(std::string(argv[argc - 1]) + "/generated-" + std::to_string(seed) +
                      ".musicxml") << generated_scores::partwise(seed);
    }
}
CPP
  "$OUT/generate_scores" "$CORPUS"
  /usr/bin/python3 - "$CORPUS" <<'PY'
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
  DICT=(-dict="$ROOT/fuzz/musicxml.dict")
else
  # Seeds: small PDFs (pages with staves, a damaged cross-reference table, no pages, a
  # compressed content stream) and photos (PNG grey, palette and interlaced; JPEG grey and
  # colour; BMP).
  /usr/bin/python3 "$ROOT/fuzz/page_seeds.py" "$CORPUS"
  DICT=(-dict="$ROOT/fuzz/page.dict")
fi

if [[ "$SECONDS_TO_RUN" -gt 0 ]]; then
  "$OUT/${TARGET}_fuzzer" "$CORPUS" "${DICT[@]}" \
    -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -timeout="$TIMEOUT" -rss_limit_mb=2048 \
    -artifact_prefix="$ARTIFACTS/" -print_final_stats=1
fi
