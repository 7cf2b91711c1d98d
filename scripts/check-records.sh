#!/usr/bin/env bash
# The record shapes every change keeps: what crosses to the window or leaves
# the catalog is declared once. Fails, naming each place, on
#   - a JSON field written by hand (`x["key"] = ...`): give the record a
#     `json_table()` instead;
#   - a catalog column read outside core/db (`Statement::column_*`) or by a
#     hand-counted number (`r.i64(3)`): read the row with `RowReader::into`;
#   - a key-array reader (a constexpr array of keys and a `switch` on the
#     position of the key found): the record's table reads it;
#   - with the generator (bfx-bridge-gen) named, a command argument or reply,
#     or an event payload, that is neither a record with a table nor a primitive;
#     and a type name in the window's declarations that none of them defines (a
#     `ts_name` or `.ts("…")` naming a type by hand), which would have to be
#     declared by hand in the front end, out of the tables' reach.
# Tests, benchmarks and fuzz harnesses are not held to it. Exceptions, each
# with its reason, are in scripts/records-allowed.txt.
#
#   scripts/check-records.sh [<bfx-bridge-gen>]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
generator="${1:-}"

entries() { sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^[[:space:]]*$/d' "$1"; }
mapfile -t allowed < <(entries scripts/records-allowed.txt)

# A file is passed over when the allow-list names it.
passed_over() {
  local path="$1" entry
  for entry in "${allowed[@]}"; do [[ "$path" == "$entry" ]] && return 0; done
  return 1
}

faults=0
fault() {
  echo "check-records: $1"
  faults=$((faults + 1))
}

sources=('*.cpp' '*.hpp' ':!*/tests/*' ':!bench/*' ':!*/fuzz/*')
scan() {
  local why="$1" pattern="$2"
  shift 2
  local line path
  while IFS= read -r line; do
    path="${line%%:*}"
    passed_over "$path" || fault "$line: $why"
  done < <(git grep --untracked -nE "$pattern" -- "${sources[@]}" "$@" || true)
}

scan 'a JSON field written by hand: give the record a json_table()' '\["[^"]+"\][[:space:]]*=([^=]|$)'
scan 'a catalog column read outside core/db: read the row with db::RowReader::into' \
  '\bcolumn_(i64|f64|text|blob|opt_i64|opt_f64|opt_text|type)\(' ':!core/db/*'
scan 'a column read by a hand-counted number: read the row with db::RowReader::into' \
  '\.(i64|opt_i64|f64|opt_f64|text|opt_text|boolean|opt_boolean|blob|opt_blob)\([0-9]+\)' ':!core/db/*'
scan 'a key-array reader: read the record through its json_table()' \
  'std::array<std::string_view, *[0-9]+> *[a-z_]*keys'

if [[ -n "$generator" ]]; then
  # "<file> command <name> <key|reply>", "event <name>" and "undefined <type>", one a line.
  while read -r first second name what; do
    if [[ "$first" == undefined ]]; then
      fault "the type $second is named in web/src/bridge.gen.ts but declared by no record: name it by its C++ type"
    elif [[ "$first" == event ]]; then
      fault "the event \"$second\" sends a payload without a table: give it a record with a json_table()"
    else
      passed_over "$first" ||
        fault "$first: the command $name has no table for its $what: reply or read a record with a json_table()"
    fi
  done < <("$generator" --untyped)
fi

if ((faults > 0)); then
  echo "check-records: $faults place(s) break the record rules (docs/ARCHITECTURE.md, Conventions)" >&2
  exit 1
fi
