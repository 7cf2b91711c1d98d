#!/usr/bin/env bash
# Installs the dependencies, builds the program and starts it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
# shellcheck source=scripts/ccache-env.sh
. "$here/scripts/ccache-env.sh"
# shellcheck source=scripts/build-options.sh
. "$here/scripts/build-options.sh"
# Warnings are shown, not fatal (BFX_WERROR's default): CI turns them into
# errors on the same options.
cmake -S "$here" -B "$here/build/release" "${bfx_program_options[@]}" -DBFX_BUILD_TESTS=OFF
cmake --build "$here/build/release"
cmake --build "$here/build/release" --target third-party-notices
export ORT_DYLIB_PATH="${ORT_DYLIB_PATH:-$here/.deps/onnxruntime/libonnxruntime.so.1}"
exec "$here/build/release/app/brimcott_framesift" "$@"
