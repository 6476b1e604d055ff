#!/usr/bin/env bash
# A list signed by OpenSSL's own Ed25519 (not our code), served by nginx, and
# quillmark-update (under Wine with "wine") with ListKey: the signed list is
# taken, the same list changed by one byte after signing is refused. Then
# the list's pointer, signed the same way, its object and its patch made by
# the zstd program: a start with nothing new asks for the pointer alone,
# and the next list comes as a patch (requests and bytes in nginx's log).
#   signed_update_test.sh QUILLMARK_UPDATE [wine]
set -euo pipefail
update="$1"
runner="${2:-}"
source "$(dirname "$0")/prelude.sh"

server="$work/server"
client="$work/client"
mkdir -p "$server/system" "$client"
openssl genpkey -algorithm ed25519 -out "$work/key.pem" 2>/dev/null
listkey="ed25519:$(openssl pkey -in "$work/key.pem" -pubout -outform DER | tail -c 32 | base64 -w0)"

# Publishes `content` as system\game.dat under revision `rev`, the list signed
# over `signed_text` (the list itself unless a third argument replaces it).
publish() {
  local rev="$1" content="$2"
  printf '%s' "$content" >"$work/game.dat"
  bzip2 -c "$work/game.dat" >"$server/system/game.dat.bz2"
  printf '[settings]\r\nRev|%s\r\nModHosts|0\r\n[/settings]\r\n[files_critical]\r\n%s|system\\game.dat|%s|%s\r\n[/files_critical]\r\n' \
    "$rev" "$(sha256sum <"$work/game.dat" | cut -c1-64)" "$(md5sum <"$work/game.dat" | cut -c1-32)" \
    "$(stat -c %s "$server/system/game.dat.bz2")" >"$work/list.txt"
  openssl pkeyutl -sign -inkey "$work/key.pem" -rawin -in "${3:-$work/list.txt}" -out "$work/sig.bin"
  { cat "$work/list.txt"; signature; } >"$work/signed-list.txt"
  bzip2 -c "$work/signed-list.txt" >"$server/files.lst.bz2"
}
signature() { # the signature section over what was signed into sig.bin
  printf '[signature]\r\ned25519|%s|%s\r\n[/signature]\r\n' "${listkey#ed25519:}" "$(base64 -w0 <"$work/sig.bin")"
}
# The pointer to the signed list, its zstd object, and a patch to it from
# the list in FILE where one is given.
point() {
  local rev="$1" from="${2:-}" sha patch=""
  sha=$(sha256sum <"$work/signed-list.txt" | cut -c1-64)
  mkdir -p "$server/objects"
  zstd -q -19 -f "$work/signed-list.txt" -o "$server/objects/$sha.zst"
  if [ -n "$from" ]; then
    local base
    base=$(sha256sum <"$from" | cut -c1-64)
    zstd -q -19 -f --patch-from="$from" "$work/signed-list.txt" -o "$server/objects/$base-$sha.zst" 2>/dev/null
    printf -v patch 'Patch|%s|%s\r\n' "$base" "$(stat -c %s "$server/objects/$base-$sha.zst")"
  fi
  printf '[pointer]\r\nRev|%s\r\nList|%s|%s\r\n%s[/pointer]\r\n' "$rev" "$sha" \
    "$(stat -c %s "$server/objects/$sha.zst")" "$patch" >"$work/pointer.txt"
  openssl pkeyutl -sign -inkey "$work/key.pem" -rawin -in "$work/pointer.txt" -out "$work/sig.bin"
  { cat "$work/pointer.txt"; signature; } >"$server/files.lst.ptr"
}
run_update() { (cd "$client" && $runner "$update" "$@"); }

publish 3 "signed game"
NGINX_HTTP_EXTRA="log_format sent '\$uri \$status \$bytes_sent';" \
  NGINX_EXTRA="access_log $work/sent.log sent;" nginx_start "$server" "$work/nginx"
printf '[main]\r\nUpdatesUrl=%s\r\nListKey=%s\r\n' "$NGINX_URL" "$listkey" >"$client/_settings.ini"
set +e; output=$(run_update 2>"$work/err.txt"); code=$?; set -e
[ "$code" -eq 0 ] || fail "a list signed by OpenSSL: exit $code: $output $(cat "$work/err.txt")"
[ "$(cat "$client/system/game.dat")" = "signed game" ] || fail "the file was not fetched"
grep -q '^SignedRevision=3' "$client/_settings.ini" || fail "SignedRevision not stored"
pass "a list signed by OpenSSL's Ed25519 is taken, its revision remembered"

# Signed, then changed: the file and its digests are new, the signature is
# the old list's.
cp "$work/list.txt" "$work/old-list.txt"
publish 4 "changed game" "$work/old-list.txt"
set +e; output=$(run_update 2>"$work/err.txt"); code=$?; set -e
[ "$code" -eq 1 ] && [ "$(tail -1 <<<"$output" | tr -d '\r')" = "Update Failed" ] || fail "a changed list: exit $code: $output"
grep -q "changed after it was signed" "$work/err.txt" || fail "no reason: $(cat "$work/err.txt")"
[ "$(cat "$client/system/game.dat")" = "signed game" ] || fail "the file was replaced"
pass "the list changed after signing is refused and nothing is replaced"

publish 5 "pointed game"
point 5
run_update >/dev/null 2>"$work/err.txt" || fail "a pointed list: $(cat "$work/err.txt")"
[ "$(cat "$client/system/game.dat")" = "pointed game" ] || fail "the pointed list's file was not fetched"
cp "$work/signed-list.txt" "$work/kept-list.txt"
: >"$work/sent.log"
run_update >/dev/null 2>"$work/err.txt" || fail "a quiet start: $(cat "$work/err.txt")"
asked=$(awk '{print $1}' "$work/sent.log" | tr '\n' ' ')
sent=$(awk '{n += $3} END {print n + 0}' "$work/sent.log")
[ "$asked" = "/files.lst.ptr " ] && [ "$sent" -le 1024 ] || fail "a quiet start asked for $asked($sent bytes)"
publish 6 "patched game"
point 6 "$work/kept-list.txt"
: >"$work/sent.log"
run_update >/dev/null 2>"$work/err.txt" || fail "a patched list: $(cat "$work/err.txt")"
[ "$(cat "$client/system/game.dat")" = "patched game" ] || fail "the patched list's file was not fetched"
grep -q '^/objects/[0-9a-f]*-[0-9a-f]*[.]zst 200' "$work/sent.log" || fail "no list patch: $(cat "$work/sent.log")"
grep -q -e '^/files[.]lst[.]bz2' -e '^/objects/[0-9a-f]*[.]zst' "$work/sent.log" && fail "more than the patch: $(cat "$work/sent.log")"
pass "the pointer signed by OpenSSL: a start with nothing new asks for it alone ($sent bytes), the next list comes as a zstd patch"

echo "$passed passed, 0 failed"
