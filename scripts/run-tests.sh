#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs the whole test suite.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
jobs="$(nproc)"
cmake -S "$here" -B "$here/build/test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBFX_BUILD_TESTS=ON \
  -DBFX_BUILD_BENCH=ON
cmake --build "$here/build/test" -j "$jobs"
export ORT_DYLIB_PATH="${ORT_DYLIB_PATH:-$here/.deps/onnxruntime/libonnxruntime.so.1}"
cd "$here/build/test"
ctest -j "$jobs" --output-on-failure --timeout 600
