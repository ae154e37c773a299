#!/usr/bin/env bash
# Set up, build and run the tavrin program with the given arguments. BUILD_DIR picks the build
# folder (build/release by default; CI points it at the test build it has already made).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/scripts/setup.sh" >&2
export CCACHE_BASEDIR="$here" CCACHE_DEPEND=1
build_dir=${BUILD_DIR:-build/release}
[[ "$build_dir" == /* ]] || build_dir="$here/$build_dir"
# A folder of its own builds the program alone, without the tests (and so without GoogleTest and
# Xvfb); a folder that is already configured (CI's test build) keeps its settings.
configure=(-G Ninja -DCMAKE_BUILD_TYPE=Release)
[[ -f "$build_dir/CMakeCache.txt" ]] || configure+=(-DTAVRIN_TESTS=OFF)
cmake -S "$here" -B "$build_dir" "${configure[@]}" >/dev/null
# The build's output goes to a log, shown when the build fails, so that the program's own
# output is all a run prints.
build_log="$build_dir/run-build.log"
if ! cmake --build "$build_dir" --parallel "$(nproc)" --target tavrin >"$build_log" 2>&1; then
  cat "$build_log" >&2
  echo "run.sh: the tavrin program could not be built" >&2
  exit 1
fi
exec "$build_dir/products/tavrin/tavrin" "$@"
