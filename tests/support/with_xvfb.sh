#!/usr/bin/env bash
# Runs COMMAND under an X server of its own: Xvfb picks a display no other
# server holds and names it once it takes connections (-displayfd), so two
# of these never meet on one display and nothing starts before its server
# is there; the server ends with the command. It never resets: by default a
# server resets when its last client leaves (a screenshot taken before the
# program starts), and a program that connects then finds no display.
#   with_xvfb.sh COMMAND [ARGS...]
set -euo pipefail
dir=$(mktemp -d -t qm-xvfb.XXXXXX)
pid=""
clean_up() {
  [ -z "$pid" ] || { kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; } || true
  rm -rf "$dir"
}
trap clean_up EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/log" &
pid=$!
deadline=$((SECONDS + 60))
until [ -s "$dir/display" ]; do
  kill -0 "$pid" 2>/dev/null || { echo "Xvfb did not start: $(cat "$dir/log")" >&2; exit 1; }
  [ $SECONDS -lt "$deadline" ] || { echo "Xvfb named no display in 60 s: $(cat "$dir/log")" >&2; exit 1; }
  sleep 0.05
done
export DISPLAY=":$(tr -d '[:space:]' <"$dir/display")"
unset XAUTHORITY
set +e
"$@"
status=$?
# What the server said, where the command failed: a display that went away
# shows there.
[ "$status" -eq 0 ] || { echo "--- Xvfb on $DISPLAY said:" >&2; tail -20 "$dir/log" >&2; }
exit $status
