#!/usr/bin/env bash
# What a player's user may not do in the client folder, said as such:
# quillmark-update (under Wine with "wine") run as a user without root's
# powers, against nginx. A launcher's folder that another user made is no
# other run (exit status 1, not 4, nothing fetched); a client file that this
# user may not read is a failure of that file and is not fetched; a stale
# file that is read-only, or whose folder is, fails with those words and
# keeps its content.
#   player_rights_test.sh QUILLMARK_UPDATE [wine]
# As root the program runs as nobody (setpriv), on files that nobody owns
# and folders that root keeps; as anyone else, on files that permission
# bits keep.
set -euo pipefail
update="$1"
runner="${2:-}"
source "$(dirname "$0")/prelude.sh"
chmod 755 "$work"

server="$work/server"
client="$work/client"
mkdir -p "$server"
as_root=0
[ "$(id -u)" = 0 ] && as_root=1
player=()
mkdir -p "$work/home"
if [ "$as_root" = 1 ]; then
  player=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chown 65534:65534 "$work/home"
fi
if [ -n "$runner" ]; then
  # The player's own Wine prefix: Wine takes none that another user owns.
  export WINEPREFIX="$work/home/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"
  add_exit_trap "HOME='$work/home' ${player[*]} wineserver -k 2>/dev/null || true"
  HOME="$work/home" "${player[@]}" env -u DISPLAY timeout 300 wineboot -i >/dev/null 2>&1 || true
fi

# `name|content` pairs published as the list's critical files, revision 2.
publish() {
  local entries="" pair name content
  for pair in "$@"; do
    name="${pair%%|*}" content="${pair#*|}"
    mkdir -p "$(dirname "$server/$name")"
    printf '%s' "$content" | bzip2 -c >"$server/$name.bz2"
    printf -v entries '%s%s|%s|%s\r\n' "$entries" "${name//\//\\}" \
      "$(printf '%s' "$content" | md5sum | cut -c1-32)" "$(stat -c %s "$server/$name.bz2")"
  done
  printf '[settings]\r\nRev|2\r\nModHosts|0\r\n[/settings]\r\n[files_critical]\r\n%s[/files_critical]\r\n' \
    "$entries" | bzip2 >"$server/files.lst.bz2"
}
# A client folder that the player owns, with its settings at revision 1.
fresh_client() {
  rm -rf "$client" && mkdir -p "$client"
  printf '[main]\r\nUpdatesUrl=%s\r\nAtRevision=1\r\n' "$NGINX_URL" >"$client/_settings.ini"
}
give_to_player() { [ "$as_root" = 0 ] || chown -R 65534:65534 "$@"; }
# The run as the player; its exit status in `code`, standard output in
# `output`, standard error in `errors`, what nginx was asked in `asked`.
run_update() {
  : >"$work/access.log"
  set +e
  output=$(cd "$client" && HOME="$work/home" "${player[@]}" $runner "$update" "$@" 2>"$work/err.txt")
  code=$?
  set -e
  errors=$(cat "$work/err.txt")
  asked=$(awk '{print $1}' "$work/access.log" | tr '\n' ' ')
}
final_status() { tail -1 <<<"$output" | tr -d '\r'; }

publish "a.dat|the file a" "sub/b.dat|the file b"
NGINX_HTTP_EXTRA="log_format asked '\$request_uri \$status';" \
  NGINX_EXTRA="access_log $work/access.log asked;" nginx_start "$server" "$work/nginx"

# --- the launcher's folder, made by another user (or read-only) -------------
fresh_client
mkdir "$client/.quillmark"
give_to_player "$client"
if [ "$as_root" = 1 ]; then
  # As a run of the launcher as root leaves it: its lock says it ended.
  printf 'ended' >"$client/.quillmark/run.lock"
  chown -R 0:0 "$client/.quillmark"
  # Wine names no account for a file of another Linux user.
  owner=" (root)"
  [ -z "$runner" ] || owner=""
  said="the launcher's folder [^ ]*[.]quillmark belongs to another user$owner and this user may not write in it"
else
  chmod 555 "$client/.quillmark"
  said="the launcher's folder [^ ]*[.]quillmark is read-only for this user, who may not write in it"
fi
run_update
chmod 755 "$client/.quillmark"
[ "$code" -eq 1 ] || fail "a launcher's folder the player may not write: exit $code: $errors"
[ "$(final_status)" = "Update Failed" ] || fail "the status: $output"
grep -q "$said" <<<"$errors" || fail "the reason: $errors"
grep -q "another update" <<<"$errors" && fail "taken for another run: $errors"
[ -z "$asked" ] || fail "the server was asked for $asked"
pass "a launcher's folder this user may not write: said which and why, exit 1, nothing fetched"

# --- a client file the player may not read ------------------------------------
fresh_client
mkdir -p "$client/sub"
printf 'the file a' >"$client/a.dat"
printf 'the file b' >"$client/sub/b.dat"
give_to_player "$client"
chmod 000 "$client/a.dat"
run_update
chmod 644 "$client/a.dat"
[ "$code" -eq 1 ] && [ "$(final_status)" = "Update Failed" ] || fail "an unreadable file: exit $code: $output $errors"
grep -q "failed: a.dat: the file cannot be read: " <<<"$errors" || fail "the reason: $errors"
grep -q "/a.dat.bz2" <<<"$asked" && fail "the unreadable file was fetched: $asked"
grep -q '^AtRevision=1' "$client/_settings.ini" || fail "the revision moved: $(cat "$client/_settings.ini")"
[ "$(cat "$client/a.dat")" = "the file a" ] || fail "the unreadable file changed"
pass "a file this user may not read: a failure of that file, not fetched, the revision kept"

# --- stale files that are read-only, or in a folder that is -------------------
fresh_client
mkdir -p "$client/sub"
printf 'old a' >"$client/a.dat"
printf 'old b' >"$client/sub/b.dat"
give_to_player "$client"
chmod 444 "$client/a.dat"
if [ "$as_root" = 1 ]; then
  chown 0:0 "$client/sub"
else
  chmod 555 "$client/sub"
fi
run_update
chmod 755 "$client/sub"
[ "$code" -eq 1 ] && [ "$(final_status)" = "Update Failed" ] || fail "read-only files: exit $code: $output $errors"
grep -q "failed: a.dat ([^)]*): the file is read-only: " <<<"$errors" || fail "the read-only file: $errors"
grep -q 'failed: sub\\b.dat ([^)]*): its folder is read-only for this user: ' <<<"$errors" \
  || fail "the read-only folder: $errors"
[ "$(cat "$client/a.dat")" = "old a" ] && [ "$(cat "$client/sub/b.dat")" = "old b" ] \
  || fail "a read-only file was replaced"
pass "a stale file that is read-only, or whose folder is: said so, the file kept"

echo "$passed passed, 0 failed"
