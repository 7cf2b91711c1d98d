#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs the whole test suite.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
jobs="$(nproc)"
# Optimised like the program, without debug information: -g costs a third of
# the compile time and the suite must build quickly on a two-core machine.
cmake -S "$here" -B "$here/build/test" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DBFX_BUILD_TESTS=ON -DBFX_BUILD_BENCH=ON
cmake --build "$here/build/test" -j "$jobs"
export ORT_DYLIB_PATH="${ORT_DYLIB_PATH:-$here/.deps/onnxruntime/libonnxruntime.so.1}"
cd "$here/build/test"
ctest -j "$jobs" --output-on-failure --timeout 600
