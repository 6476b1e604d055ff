#!/usr/bin/env bash
# Whole runs: quillmark-publish makes a server folder, nginx on 127.0.0.1
# serves it, quillmark-update brings a client up to it.
#   publish_update_test.sh QUILLMARK_PUBLISH QUILLMARK_UPDATE
set -euo pipefail
publish="$1"
update="$2"
source "$(dirname "$0")/prelude.sh"

src="$work/source"
out="$work/server"
client="$work/client"
mkdir -p "$src/system" "$src/textures/sky" "$src/docs" "$client"
head -c 300000 /dev/urandom >"$src/system/game.exe"
printf 'engine\r\n' >"$src/system/engine.ini"
for i in 1 2 3 4 5; do head -c $((i * 40000)) /dev/urandom >"$src/textures/sky/layer$i.utx"; done
printf 'Welcome\n' >"$src/docs/readme with blanks.txt"
: >"$src/docs/empty.txt"

summary=$("$publish" "$src" "$out" --critical 'system/*' --jobs 2 | tail -1)
[[ "$summary" == "published revision 1: 9 files, 9 added, 0 changed, 0 removed, 0 kept;"* ]] || fail "first publish: $summary"
# By default as many files at once as the process has cores, not the machine.
jobs=$(taskset -c 0 "$publish" --help | grep -o 'may use, here [0-9]*')
[ "$jobs" = "may use, here 1" ] || fail "the default --jobs on one core: $jobs"
pass "the default --jobs is the cores the process may use: 1 under taskset -c 0"
# nginx numbers its connections: the log tells how many the run used.
# A modest rate per connection, so that a publish can land during an update.
NGINX_HTTP_EXTRA="log_format conn '\$connection \$request_uri';" \
  NGINX_EXTRA="access_log $work/access.log conn; limit_rate 300k;" nginx_start "$out" "$work/nginx"
printf '[main]\r\nUpdatesUrl=%s\r\n' "$NGINX_URL" >"$client/_settings.ini"

compare_all() {
  (cd "$src" && find . -type f) | while read -r f; do
    cmp -s "$src/$f" "$client/$f" || { echo "differs: $f" >&2; return 1; }
  done
}
run_update() { (cd "$client" && "$update" "$@"); }

set +e; output=$(run_update); code=$?; set -e
[ "$code" -eq 0 ] || fail "first update exited $code: $output"
[ "$(tail -1 <<<"$output")" = "All the files have been updated" ] || fail "first update: $output"
compare_all || fail "the client is not byte-identical to the source"
grep -q '^AtRevision=1' "$client/_settings.ini" || fail "revision not stored"
[ -z "$(find "$client" -path "$client/.quillmark" -prune -o \( -name '*.bz2' -o -name 'files.lst*' \) -print)" ] \
  || fail "leftovers in the client"
requests=$(wc -l <"$work/access.log")
connections=$(cut -d' ' -f1 "$work/access.log" | sort -u | wc -l)
# The pointer, the list's object, each file once.
[ "$requests" -eq 11 ] && [ "$connections" -le 5 ] || fail "$requests requests on $connections connections"
pass "publish, then an empty client becomes byte-identical to the source at revision 1 ($requests requests on $connections connections)"

output=$(run_update)
grep -q -e '^Downloading [^u]' -e '^All the files' <<<"$output" && fail "second run did something: $output"
pass "a second run finds nothing stale and shows no final text"

head -c 50000 /dev/urandom >"$src/textures/sky/layer2.utx"
printf 'engine v2\r\n' >"$src/system/engine.ini"
published=$("$publish" "$src" "$out" --critical 'system/*')
summary=$(tail -1 <<<"$published")
[[ "$summary" == "published revision 2: 9 files, 0 added, 2 changed, 0 removed, 7 kept;"* ]] || fail "second publish: $summary"
grep -q '^plain URLs that changed (a CDN in front serves the old content until they are purged from its cache):$' <<<"$published" \
  && [ "$(grep '^  [^ ]*\.bz2$' <<<"$published" | sort | tr '\n' ';')" = '  system/engine.ini.bz2;  textures/sky/layer2.utx.bz2;' ] \
  || fail "what to purge on a CDN: $published"
output=$(run_update)
downloads=$(grep '^Downloading ' <<<"$output" | grep -v 'updates list' | sort | tr '\n' ';')
[ "$downloads" = 'Downloading system\engine.ini;Downloading textures\sky\layer2.utx;' ] || fail "downloads: $downloads"
compare_all || fail "client differs after the second publish"
grep -q '^AtRevision=2' "$client/_settings.ini" || fail "revision 2 not stored"
pass "two changed files: only they are compressed again (and named to purge on a CDN) and downloaded, revision 2"

printf 'v3\n' >"$src/docs/empty.txt"
head -c 1000 /dev/urandom >"$src/system/game.exe"
"$publish" "$src" "$out" --critical 'system/*' >/dev/null
game_sha=$(sha256sum <"$src/system/game.exe" | cut -c1-64)
rm "$out/system/game.exe.bz2" "$out/objects/$game_sha.bz2" "$out/objects/$game_sha.zst"
set +e; output=$(run_update); code=$?; set -e
[ "$code" -eq 1 ] && [ "$(tail -1 <<<"$output")" = "Update Failed" ] || fail "missing .bz2: $code $output"
cmp -s "$src/docs/empty.txt" "$client/docs/empty.txt" || fail "the rest was not updated"
cmp -s "$src/system/game.exe" "$client/system/game.exe" && fail "a file without its .bz2 was updated"
pass "a file whose .bz2 is gone fails the run and the rest is still updated"

# Self entry, host lines, revision and the list's own form.
printf '# game servers\n10.0.0.5 login.example\n10.0.0.6|game.example\n' >"$work/hosts.txt"
head -c 5000 /dev/urandom >"$work/quillmark.exe"
"$publish" "$src" "$work/full" --self "$work/quillmark.exe" --hosts "$work/hosts.txt" --mod-hosts \
  --rev 41 >/dev/null
list=$(bzip2 -dc "$work/full/files.lst.bz2")
expected_self="quillmark.exe|$(md5sum <"$work/quillmark.exe" | cut -c1-32)|$(stat -c %s "$work/full/quillmark.exe.bz2")"
grep -qxF $'Rev|41\r' <<<"$list" && grep -qxF $'ModHosts|1\r' <<<"$list" || fail "settings: $list"
grep -qxF $'[hosts]\r' <<<"$list" && grep -qxF $'10.0.0.5|login.example\r' <<<"$list" &&
  grep -qxF $'10.0.0.6|game.example\r' <<<"$list" || fail "hosts: $list"
grep -qF "|$expected_self"$'\r' <<<"$list" || fail "self entry: $list"
grep -qF $'textures\\sky\\layer1.utx|' <<<"$list" || fail "paths with \\: $list"
[ "$(grep -c $'\r$' <<<"$list")" -eq "$(wc -l <<<"$list")" ] || fail "not CR LF throughout"
pass "self entry, host lines, --rev and --mod-hosts in a CR LF list"

# The publisher refuses what the launcher would refuse or mishandle.
refuse() { # name setup-command expected-text
  local dir="$work/refuse"
  rm -rf "$dir" && mkdir -p "$dir/src"
  (cd "$dir/src" && eval "$2")
  local args=("$dir/src" "$dir/out")
  [ -f "$dir/src/.self" ] && args+=(--self "$(cat "$dir/src/.self")")
  set +e; err=$("$publish" "${args[@]}" 2>&1 >/dev/null); code=$?; set -e
  [ "$code" -eq 2 ] || fail "$1: exit $code ($err)"
  grep -qF -- "$3" <<<"$err" || fail "$1: message does not name the file: $err"
  [ ! -e "$dir/out/files.lst.bz2" ] || fail "$1: a list was written"
}
refuse "colon" 'touch "a:b.txt"' 'a:b.txt'
refuse "bar" 'touch "x|y.txt"' 'x|y.txt'
refuse "backslash" 'touch "back\\slash.txt"' 'back\slash.txt'
refuse "parent component" 'mkdir ".. " && touch ".. /f"' '.. /f'
refuse "letter case" 'mkdir Data data && touch Data/a.txt data/a.txt' 'a.txt'
refuse "self name" 'touch "my launcher.exe" && echo "$PWD/my launcher.exe" >.self' 'my launcher.exe'
refuse "name outside ASCII" 'touch "caf$(printf "\\303\\251").txt"' 'outside printable ASCII'
pass "refusals: colon, bar, backslash, parent component, letter-case collision, self name, non-ASCII"

# SIGTERM in the middle of a publish into the served folder: the folder is
# as it was, list and files, and no temporary file is left.
for i in $(seq 1 30); do head -c 1000000 /dev/urandom >"$src/textures/big$i.utx"; done
snapshot() { (cd "$out" && find . -type f -print0 | sort -z | xargs -0 md5sum); }
before=$(snapshot)
"$publish" "$src" "$out" --jobs 2 >"$work/term.log" 2>&1 &
publisher=$!
# Stopped while its new files stand under temporary names, not yet in place.
for ((i = 0; i < 200; i++)); do
  [ -n "$(find "$out" -name '*.qm-*' 2>/dev/null | head -1)" ] && break
  sleep 0.05
done
kill -TERM "$publisher"
set +e; wait "$publisher"; code=$?; set -e
[ "$code" -eq 130 ] || fail "SIGTERM: exit $code: $(cat "$work/term.log")"
[ "$(snapshot)" = "$before" ] || fail "the served folder changed under a stopped publish"
pass "SIGTERM mid-publish: the served folder is as it was"

# A publish that lands while a launcher updates from the folder: the files
# come by the names of their content, which the publish leaves as they were,
# so the run ends with the list it started from and no failed file, and the
# next start brings the new files.
"$publish" "$src" "$out" --jobs 2 >/dev/null
run_update >/dev/null || true
# Fetched again at the server's modest rate (nginx sends the first 300 KB of
# each at once, the rest at 300 KB/s): unpacking them is no work at all.
rm -f "$client"/textures/big[1-9].utx
head -c 300000 /dev/urandom >"$src/textures/big9.utx" # late in the list's order
printf 'shaped\n' >"$src/docs/readme with blanks.txt"
# The publish lands once the update is fetching its files, a few seconds
# before it gets to big9.
(for ((i = 0; i < 400; i++)); do
   [ -n "$(ls "$client/.quillmark/partial" 2>/dev/null)" ] && break
   sleep 0.02
 done
 "$publish" "$src" "$out" --jobs 2 >/dev/null; touch "$work/landed") &
lander=$!
set +e; output=$(cd "$client" && "$update" --full 2>"$work/landing.err"); code=$?; set -e
[ -f "$work/landed" ] || fail "the publish did not land during the update"
wait "$lander"
if [ "$code" -ne 0 ]; then fail "update during a publish: exit $code: $(cat "$work/landing.err")"; fi
grep -q "failed 0" "$work/landing.err" || fail "a file failed during the publish: $(cat "$work/landing.err")"
set +e; output=$(cd "$client" && "$update" 2>"$work/landing.err"); code=$?; set -e
[ "$code" -eq 0 ] || fail "the start after the publish: exit $code: $(cat "$work/landing.err")"
compare_all || fail "the client does not match the new source: $(cat "$work/landing.err")"
pass "a launcher updating while a publish lands ends without a failed file, and the next start brings the new files"

# Signed lists: a key pair for the admin, ListKey for the players.
listkey=$("$publish" --keygen "$work/list.key")
[[ "$listkey" == ListKey=ed25519:* ]] || fail "keygen printed: $listkey"
[ "$(stat -c %a "$work/list.key")" = 600 ] || fail "the key file is $(stat -c %a "$work/list.key")"
set +e; "$publish" --keygen "$work/list.key" >/dev/null 2>&1; code=$?; set -e
[ "$code" -eq 2 ] || fail "a second --keygen over the key file: exit $code"
chmod 644 "$work/list.key"
set +e; err=$("$publish" "$src" "$out" --sign-key "$work/list.key" 2>&1 >/dev/null); code=$?; set -e
[ "$code" -eq 2 ] && grep -q "chmod 600" <<<"$err" || fail "an open key file: $code $err"
chmod 600 "$work/list.key"
printf 'signed v1\n' >"$src/docs/empty.txt"
"$publish" "$src" "$out" --sign-key "$work/list.key" --jobs 2 >/dev/null
bzip2 -dc "$out/files.lst.bz2" | grep -qxF $'[signature]\r' || fail "no signature section"
printf '%s\r\n' "$listkey" >>"$client/_settings.ini"
set +e; output=$(run_update --full 2>"$work/signed.err"); code=$?; set -e
[ "$code" -eq 0 ] || fail "signed update: exit $code: $(cat "$work/signed.err")"
compare_all || fail "the client does not match the signed publish"
signed_rev=$(bzip2 -dc "$out/files.lst.bz2" | sed -n 's/^Rev|\([0-9]*\)\r$/\1/p')
grep -q "^SignedRevision=$signed_rev" "$client/_settings.ini" || fail "SignedRevision not stored"
pass "keygen, a signed publish, and a launcher with ListKey takes it (revision $signed_rev)"

old_client="$work/old-client"
mkdir -p "$old_client"
printf '[main]\r\nUpdatesUrl=%s\r\n' "$NGINX_URL" >"$old_client/_settings.ini"
(cd "$old_client" && "$update" >/dev/null 2>&1) || fail "a launcher without ListKey refused the signed list"
(cd "$src" && find . -type f) | while read -r f; do cmp -s "$src/$f" "$old_client/$f" || fail "differs: $f"; done
pass "a launcher without ListKey updates from the signed list as before"

# Over the signed list, a publish that its players would refuse is refused,
# the folder left byte for byte, unless the admin says it is meant.
"$publish" --keygen "$work/evil.key" >/dev/null
snapshot() { (cd "$out" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
snapshot >"$work/before.sums"
printf 'unsigned\n' >"$src/docs/empty.txt"
for how in "no key" "another key" "a dry run"; do
  case "$how" in
    "no key") args=() expected="--drop-signature" ;;
    "another key") args=(--sign-key "$work/evil.key") expected="then publish once with --change-key" ;;
    "a dry run") args=(--dry-run) expected="--drop-signature" ;;
  esac
  set +e; err=$("$publish" "$src" "$out" --jobs 2 "${args[@]}" 2>&1 >/dev/null); code=$?; set -e
  [ "$code" -eq 2 ] && grep -qF -- "$expected" <<<"$err" && grep -qF "ListKey" <<<"$err" || fail "$how over a signed list: exit $code: $err"
  snapshot | cmp -s - "$work/before.sums" || fail "$how over a signed list changed the folder"
done
printf 'signed v1\n' >"$src/docs/empty.txt"
pass "a publish without the list's key, with another key or as a dry run is refused (exit 2), the folder untouched"

# A hostile mirror: its own key, its own files. Nothing but the list's
# pointer is fetched, nothing replaced.
cp -a "$out" "$work/genuine"
printf 'evil\n' >"$src/docs/empty.txt"
"$publish" "$src" "$out" --sign-key "$work/evil.key" --change-key --jobs 2 >/dev/null 2>&1
requests=$(wc -l <"$work/access.log")
set +e; output=$(run_update 2>"$work/evil.err"); code=$?; set -e
[ "$code" -eq 1 ] && [ "$(tail -1 <<<"$output")" = "Update Failed" ] || fail "a list by another key: $code $output"
grep -q "does not hold" "$work/evil.err" || fail "no reason given: $(cat "$work/evil.err")"
[ "$(tail -n +$((requests + 1)) "$work/access.log" | grep -vcE 'files[.]lst[.](bz2|ptr)')" -eq 0 ] || fail "files were fetched"
[ "$(cat "$client/docs/empty.txt")" = "signed v1" ] || fail "a file was replaced"
pass "a list signed by another key is refused before any file is fetched"

# The genuine list of an older revision, sent again, with its pointer and
# from a server without one.
rm -rf "$out" && cp -a "$work/genuine" "$out"
cp "$out/files.lst.bz2" "$work/old-files.lst.bz2"
cp "$out/files.lst.ptr" "$work/old-files.lst.ptr"
printf 'signed v2\n' >"$src/docs/empty.txt"
"$publish" "$src" "$out" --sign-key "$work/list.key" --jobs 2 >/dev/null
run_update >/dev/null 2>&1 || fail "the next signed revision was refused"
cp "$work/old-files.lst.bz2" "$out/files.lst.bz2"
for replayed in "an old pointer" "an old list"; do
  if [ "$replayed" = "an old pointer" ]; then cp "$work/old-files.lst.ptr" "$out/files.lst.ptr"; else rm "$out/files.lst.ptr"; fi
  set +e; output=$(run_update --full 2>"$work/replay.err"); code=$?; set -e
  [ "$code" -eq 1 ] && grep -q "$replayed sent again" "$work/replay.err" || fail "$replayed: $code $(cat "$work/replay.err")"
  [ "$(cat "$client/docs/empty.txt")" = "signed v2" ] || fail "$replayed put an old file back"
done
pass "an older signed list sent again is refused, with its pointer or without one"

# A client folder as admins have them: links into it and out of it, a linked
# folder, a link to nothing, the same content under many paths. Every link
# reaches the player under its own name, as a file; every content is fetched
# once (nginx's log counts), in a fresh install and in an update alike.
lsrc="$work/linked-src" lclient="$work/linked-client"
mkdir -p "$lsrc/data/textures" "$lsrc/fonts" "$work/system-fonts" "$work/shared/sub" "$lclient"
head -c 200000 /dev/urandom >"$work/system-fonts/sans.ttf"
printf 'shared\n' >"$work/shared/readme.txt"
head -c 5000 /dev/urandom >"$work/shared/sub/map.dat"
copies() { # the same content under four paths, and a link to it
  head -c 70000 /dev/urandom >"$lsrc/data/textures/rock.png"
  for c in a b c; do cp "$lsrc/data/textures/rock.png" "$lsrc/data/textures/rock-$c.png"; done
}
copies
ln -s "$work/system-fonts/sans.ttf" "$lsrc/fonts/sans.ttf"
ln -s ../data/textures/rock.png "$lsrc/fonts/rock-link.png"
ln -s "$work/shared" "$lsrc/data/shared"
ln -s ../missing.ttf "$lsrc/fonts/gone.ttf"
published=$("$publish" "$lsrc" "$out/linked" --jobs 2 2>"$work/linked.err")
grep -qF "fonts/gone.ttf: a link to ../missing.ttf, which is not there; left out" "$work/linked.err" \
  || fail "the link to nothing was not named: $(cat "$work/linked.err")"
[[ "$(tail -1 <<<"$published")" == "published revision 1: 8 files, 8 added,"* ]] || fail "linked publish: $published"
printf '[main]\r\nUpdatesUrl=%slinked/\r\n' "$NGINX_URL" >"$lclient/_settings.ini"
linked_update() { # sets asked: the URLs the run asked for, one a line
  local before differs
  before=$(wc -l <"$work/access.log")
  (cd "$lclient" && "$update" >/dev/null 2>"$work/linked-update.err") \
    || fail "linked update: $(cat "$work/linked-update.err")"
  differs=$( (cd "$lsrc" && find -L . -type f 2>/dev/null) | while read -r f; do
    cmp -s "$lsrc/$f" "$lclient/$f" || echo "$f"
  done)
  [ -z "$differs" ] || fail "differs: $differs"
  [ -z "$(find "$lclient" -type l)" ] || fail "the client holds links"
  asked=$(tail -n +$((before + 1)) "$work/access.log" | cut -d' ' -f2)
}
# The objects of files asked for: the list's own object or patch, which the
# pointer names, is not one of them.
file_objects() {
  local list
  list=$(tr -d '\r' <"$out/linked/files.lst.ptr" | sed -n 's/^List|\([0-9a-f]*\)|.*/\1/p')
  grep objects/ <<<"$asked" | grep -vc "$list"
}
linked_update
[ -z "$(sort <<<"$asked" | uniq -d)" ] || fail "asked more than once: $(sort <<<"$asked" | uniq -d)"
[ "$(file_objects)" -eq 4 ] || fail "a fresh install asked for: $asked"
pass "links published under their own names (a link to nothing named), and 8 paths of 4 contents fetched in 4 requests"
copies
"$publish" "$lsrc" "$out/linked" --jobs 2 >/dev/null 2>&1
linked_update
[ "$(file_objects)" -eq 1 ] || fail "an update of one content under 5 paths asked for: $asked"
pass "an update of one content under 5 paths fetches it once"

echo "$passed passed, 0 failed"
