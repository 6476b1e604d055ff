#!/usr/bin/env bash
# A list signed by OpenSSL's own Ed25519 (not our code), served by nginx, and
# quillmark-update (under Wine with "wine") with ListKey: the signed list is
# taken, the same list changed by one byte after signing is refused.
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
  local pub="${listkey#ed25519:}"
  { cat "$work/list.txt"
    printf '[signature]\r\ned25519|%s|%s\r\n[/signature]\r\n' "$pub" "$(base64 -w0 <"$work/sig.bin")"
  } | bzip2 >"$server/files.lst.bz2"
}
run_update() { (cd "$client" && $runner "$update" "$@"); }

publish 3 "signed game"
NGINX_EXTRA="" nginx_start "$server" "$work/nginx"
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

echo "$passed passed, 0 failed"
