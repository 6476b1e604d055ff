#!/usr/bin/env bash
# The real launcher window under Xvfb, driven by xdotool: run as
#   with_xvfb.sh window_test.sh LAUNCHER ARTIFACTS HOLDING_SERVER (tests/support)
# LAUNCHER is quillmark; it reports its status line to the file named by
# QUILLMARK_STATUS_FILE.
set -euo pipefail
probe="$1"
artifacts="$2"
holding_server="$3"
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/lib/nginx.sh"
mkdir -p "$artifacts"
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
  nginx_stop
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  [ -f "$work/probe.log" ] && { echo "--- the launcher said:" >&2; cat "$work/probe.log" >&2; }
  exit 1
}
pass() { echo "ok - $*"; passed=$((passed + 1)); }
source "$root/tests/ui/window_checks.sh"
passed=0

# Waits up to $1 seconds for a command to succeed.
wait_for() {
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do [ $SECONDS -lt "$deadline" ] || return 1; sleep 0.1; done
}
window_id() { xdotool search --name "^$1\$" | head -1; }
geometry() { xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width:/{w=$NF} /Height:/{h=$NF} END{print x, y, w, h}'; }
status_of() { cat "$work/status-$1.txt" 2>/dev/null || true; }
# The lines under the gauges, as the launcher last drew them.
lines_of() { cat "$work/status-$1.txt.lines" 2>/dev/null || true; }
# The pixels of the first line under the gauges, of the window at X Y.
line_pixels() { import -window root -crop "524x13+$(($1 + 33))+$(($2 + 556))" -depth 8 rgb:- | md5sum; }
# Whether the pixel at X Y shows COLOUR, or (with !) anything else.
shows() { if [ "$1" = "!" ]; then [ "$(pixel "$2" "$3")" != "$4" ]; else [ "$(pixel "$1" "$2")" = "$3" ]; fi; }

# --- a small client on nginx; the big file held back until the test has ----
# --- seen its download, however busy the machine --------------------------
server="$work/server"
mkdir -p "$server/system"
head -c 3000000 /dev/urandom >"$work/big.dat"
printf 'readme\n' >"$work/readme.txt"
bzip2 -c "$work/big.dat" >"$server/system/big.dat.bz2"
bzip2 -c "$work/readme.txt" >"$server/readme.txt.bz2"
{
  printf '[settings]\r\nRev|2\r\nModHosts|0\r\n[/settings]\r\n[files_critical]\r\n'
  printf 'system\\big.dat|%s|%s\r\n' "$(md5sum <"$work/big.dat" | cut -c1-32)" "$(stat -c %s "$server/system/big.dat.bz2")"
  printf 'readme.txt|%s|%s\r\n' "$(md5sum <"$work/readme.txt" | cut -c1-32)" "$(stat -c %s "$server/readme.txt.bz2")"
  printf '[/files_critical]\r\n'
} | bzip2 >"$server/files.lst.bz2"
# The same client under /slow/, sent at a steady pace: long enough for the
# window to measure a speed, however busy the machine.
mkdir -p "$server/slow/system"
cp "$server/system/big.dat.bz2" "$server/slow/system/"
cp "$server/readme.txt.bz2" "$server/files.lst.bz2" "$server/slow/"
"$holding_server" "$server/system/big.dat.bz2" "$work/release" "$work/holding.port" & pids+=("$!")
wait_for 30 test -s "$work/holding.port" || fail "the holding server did not start"
NGINX_EXTRA="location = /system/big.dat.bz2 { proxy_pass http://127.0.0.1:$(cat "$work/holding.port"); proxy_buffering off; } location /slow/ { limit_rate 200k; }" \
  nginx_start "$server" "$work/nginx"

# --- missing settings: the message, then the program ends --------------------
mkdir -p "$work/empty"
screen=$(pixel 0 0) # what the screen shows where no window is, before any is
(cd "$work/empty" && QUILLMARK_STATUS_FILE="$work/status-empty.txt" exec "$probe" >>"$work/probe.log" 2>&1) & pid=$!; pids+=("$pid")
wait_for 30 window_id Quillmark || fail "no message box"
read -r bx by bw bh <<<"$(geometry "$(window_id Quillmark)")"
wait_for 30 shows ! $((bx + 4)) $((by + 4)) "$screen" || fail "the message box is not drawn"
import -window root "$artifacts/window-missing-settings.png"
xdotool mousemove $((bx + bw / 2)) $((by + bh - 24)) click 1 # its OK button
wait_for 30 bash -c "! kill -0 $pid" || fail "the program did not end after the message"
pass "missing _settings.ini shows the message and the program ends"

# --- the window, its shape and the timer's run --------------------------------
client="$work/client"
mkdir -p "$client/game"
printf '[main]\r\nUpdatesUrl=%s\r\nInstalled=1\r\nRunCustom=game\\run.sh\r\n' "$NGINX_URL" >"$client/_settings.ini"
printf '#!/bin/sh\necho started > started.txt\n' >"$client/game/run.sh"
(cd "$client" && QUILLMARK_STATUS_FILE="$work/status-client.txt" exec "$probe" >>"$work/probe.log" 2>&1) & pid=$!; pids+=("$pid")
wait_for 30 window_id Quillmark || fail "no window"
win=$(window_id Quillmark)
read -r x y w h <<<"$(geometry "$win")"
[ "$w $h" = "800 599" ] || fail "size $w x $h"
sw=$(xdpyinfo | awk '/dimensions:/{split($2,a,"x"); print a[1]}')
sh=$(xdpyinfo | awk '/dimensions:/{split($2,a,"x"); print a[2]}')
[ "$x" -eq $(((sw - 800) / 2)) ] && [ "$y" -eq $(((sh - 599) / 2)) ] || fail "not centred: $x,$y"
pass "borderless 800x599 window centred on the screen"

# The artwork's frame runs from pixel 4 to 795: outside it, all is key colour.
xwininfo -shape -id "$win" | grep -q 'shape extents:  792x592+4+4' || fail "no shape"
wait_for 30 shows ! $((x + 400)) $((y + 100)) "#000000" || fail "the skin is not drawn"
[ "$(pixel "$x" "$y")" != "#FF00FF" ] || fail "the key-coloured corner is drawn"
pass "the shape cuts the key-coloured pixels"

check_rounded_corners "$x" "$y"

wait_for 60 bash -c "[ \"\$(cat '$work/status-client.txt' 2>/dev/null)\" = 'Downloading system\\big.dat' ]" \
  || fail "no download shown: '$(status_of client)'"
# The file gauge shows the first piece (its bar's colour at its left end);
# the play button is hidden while the run goes on.
wait_for 30 shows $((x + 128)) $((y + 533)) "#3E5B96" || fail "the file gauge shows no progress"
hidden_play=$(pixel $((x + 736)) $((y + 536)))
wait_for 30 bash -c "grep -Eq '^[0-9.]+ KiB of 2.9 MiB' '$work/status-client.txt.lines'" \
  || fail "no size under the gauges: '$(lines_of client)'"
import -window root -crop "800x599+$x+$y" "$artifacts/window-running.png"
touch "$work/release"
wait_for 60 bash -c "[ \"\$(cat '$work/status-client.txt' 2>/dev/null)\" = 'All the files have been updated' ]" \
  || fail "the run did not end well: '$(status_of client)'"
cmp -s "$client/system/big.dat" "$work/big.dat" || fail "client file differs"
grep -q 'AtRevision=2' "$client/_settings.ini" || fail "revision not stored"
wait_for 30 shows ! $((x + 736)) $((y + 536)) "$hidden_play" || fail "the play button is not drawn"
wait_for 30 shows $((x + 128)) $((y + 533)) "#000000" || fail "the file gauge is not emptied"
wait_for 30 bash -c "grep -q '^2 files fetched, ' '$work/status-client.txt.lines'" \
  || fail "the run's lines do not say what it did: '$(lines_of client)'"
import -window root -crop "800x599+$x+$y" "$artifacts/window-idle.png"
pass "the timer's run updates the client and ends on 'All the files have been updated'"

# --- dragging -----------------------------------------------------------------
at() { [ "$(geometry "$win" | cut -d' ' -f1-2)" = "$1 $2" ]; }
# Each step waits for the window to follow the pointer, however busy the
# machine, before the next.
xdotool mousemove $((x + 400)) $((y + 100)) mousedown 1 mousemove $((x + 430)) $((y + 140))
wait_for 30 at $((x + 30)) $((y + 40)) || fail "drag moved to $(geometry "$win") from $x,$y"
xdotool mousemove $((x + 450)) $((y + 130))
wait_for 30 at $((x + 50)) $((y + 30)) || fail "drag moved to $(geometry "$win") from $x,$y"
xdotool mouseup 1
pass "dragging the skin moves the window with the grabbed point under the pointer"
x=$((x + 50)); y=$((y + 30))
xdotool mousemove $((x + 300)) $((y + 518)) mousedown 1 mousemove $((x + 360)) $((y + 400)) mouseup 1
# The launcher takes events in the order they came: a drag of the skin
# after the press lands where it alone puts the window only if the press
# on the status line moved nothing.
xdotool mousemove $((x + 400)) $((y + 100)) mousedown 1 mousemove $((x + 420)) $((y + 110))
wait_for 30 at $((x + 20)) $((y + 10)) || fail "pressing the status line moved the window: $(geometry "$win") from $x,$y"
xdotool mouseup 1
pass "pressing the status line does not move the window"
x=$((x + 20)); y=$((y + 10))

# --- Esc and the mouse's other buttons do nothing -------------------------------
# The launcher takes events in the order they came: a button that lights up
# or goes dark under the pointer after them tells that it has taken them.
exit_normal=$(pixel $((x + 577)) $((y + 553)))
play_normal=$(pixel $((x + 717)) $((y + 536)))
xdotool windowfocus "$win" key Escape mousemove $((x + 577)) $((y + 553))
wait_for 30 shows ! $((x + 577)) $((y + 553)) "$exit_normal" || {
  kill -0 "$pid" 2>/dev/null || fail "Esc closed the launcher"
  fail "the exit button does not light up under the pointer"; }
xdotool mousemove $((x + 717)) $((y + 536))
wait_for 30 shows ! $((x + 717)) $((y + 536)) "$play_normal" || fail "the play button does not light up under the pointer"
xdotool click 8 click 9 click 4 click 5 mousemove $((x + 400)) $((y + 100))
wait_for 30 shows $((x + 717)) $((y + 536)) "$play_normal" || {
  kill -0 "$pid" 2>/dev/null || fail "a button other than the left one closed the launcher"
  fail "the play button stays lit with the pointer gone"; }
[ ! -f "$client/game/started.txt" ] || fail "a button other than the left one started the game"
kill -0 "$pid" 2>/dev/null || fail "a button other than the left one closed the launcher"
pass "Esc, back, forward and the wheel leave the launcher as it is"

# --- play: the game starts in its folder, the launcher ends ---------------------
xdotool mousemove $((x + 736)) $((y + 536)) click 1
wait_for 30 test -f "$client/game/started.txt" || fail "the game did not start"
wait_for 30 bash -c "! kill -0 $pid" || fail "the launcher did not end after play"
pass "the play button starts the game and the launcher exits"

# --- the lines under the gauges: size and speed, then why a run failed ---------
# Waits for the window of a launcher that ended to be gone.
gone() { ! xdotool search --name '^Quillmark$' >/dev/null 2>&1; }
wait_for 30 gone || fail "the window stays after the launcher ended"
start_client() { # NAME URL
  mkdir -p "$work/$1"
  printf '[main]\r\nUpdatesUrl=%s\r\nInstalled=1\r\n' "$2" >"$work/$1/_settings.ini"
  (cd "$work/$1" && QUILLMARK_STATUS_FILE="$work/status-$1.txt" exec "$probe" >>"$work/probe.log" 2>&1) & pid=$!; pids+=("$pid")
  wait_for 30 window_id Quillmark || fail "no window for $1"
  win=$(window_id Quillmark)
  read -r x y w h <<<"$(geometry "$win")"
}
exit_launcher() {
  xdotool mousemove $((x + 627)) $((y + 552)) click 1
  wait_for 30 bash -c "! kill -0 $pid" || fail "the launcher did not end after Exit"
  wait_for 30 gone || fail "the window stays after Exit"
}

start_client slow "${NGINX_URL}slow/"
blank=$(line_pixels "$x" "$y")
wait_for 90 bash -c "grep -Eq '^[0-9.]+ [KM]iB of 2.9 MiB  [0-9.]+ [KM]iB/s  [0-9]+ s left' '$work/status-slow.txt.lines'" \
  || fail "no size and speed under the gauges: '$(lines_of slow)'"
wait_for 30 bash -c "[ \"\$(line_pixels $x $y)\" != '$blank' ]" || fail "the size and speed are not drawn"
[ "$(status_of slow)" = 'Downloading system\big.dat' ] || fail "the status line is not the download's: '$(status_of slow)'"
import -window root -crop "800x599+$x+$y" "$artifacts/window-running-speed.png"
pass "a running update shows its size, speed and time left under the gauges: $(head -1 "$work/status-slow.txt.lines")"
wait_for 90 bash -c "[ \"\$(cat '$work/status-slow.txt' 2>/dev/null)\" = 'All the files have been updated' ]" \
  || fail "the slow run did not end well: '$(status_of slow)'"
exit_launcher

# Nothing listens on port 9 (discard) of the loopback.
start_client down "http://127.0.0.1:9/"
blank=$(line_pixels "$x" "$y")
wait_for 90 bash -c "[ \"\$(cat '$work/status-down.txt' 2>/dev/null)\" = 'Update Failed' ]" \
  || fail "a server that is down does not fail the update: '$(status_of down)'"
wait_for 30 bash -c "grep -qx 'the update server does not answer: 127.0.0.1:9 refused the connection' '$work/status-down.txt.lines'" \
  || fail "no reason beside 'Update Failed': '$(lines_of down)'"
grep -qx "More in the log: $work/down/.quillmark/quillmark.log" "$work/status-down.txt.lines" \
  || fail "the log is not named: '$(lines_of down)'"
wait_for 30 bash -c "[ \"\$(line_pixels $x $y)\" != '$blank' ]" || fail "the reason is not drawn"
import -window root -crop "800x599+$x+$y" "$artifacts/window-failed.png"
pass "a failed update says why beside 'Update Failed', and where the log is"
exit_launcher

echo "$passed passed, 0 failed"
