#!/usr/bin/env bash
# Checks that our own C and C++ sources follow the committed .clang-format
# (clang-format 14 from Debian); lists every file that does not and fails.
# Changes nothing: `clang-format-14 -i FILE` reformats one.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
format="${CLANG_FORMAT:-clang-format-14}"
if ! command -v "$format" >/dev/null 2>&1; then
  echo "check-format: $format not found (Debian package clang-format-14)" >&2
  exit 2
fi
# Tracked sources only, so build folders and unpacked dependencies are never read.
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.hpp' '*.h' '*.c' '*.cc')
if [ "${#files[@]}" -eq 0 ]; then
  echo "check-format: no sources found" >&2
  exit 2
fi
if ! printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" "$format" --style=file --dry-run --Werror; then
  echo "check-format: the files above do not follow .clang-format" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files follow .clang-format"
