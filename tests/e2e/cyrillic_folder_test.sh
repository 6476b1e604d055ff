#!/usr/bin/env bash
# The Windows launcher in a client folder named in Cyrillic, under Wine with
# a Russian locale (ANSI 1251, OEM 866), against nginx: the first start reads
# the settings (its shortcut's name in 1251), writes Installed and puts the
# shortcut on the desktop; its run fetches a new launcher, whose update
# script Wine's own cmd runs (its names in 866): the old launcher ends and
# goes, the new one starts and completes the update, and does not replace
# itself again.
#   cyrillic_folder_test.sh QUILLMARK.EXE   (DISPLAY and WINEPREFIX set)
set -euo pipefail
launcher="$1"
source "$(dirname "$0")/prelude.sh"
export LC_ALL=ru_RU.UTF-8 LANG=ru_RU.UTF-8
# The script ends every launcher by its name: none but ours may be running.
trap 'wine taskkill /IM quillmark.exe /F >/dev/null 2>&1 || true; nginx_stop; rm -rf "$work"' EXIT
cp1251() { printf '%s' "$1" | iconv -f UTF-8 -t CP1251; }
requests() { grep -c "GET /$1 " "$work/nginx/access.log" || true; }

server="$work/server"
client="$work/Игры/Клиент сервера"
mkdir -p "$server/system" "$client/system"
# The new launcher: the same program with bytes after its end, so that it
# differs and still runs.
cp "$launcher" "$client/quillmark.exe"
{ cat "$launcher"; printf 'the next version\n'; } >"$work/new.exe"
printf 'the game, new\n' >"$work/game.dat"
printf 'the game, old\n' >"$client/system/game.dat"
bzip2 -c "$work/new.exe" >"$server/quillmark.exe.bz2"
bzip2 -c "$work/game.dat" >"$server/system/game.dat.bz2"
entry() { printf '%s|%s|%s' "$1" "$(md5sum <"$2" | cut -c1-32)" "$(stat -c %s "$3")"; }
{
  printf '[settings]\r\nRev|5\r\nModHosts|0\r\n[/settings]\r\n'
  printf '[self]\r\n%s\r\n[/self]\r\n' "$(entry quillmark.exe "$work/new.exe" "$server/quillmark.exe.bz2")"
  printf '[files_critical]\r\n%s\r\n[/files_critical]\r\n' \
    "$(entry 'system\game.dat' "$work/game.dat" "$server/system/game.dat.bz2")"
} | bzip2 >"$server/files.lst.bz2"
NGINX_EXTRA="access_log $work/nginx/access.log;" nginx_start "$server" "$work/nginx"

link_name="$(cp1251 'Ладья')"
printf '[main]\r\nUpdatesUrl=%s\r\nLinkName=%s\r\nInstalled=0\r\nCreateBackup=1\r\n' \
  "$NGINX_URL" "$link_name" >"$client/_settings.ini"
desktop="$WINEPREFIX/drive_c/users/$(id -un)/Desktop"
shortcut="$desktop/Ладья.lnk"
rm -f "$shortcut"
status_file="$work/status.txt"
status() { cat "$status_file" 2>/dev/null || true; }

(cd "$client" && QUILLMARK_STATUS_FILE="Z:${status_file//\//\\}" exec wine "$client/quillmark.exe" \
  >"$work/wine.log" 2>&1) & old=$!

wait_for 90 test -f "$shortcut" || fail "no shortcut named in Cyrillic on the desktop: $(ls "$desktop")"
grep -qa "^Installed=1" "$client/_settings.ini" || fail "Installed was not written"
grep -qa "^LinkName=$link_name" "$client/_settings.ini" || fail "LinkName was changed"
pass "the first start reads the settings, writes Installed and makes the shortcut"

wait_for 90 cmp -s "$client/quillmark.exe" "$work/new.exe" || fail "the launcher was not replaced: '$(status)'"
wait_for 90 bash -c "! kill -0 $old" || fail "the old launcher still runs"
wait_for 90 test ! -e "$client/Update.bat" || fail "the script did not end"
[ ! -e "$client/quillmark.exe.New" ] || fail "quillmark.exe.New is left"
# The new launcher asks for its own list: the second request of it.
wait_for 90 bash -c "[ \$(grep -cE 'GET /files.lst.bz2[ ?]' '$work/nginx/access.log') -ge 2 ]" \
  || fail "the new launcher did not start"
wait_for 90 test -f "$client/.quillmark/quillmark.1.log" || fail "the new launcher began no log"
pass "Wine's cmd ends the old launcher, swaps the files and starts the new one"

# The old launcher's run goes on until the script ends it, and may have
# fetched the client file by then: the new one's own run, in the log that it
# begins, is what counts. It ends with its summary.
wait_for 90 grep -q "fetched [0-9]*, failed 0" "$client/.quillmark/quillmark.log" \
  || fail "the new launcher's run did not end well: '$(status)' $(cat "$client/.quillmark/quillmark.log")"
cmp -s "$client/system/game.dat" "$work/game.dat" || fail "the client file was not updated"
[ "$(cat "$client/backup/system/game.dat")" = "the game, old" ] || fail "no backup"
grep -qa "^AtRevision=5" "$client/_settings.ini" || fail "the revision was not stored"
grep -qa "^LinkName=$link_name" "$client/_settings.ini" || fail "LinkName was changed"
[ "$(requests quillmark.exe.bz2)" -eq 1 ] || fail "the launcher was fetched $(requests quillmark.exe.bz2) times"
[ ! -e "$client/Update.bat" ] && [ ! -e "$client/quillmark.exe.New" ] || fail "a second swap began"
pass "the new launcher completes the update in the Cyrillic folder and does not swap again"

rm -f "$shortcut"
echo "$passed passed, 0 failed"
