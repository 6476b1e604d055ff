#!/usr/bin/env bash
# The Windows launcher in a client folder named in Cyrillic, under Wine,
# against nginx, with a Russian locale (ANSI 1251, OEM 866), whose code pages
# hold the folder's letters, or an American one (1252, 437), which hold none
# of them. The first start reads the settings (its shortcut's name in the
# ANSI code page), writes Installed and puts the shortcut on the desktop; its
# run fetches a new launcher, whose update script Wine's own cmd runs: the
# old launcher ends and goes, the new one starts with its skin, completes
# the update, and does not replace itself again. In the new one "Check
# files" mends a damaged file and the play button starts the game in the
# game's folder; quillmark-update.exe mends the file once more.
#   cyrillic_folder_test.sh QUILLMARK.EXE QUILLMARK-UPDATE.EXE ru_RU|en_US
#   (DISPLAY and WINEPREFIX set)
set -euo pipefail
launcher="$1"
updater="$2"
locale="$3"
source "$(dirname "$0")/prelude.sh"
source "$root/tests/ui/window_checks.sh"
export LC_ALL=$locale.UTF-8 LANG=$locale.UTF-8
# Under 1252 a folder whose names Wine's short forms make no shorter: the
# launcher cannot take a short form instead, as on a data drive of Windows,
# which has none.
case "$locale" in
  ru_RU) code_page=CP1251 link='Ладья' client="$work/Игры/Клиент сервера" ;;
  en_US) code_page=CP1252 link='Forêt' client="$work/Игры/Клиент" ;;
  *) fail "no such locale here: $locale" ;;
esac
# The script ends every launcher by its name: none but ours may be running.
trap 'wine taskkill /IM quillmark.exe /F >/dev/null 2>&1 || true; nginx_stop; rm -rf "$work"' EXIT
in_code_page() { printf '%s' "$1" | iconv -f UTF-8 -t "$code_page"; }
requests() { grep -c "GET /$1 " "$work/nginx/access.log" || true; }
geometry() { xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width:/{w=$NF} /Height:/{h=$NF} END{print x, y, w, h}'; }
window() { xdotool search --name '^Quillmark$' | head -1; }

server="$work/server"
mkdir -p "$server/system" "$client/system"
# The new launcher: the same program with bytes after its end, so that it
# differs and still runs.
cp "$launcher" "$client/quillmark.exe"
{ cat "$launcher"; printf 'the next version\n'; } >"$work/new.exe"
printf 'the game, new\n' >"$work/game.dat"
printf 'the game, old\n' >"$client/system/game.dat"
# The game: it says that it ran, in the folder it runs in.
printf '@echo off\r\necho started> started.txt\r\n' >"$client/system/game.bat"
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

link_name="$(in_code_page "$link")"
printf '[main]\r\nUpdatesUrl=%s\r\nLinkName=%s\r\nInstalled=0\r\nCreateBackup=1\r\nRunCustom=system\\game.bat\r\n' \
  "$NGINX_URL" "$link_name" >"$client/_settings.ini"
desktop="$WINEPREFIX/drive_c/users/$(id -un)/Desktop"
shortcut="$desktop/$link.lnk"
rm -f "$shortcut"
status_file="$work/status.txt"
status() { cat "$status_file" 2>/dev/null || true; }

(cd "$client" && QUILLMARK_STATUS_FILE="Z:${status_file//\//\\}" exec wine "$client/quillmark.exe" \
  >"$work/wine.log" 2>&1) & old=$!

wait_for 90 test -f "$shortcut" || fail "no shortcut named $link on the desktop: $(ls "$desktop")"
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
if [ "$locale" = en_US ]; then
  # No code page of the system's holds the folder's letters: the launcher
  # names it in its own form (the digest cache notes the folder it is for).
  sed -n 2p "$client/.quillmark/digests" | grep -q '<U+041A><U+043B>' \
    || fail "the folder is not named in the launcher's form: $(sed -n 2p "$client/.quillmark/digests")"
fi
pass "the new launcher completes the update in the Cyrillic folder and does not swap again"

wait_for 30 bash -c "xdotool search --name '^Quillmark\$' | grep -q ." || fail "no window of the new launcher"
read -r x y w h <<<"$(geometry "$(window)")"
[ "$w $h" = "800 599" ] || fail "the window is $w x $h"
check_rounded_corners "$x" "$y"
pass "the new launcher's window is shaped by its skin"

printf 'the game, damaged\n' >"$client/system/game.dat"
xdotool mousemove $((x + 632)) $((y + 517)) click 1 # Check files
wait_for 90 cmp -s "$client/system/game.dat" "$work/game.dat" \
  || fail "Check files did not mend the client file: '$(status)'"
wait_for 90 grep -q "fetched 1, failed 0" "$client/.quillmark/quillmark.log" \
  || fail "the check did not end well: '$(status)' $(cat "$client/.quillmark/quillmark.log")"
pass "Check files mends a damaged file in the Cyrillic folder"

xdotool mousemove $((x + 736)) $((y + 536)) click 1 # Play
wait_for 90 test -f "$client/system/started.txt" || fail "the game was not started in its folder"
wait_for 90 bash -c "! xdotool search --name '^Quillmark\$' | grep -q ." || fail "the launcher did not close"
pass "the play button starts the game with its own folder as the current one"

printf 'the game, damaged again\n' >"$client/system/game.dat"
(cd "$client" && wine "$updater" --full >"$work/update.out" 2>"$work/update.err") \
  || fail "quillmark-update failed: $(cat "$work/update.out" "$work/update.err")"
cmp -s "$client/system/game.dat" "$work/game.dat" || fail "quillmark-update did not mend the file"
grep -q "fetched 1, failed 0" "$work/update.err" || fail "quillmark-update: $(cat "$work/update.err")"
pass "quillmark-update mends it in the Cyrillic folder"

rm -f "$shortcut"
echo "$passed passed, 0 failed"
