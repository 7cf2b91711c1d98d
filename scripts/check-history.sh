#!/usr/bin/env bash
# The history is where a change says why it was made (docs/performance.md
# and the map send readers there), so every commit since the rule began has
#   - a subject of at most 72 characters, on the first line;
#   - a blank second line and a body after it: what the change is for, what
#     was measured, what was tried and dropped.
# Lists every commit that does not and fails. Commits made before the rule
# (up to and including `since`) are not held to it.
#
#   scripts/check-history.sh [<revision>]   (HEAD by default)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
since=97ff4a58ede3ef3b0537f53c992242d1181c8350
tip="${1:-HEAD}"
max_subject=72

if git cat-file -e "$since^{commit}" 2>/dev/null; then
  mapfile -t commits < <(git rev-list "$tip" --not "$since")
elif [[ "$(git rev-parse --is-shallow-repository)" == true ]]; then
  # A shallow clone that stops after the rule began holds only commits the
  # rule covers.
  mapfile -t commits < <(git rev-list "$tip")
else
  echo "check-history: the commit $since, where the rule begins, is not in this history" >&2
  exit 2
fi

faults=0
for commit in "${commits[@]}"; do
  message="$(git log -1 --format=%B "$commit")"
  subject="$(sed -n 1p <<<"$message")"
  second="$(sed -n 2p <<<"$message")"
  body="$(sed -n '3,$p' <<<"$message" | grep -v '^[[:space:]]*$' || true)"
  why=()
  ((${#subject} <= max_subject)) || why+=("a subject of ${#subject} characters (at most $max_subject)")
  [[ -z "${second//[[:space:]]/}" ]] || why+=("no blank line after the subject")
  [[ -n "$body" ]] || why+=("no body saying why")
  if ((${#why[@]})); then
    printf 'check-history: %s "%s": %s\n' "${commit:0:12}" "$subject" "$(IFS=';'; echo "${why[*]}" | sed 's/;/; /g')"
    faults=$((faults + 1))
  fi
done
if ((faults)); then
  echo "check-history: $faults commit(s) do not say what and why; reword them (git rebase -i, reword)" >&2
  exit 1
fi
echo "check-history: ${#commits[@]} commit(s) checked"
