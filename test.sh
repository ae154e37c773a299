#!/usr/bin/env bash
# Set up, configure, build and run every test. Extra arguments go to CMake's configure step.
# BUILD_DIR picks the build folder (build/test by default); BUILD_TARGETS limits what is
# built (everything by default); CTEST_ARGS adds ctest options.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
# Let ccache share results between clones of the repository, and take the headers a file read
# from the compiler's own dependency list instead of running the preprocessor a second time.
export CCACHE_BASEDIR="$PWD" CCACHE_DEPEND=1
build_dir=${BUILD_DIR:-build/test}
jobs=$(nproc)
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
  -DTAVRIN_TEST_BUILD=ON -DTAVRIN_BENCHMARKS=OFF "$@" >/dev/null
targets=()
for target in ${BUILD_TARGETS:-}; do
  targets+=(--target "$target")
done
cmake --build "$build_dir" --parallel "$jobs" "${targets[@]}"
status=0
# shellcheck disable=SC2086
ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" ${CTEST_ARGS:-} || status=$?
# Tests that need something this machine lacks (a processor feature, the MusicXML schema beside
# the checkout, a Python module) skip and say why; list them with their reasons.
log="$build_dir/Testing/Temporary/LastTest.log"
if [[ -f "$log" ]]; then
  left_out=$(/usr/bin/python3 scripts/list_skipped_tests.py "$log")
  if [[ -n "$left_out" ]]; then
    echo "Checks left out on this machine${TAVRIN_CPU_LIMIT:+ (TAVRIN_CPU_LIMIT=$TAVRIN_CPU_LIMIT)}, and why:"
    echo "$left_out"
  fi
fi
exit "$status"
