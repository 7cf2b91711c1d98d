#!/usr/bin/env bash
# Runs a window test on a virtual display and in a home of its own, so that
# window tests can run side by side:
#
#   on-own-display.sh "<Xvfb options>" <command> [arguments...]
#
# Xvfb picks a free display number itself and writes it to a descriptor once
# it accepts clients (-displayfd): two tests starting at the same moment can
# not take the same number, as they can with xvfb-run -a. The display listens
# on its local socket only and, as with xvfb-run, takes only clients with the
# run's own cookie: since the number is known only once Xvfb runs, the cookie
# is written for every number it could take. The command's status is this
# script's.
set -euo pipefail
options=$1
shift
work="$(mktemp -d "${TMPDIR:-/tmp}/bfx-display.XXXXXX")"
xvfb=""
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
auth="$work/Xauthority"
cookie="$(mcookie)"
for n in $(seq 0 999); do echo "add :$n . $cookie"; done | xauth -q -f "$auth" source - 2>/dev/null
# The options are separate words ("-screen 0 1600x1000x24").
# shellcheck disable=SC2086
Xvfb -displayfd 3 -nolisten tcp -auth "$auth" $options 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 600); do
  [ -s "$work/display" ] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then
    cat "$work/xvfb.log" >&2
    echo "on-own-display: Xvfb did not start" >&2
    exit 1
  fi
  sleep 0.05
done
if [ ! -s "$work/display" ]; then
  cat "$work/xvfb.log" >&2
  echo "on-own-display: Xvfb gave no display in 30 s" >&2
  exit 1
fi
mkdir "$work/home"
status=0
env -u WAYLAND_DISPLAY DISPLAY=":$(head -n 1 "$work/display")" XAUTHORITY="$auth" HOME="$work/home" "$@" || status=$?
exit "$status"
