#!/usr/bin/env bash
# The Windows launcher under Wine on the display the test leg runs in:
#   wine_window_test.sh PROBE.EXE ARTIFACTS     (DISPLAY and WINEPREFIX set)
# PROBE.EXE is the test build of quillmark.exe that reports its status line.
set -euo pipefail
probe="$1"
artifacts="$2"
root="$(cd "$(dirname "$0")/../.." && pwd)"
source "$root/scripts/lib/nginx.sh"
mkdir -p "$artifacts"
work="$(mktemp -d)"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  nginx_stop
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
passed=0
pass() { echo "ok - $*"; passed=$((passed + 1)); }
source "$root/tests/ui/window_checks.sh"
wait_for() { # SECONDS COMMAND...
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do [ $SECONDS -lt "$deadline" ] || return 1; sleep 0.1; done
}
# Whether the pixel at X Y shows COLOUR, or (with !) anything else.
shows() { if [ "$1" = "!" ]; then [ "$(pixel "$2" "$3")" != "$4" ]; else [ "$(pixel "$1" "$2")" = "$3" ]; fi; }
geometry() { xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width:/{w=$NF} /Height:/{h=$NF} END{print x, y, w, h}'; }

server="$work/server"
mkdir -p "$server/system"
head -c 2000000 /dev/urandom >"$work/big.dat"
bzip2 -c "$work/big.dat" >"$server/system/big.dat.bz2"
{
  printf '[settings]\r\nRev|3\r\nModHosts|0\r\n[/settings]\r\n[files_critical]\r\n'
  printf 'system\\big.dat|%s|%s\r\n' "$(md5sum <"$work/big.dat" | cut -c1-32)" "$(stat -c %s "$server/system/big.dat.bz2")"
  printf '[/files_critical]\r\n'
} | bzip2 >"$server/files.lst.bz2"
NGINX_EXTRA="limit_rate 200k;" nginx_start "$server" "$work/nginx"

client="$work/client"
mkdir -p "$client"
printf '[main]\r\nUpdatesUrl=%s\r\nInstalled=1\r\n' "$NGINX_URL" >"$client/_settings.ini"
# The launcher writes what its status line shows to this file (Wine sees the
# Linux root as drive Z:).
status_file="$work/status.txt"
status() { cat "$status_file" 2>/dev/null || true; }
# The lines under the gauges go to the same name with ".lines".
lines() { cat "$status_file.lines" 2>/dev/null || true; }

(cd "$client" && QUILLMARK_STATUS_FILE="Z:${status_file//\//\\}" exec wine "$probe") & pid=$!
wait_for 60 bash -c "xdotool search --name '^Quillmark\$' | grep -q ." || fail "no window"
win=$(xdotool search --name '^Quillmark$' | head -1)
read -r x y w h <<<"$(geometry "$win")"
[ "$w $h" = "800 599" ] || fail "size $w x $h"
pass "borderless 800x599 window"

wait_for 30 bash -c "grep -q 'Downloading system' '$status_file' 2>/dev/null" || fail "no download shown: '$(status)'"
# The file gauge shows progress (its bar's colour at its left end); the
# play button is hidden while the run goes on.
wait_for 30 shows $((x + 128)) $((y + 533)) "#3E5B96" || fail "the file gauge shows no progress"
hidden_play=$(pixel $((x + 736)) $((y + 536)))
# The download is held to a steady pace by the server: a speed is measured
# long before it ends, however busy the machine.
wait_for 60 bash -c "grep -Eq '^[0-9.]+ [KM]iB of 1.9 MiB  [0-9.]+ [KM]iB/s  [0-9]+ s left' '$status_file.lines'" \
  || fail "no size and speed under the gauges: '$(lines)'"
import -window root -crop "800x599+$x+$y" "$artifacts/wine-window-running.png"
pass "a running update shows its size, speed and time left: $(head -1 "$status_file.lines")"
wait_for 60 bash -c "grep -qx 'All the files have been updated' '$status_file' 2>/dev/null" \
  || fail "the run did not end well: '$(status)'"
cmp -s "$client/system/big.dat" "$work/big.dat" || fail "client file differs"
grep -q 'AtRevision=3' "$client/_settings.ini" || fail "revision not stored"
wait_for 30 shows ! $((x + 736)) $((y + 536)) "$hidden_play" || fail "the play button is not drawn"
wait_for 30 shows $((x + 128)) $((y + 533)) "#000000" || fail "the file gauge is not emptied"
wait_for 30 bash -c "grep -q '^1 file fetched, 1.9 MiB' '$status_file.lines'" \
  || fail "the run's lines do not say what it did: '$(lines)'"
import -window root -crop "800x599+$x+$y" "$artifacts/wine-window-idle.png"
pass "the timer's run updates the client through WinInet"

check_rounded_corners "$x" "$y"

# The launcher takes events in the order they came: the exit button lit or
# dark under the pointer after them tells that it has taken them.
exit_normal=$(pixel $((x + 577)) $((y + 553)))
xdotool mousemove $((x + 400)) $((y + 200)) click 1 # the window takes the keyboard
xdotool key Escape mousemove $((x + 627)) $((y + 552))
wait_for 30 shows ! $((x + 577)) $((y + 553)) "$exit_normal" || {
  kill -0 "$pid" 2>/dev/null || fail "Esc closed the launcher"
  fail "the exit button does not light up under the pointer"; }
xdotool click 8 click 9 click 4 click 5 mousemove $((x + 400)) $((y + 200))
wait_for 30 shows $((x + 577)) $((y + 553)) "$exit_normal" || {
  kill -0 "$pid" 2>/dev/null || fail "a button other than the left one closed the launcher"
  fail "the exit button stays lit with the pointer gone"; }
kill -0 "$pid" 2>/dev/null || fail "a button other than the left one closed the launcher"
pass "Esc, back, forward and the wheel leave the launcher as it is"

xdotool mousemove $((x + 627)) $((y + 552)) click 1 # Exit
wait_for 30 bash -c "! kill -0 $pid" || fail "the launcher did not end after Exit"
pid=""
pass "Exit ends the launcher"

# Nothing listens on port 9 (discard) of the loopback.
wait_for 30 bash -c "! xdotool search --name '^Quillmark\$' | grep -q ." || fail "the window stays after Exit"
down="$work/down"
mkdir -p "$down"
printf '[main]\r\nUpdatesUrl=http://127.0.0.1:9/\r\nInstalled=1\r\n' >"$down/_settings.ini"
rm -f "$status_file" "$status_file.lines"
(cd "$down" && QUILLMARK_STATUS_FILE="Z:${status_file//\//\\}" exec wine "$probe") & pid=$!
wait_for 60 bash -c "xdotool search --name '^Quillmark\$' | grep -q ." || fail "no window"
win=$(xdotool search --name '^Quillmark$' | head -1)
read -r x y w h <<<"$(geometry "$win")"
wait_for 90 bash -c "grep -qx 'Update Failed' '$status_file' 2>/dev/null" \
  || fail "a server that is down does not fail the update: '$(status)'"
wait_for 30 bash -c "grep -qx 'the update server does not answer: 127.0.0.1:9 refused the connection' '$status_file.lines'" \
  || fail "no reason beside 'Update Failed': '$(lines)'"
grep -q '^More in the log: .*\\down\\.quillmark\\quillmark.log$' "$status_file.lines" \
  || fail "the log is not named: '$(lines)'"
import -window root -crop "800x599+$x+$y" "$artifacts/wine-window-failed.png"
pass "a failed update says why beside 'Update Failed', and where the log is"
xdotool mousemove $((x + 627)) $((y + 552)) click 1 # Exit
wait_for 30 bash -c "! kill -0 $pid" || fail "the launcher did not end after Exit"
pid=""
echo "$passed passed, 0 failed"
