#!/usr/bin/env bash
# Checks that our own C and C++ sources follow the committed .clang-format
# (clang-format 14 from Debian) and the front end's TypeScript and scripts
# follow web/.prettierrc.json (prettier, pinned in web/package.json); lists
# every file that does not and fails. Changes nothing: `clang-format-14 -i
# FILE` reformats a C++ file, `web/node_modules/.bin/prettier --write FILE`
# a front-end one.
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
# The front end: its pages, unit tests, end-to-end tests and build script.
# The style sheets keep their one-rule-a-line layout and are not checked.
prettier=web/node_modules/.bin/prettier
if [ ! -x "$prettier" ]; then
  echo "check-format: $prettier not found (run \`npm ci\` in web/; scripts/install-deps.sh does)" >&2
  exit 2
fi
mapfile -d '' web_files < <(git ls-files -z -- 'web/src/*.ts' 'web/src/*.tsx' ':!web/src/bridge.gen.ts' 'web/tests/*.ts' 'web/tests/*.mjs' 'web/e2e/*.mjs' \
  'web/build.mjs')
if [ "${#web_files[@]}" -eq 0 ]; then
  echo "check-format: no front-end sources found" >&2
  exit 2
fi
# Prettier is one process on one core: it checks the front end while
# clang-format checks the C++, so on two cores the check before the build
# takes 13 s instead of 23.
"$prettier" --check --log-level warn "${web_files[@]}" &
web_check=$!
status=0
if printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" "$format" --style=file --dry-run --Werror; then
  echo "check-format: ${#files[@]} files follow .clang-format"
else
  echo "check-format: the files above do not follow .clang-format" >&2
  status=1
fi
if wait "$web_check"; then
  echo "check-format: ${#web_files[@]} front-end files follow web/.prettierrc.json"
else
  echo "check-format: the files above do not follow web/.prettierrc.json" >&2
  status=1
fi
exit "$status"
