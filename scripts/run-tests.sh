#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs the whole test suite,
# then builds the sanitizer pass (build/asan) and runs its suites.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
jobs="$(nproc)"
stamp() { echo "run-tests: $1 at $(date +%T) ($SECONDS s)"; }
export ORT_DYLIB_PATH="${ORT_DYLIB_PATH:-$here/.deps/onnxruntime/libonnxruntime.so.1}"
# shellcheck source=scripts/ccache-env.sh
. "$here/scripts/ccache-env.sh"

# The sources must follow the committed clang-format style.
stamp "format check"
"$here/scripts/check-format.sh"
# Every commit says what in its subject and why in its body.
stamp "history check"
"$here/scripts/check-history.sh"

# The program's own options (scripts/build-options.sh, as scripts/run-app.sh
# builds it), so the program and libraries the suite tests are the ones a
# photographer runs, and WebEndToEnd.start starts that program as the README's
# first command does. Warnings in our own code are errors here. The
# benchmarks build too and run once on tiny inputs (the BenchSmoke tests), so
# their own sources compile at -O1.
stamp "build"
# shellcheck source=scripts/build-options.sh
. "$here/scripts/build-options.sh"
cmake -S "$here" -B "$here/build/test" "${bfx_program_options[@]}" -DBFX_WERROR=ON \
  -DBFX_BUILD_TESTS=ON -DBFX_BUILD_BENCH=ON -DBFX_BENCH_OPTIMIZE=-O1
cmake --build "$here/build/test" -j "$jobs"
cmake --build "$here/build/test" --target third-party-notices
# What crosses to the window and what is read from the catalog is declared
# once: no hand-written JSON field, column read or key-array reader.
stamp "records check"
"$here/scripts/check-records.sh" "$here/build/test/app/bfx-bridge-gen"
# The sanitizer pass (AddressSanitizer, UndefinedBehaviorSanitizer and the
# standard library's assertions over the file readers with the fuzz replay,
# pictures and hashes, the catalog database and JSON, and the engine) builds
# while the suite runs, at the lowest priority: the window tests mostly wait on
# timers and the display, so on a two-core machine the build takes the idle
# processor instead of running after the suite. -O1 keeps the build short
# (-O0 cannot compile the vector paths' intrinsics, whose immediates need it).
stamp "sanitizer build (in the background)"
asan_log="$here/build/asan-build.log"
mkdir -p "$here/build"
# In a session of its own, so that stopping it stops ninja and the compilers;
# under the idle scheduling class, so that it only takes a processor no test
# wants and the window tests' timings stay those of a machine running the
# suite alone.
setsid chrt --idle 0 bash -c '
  nice -n 19 cmake -S "$1" -B "$1/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" \
    -DBFX_BUILD_TESTS=ON -DBFX_BUILD_BENCH=OFF -DBFX_BUILD_SHELL=OFF -DBFX_SANITIZE=ON -DBFX_WERROR=ON &&
    nice -n 19 cmake --build "$1/build/asan" --target bfx_sanitized -j "$2"
' asan-build "$here" "$jobs" >"$asan_log" 2>&1 &
asan_build=$!
# Whatever way the run ends, no build is left running behind it.
trap 'kill -- "-$asan_build" 2>/dev/null || true' EXIT

stamp "tests"
# A window test that times out on a loaded machine gets one more try; a fault
# that fails twice still fails the run. The resource file lets two window
# tests run at a time, each on a display of its own (web/tests/CMakeLists.txt).
(cd "$here/build/test" && ctest -j "$jobs" --output-on-failure --timeout 600 --repeat until-pass:2 \
  --resource-spec-file "$here/build/test/ctest-resources.json")

stamp "waiting for the sanitizer build"
if ! wait "$asan_build"; then
  cat "$asan_log"
  echo "run-tests: the sanitizer build failed" >&2
  exit 1
fi
trap - EXIT
tail -n 1 "$asan_log"
# Any sanitizer finding ends its test with a failure.
stamp "sanitizer tests"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
(cd "$here/build/asan" && ctest -j "$jobs" --output-on-failure --timeout 900)
stamp "done"
