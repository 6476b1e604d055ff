#!/usr/bin/env bash
# A test channel beside the live one in the same signed OUT, through nginx,
# bytes counted in its log: live players, test players and the previous
# release's launcher each take their own release; a player moved between
# the channels fetches only the files that differ (by patches one way);
# the channel's staged release is fetched ahead by its players alone;
# names that are no channel's are refused by the publisher and the
# launcher; the channel's source published live compresses nothing again.
#   channels_test.sh QUILLMARK_PUBLISH QUILLMARK_UPDATE [PREVIOUS_RELEASE_FOLDER]
set -euo pipefail
publish="$1"
update="$2"
source "$(dirname "$0")/prelude.sh"
old_update=$(previous_release "${3:-}")

src="$work/source"
out="$work/server"
mkdir -p "$src/data"
python3 - "$src/data/big.pak" <<'PY'
import random, sys
random.seed(7)
words = [b"sword", b"castle", b"guard", b"potion", b"mana", b"orc", b"elven", b"bow"]
text = b"".join(random.choice(words) + b"|%d\n" % random.randint(0, 999) for _ in range(300000))
open(sys.argv[1], "wb").write(random.randbytes(3 << 20) + text[: 3 << 20])
PY
head -c $((2 << 20)) /dev/urandom >"$src/data/music.pak"
printf 'release 1\n' >"$src/data/notes.txt"
key=$("$publish" --keygen "$work/list.key" 2>/dev/null)
publish_source() { # NAME [OPTIONS...]
  local name="$1"
  shift
  "$publish" "$src" "$out" --jobs 2 --history "$work/history" --sign-key "$work/list.key" "$@" \
    >"$work/$name.out" 2>&1 || fail "$name: $(cat "$work/$name.out")"
}
publish_source live1
cp -a "$src" "$work/live1"
cp -a "$out" "$work/out-live1"
before=$(du -sb "$out" | cut -f1)

# The test channel: the archive 1 % rewritten in 60 places, the notes new.
python3 - "$src/data/big.pak" <<'PY'
import random, sys
random.seed(8)
data = bytearray(open(sys.argv[1], "rb").read())
for _ in range(60):
    at = random.randrange(len(data) - 1100)
    data[at:at + 1048] = random.randbytes(1048)
open(sys.argv[1], "wb").write(data)
PY
printf 'release 1, tried on the test server\n' >"$src/data/notes.txt"
publish_source test1 --channel test
grep -q "^published revision 1:" "$work/test1.out" || fail "test1: $(cat "$work/test1.out")"
grep -q "^channel test: " "$work/test1.out" || fail "test1: $(cat "$work/test1.out")"
cp -a "$src" "$work/test1"
for f in files.lst.ptr files.lst.bz2 data/big.pak.bz2 data/notes.txt.bz2; do
  cmp -s "$work/out-live1/$f" "$out/$f" || fail "the channel's publish changed $f"
done
[ -s "$out/channels/test/files.lst.ptr" ] && [ -s "$out/channels/test/files.lst.bz2" ] ||
  fail "the channel's list and pointer: $(ls -R "$out/channels")"
# What the channel costs OUT: its changed files' forms (each .bz2, zstd
# object, parts and patches) and its list, nothing of the unchanged files.
grown=$(($(du -sb "$out" | cut -f1) - before))
shas=$(for f in data/big.pak data/notes.txt; do sha256sum <"$src/$f" | cut -c1-64; done | paste -sd'|')
chunks=$(bzip2 -dc "$out/channels/test/files.lst.bz2" | tr -d '\r' | grep -E "^($shas)\|" |
  cut -d'|' -f2,4 | tr '|' '\n' | paste -sd'|')
forms=0
others=0
while read -r f; do
  size=$(stat -c %s "$out/$f")
  if [[ "$f" =~ ^objects/([0-9a-f]{64}-)?($shas)\.(bz2|zst)$ ]] || [[ "$f" =~ ^objects/($chunks)\.(cdx|zsc)$ ]]; then
    forms=$((forms + size))
  else
    others=$((others + size))
  fi
done < <(cd "$out" && find . -type f -printf '%P\n' | while read -r f; do [ -e "$work/out-live1/$f" ] || echo "$f"; done)
[ "$forms" -gt 0 ] && [ "$others" -le 65536 ] ||
  fail "OUT grew by $grown bytes: $forms of the changed files' forms, $others besides"
pass "--channel test: its own list and pointer; the live names stay byte for byte; OUT grew by $grown bytes, $forms of them the changed files' forms, $others its list and pointer"

NGINX_HTTP_EXTRA="log_format sent '\$uri \$status \$body_bytes_sent \$request_uri';" \
  NGINX_EXTRA="access_log $work/sent.log sent;" nginx_start "$out" "$work/nginx"
player() { # NAME RELEASE [CHANNEL]: a client as that release left it, following CHANNEL
  rm -rf "$work/$1" && mkdir -p "$work/$1"
  [ -z "$2" ] || cp -a "$work/$2/." "$work/$1/"
  printf '[main]\r\nUpdatesUrl=%s\r\n%s\r\nChannel=%s\r\n' "$NGINX_URL" "$key" "${3:-}" \
    >"$work/$1/_settings.ini"
}
channel() { # NAME CHANNEL: the player moved to CHANNEL
  sed -i "s/^Channel=.*\r$/Channel=$2\r/" "$work/$1/_settings.ini"
}
# Bytes of files sent: the pointers, lists and their patches aside.
file_bytes() {
  awk -v lists="$(cat "$out/files.lst.ptr" "$out/channels/test/files.lst.ptr" | tr -d '\r' |
    grep -oE '[0-9a-f]{64}' | paste -sd'|')" '
    $1 ~ /files\.lst/ || $1 ~ ("(" lists ")") { next } { s += $3 } END { print s + 0 }' "$work/sent.log"
}
zst_of() { stat -c %s "$out/objects/$(sha256sum <"$1" | cut -c1-64).zst"; }

player live "" && run_client live && holds_release live live1
player tester "" test && run_client tester && holds_release tester test1
grep -qE '^/channels/test/files\.lst\.ptr 200 [0-9]+ /channels/test/files\.lst\.ptr\?fresh=[0-9a-f]{16}&rev=[0-9]+&channel=test$' "$work/sent.log" ||
  fail "the channel's pointer was not asked for past every cache: $(cat "$work/sent.log")"
pass "a fresh live player takes the live release, a fresh test player the channel's"

if [ -n "$old_update" ]; then
  player old ""
  (cd "$work/old" && "$old_update" >"$work/old.out" 2>&1) || fail "the previous release: $(tail -3 "$work/old.out")"
  holds_release old live1
  pass "the previous release's launcher takes the live release, unaffected by the channel"
fi

channel live test && run_client live && holds_release live test1
moved=$(file_bytes)
grep -qE "^/objects/[0-9a-f]{64}-$(sha256sum <"$src/data/big.pak" | cut -c1-64)\.zst " "$work/sent.log" ||
  fail "moved to the channel without the archive's patch: $(cat "$work/sent.log")"
[ "$moved" -le $(($(zst_of "$src/data/big.pak") / 2)) ] || fail "moved to the channel: $moved bytes ($(cat "$work/sent.log"))"
grep -q '^AtChannel=test' "$work/live/_settings.ini" || fail "AtChannel: $(cat "$work/live/_settings.ini")"
pass "a live player moved to the channel fetches its changed files by patches: $moved bytes"

channel live "" && run_client live && holds_release live live1
back=$(file_bytes)
objects=$(($(zst_of "$work/live1/data/big.pak") + $(zst_of "$work/live1/data/notes.txt")))
[ "$back" -le $((objects * 12 / 10)) ] || fail "moved back: $back bytes for $objects of objects ($(cat "$work/sent.log"))"
grep -q "music.pak" "$work/sent.log" && fail "moved back, an unchanged file was fetched: $(cat "$work/sent.log")"
pass "moved back to live, it fetches only the files that differ: $back bytes (their zstd objects: $objects)"

# The channel's next release, staged: fetched ahead by its players only.
printf 'release 2, staged on the test server\n' >"$src/data/notes.txt"
head -c $((1 << 20)) /dev/urandom >"$src/data/extra.pak"
publish_source test2 --channel test --stage
grep -q '^Staged|2|' "$out/channels/test/files.lst.ptr" || fail "the channel's pointer: $(cat "$out/channels/test/files.lst.ptr")"
grep -q '^Staged' "$out/files.lst.ptr" && fail "the live pointer announces the channel's staged release"
run_client tester && holds_release tester test1
grep -q "revision 2, staged: " "$work/tester.out" || fail "the tester: $(cat "$work/tester.out")"
run_client live && holds_release live live1
grep -q "staged" "$work/live.out" && fail "a live player fetched ahead: $(cat "$work/live.out")"
[ "$(file_bytes)" -eq 0 ] || fail "a live player fetched: $(cat "$work/sent.log")"
publish_source test2r --channel test
grep -q "the release staged before (revision 2): released" "$work/test2r.out" || fail "test2r: $(cat "$work/test2r.out")"
cp -a "$src" "$work/test2"
run_client tester && holds_release tester test2
[ "$(file_bytes)" -eq 0 ] || fail "the released channel's files came again: $(cat "$work/sent.log")"
pass "--stage per channel: its players fetch the staged release ahead and take it with the pointer alone; live players see nothing"

# Names that are no channel's.
for bad in '../live' 'a b' 'x/y' 'ü' 'a.b'; do
  status=0
  "$publish" "$src" "$out" --channel "$bad" >"$work/bad.out" 2>&1 || status=$?
  [ "$status" -eq 2 ] && grep -q "a channel's name is 1 to 64 letters, digits, '-' and '_' only" "$work/bad.out" ||
    fail "--channel '$bad': status $status, $(cat "$work/bad.out")"
done
player odd "" '../files'
status=0
: >"$work/sent.log"
(cd "$work/odd" && "$update" >"$work/odd.out" 2>&1) || status=$?
[ "$status" -ne 0 ] && grep -q "Channel in _settings.ini: channel \"../files\": a channel's name is" "$work/odd.out" ||
  fail "Channel=../files: status $status, $(cat "$work/odd.out")"
[ ! -s "$work/sent.log" ] || fail "Channel=../files asked the server: $(cat "$work/sent.log")"
pass "a name that is no channel's is refused by the publisher (exit 2) and the launcher, said why"

# The channel's release made live in one command, from the history alone:
# nothing compressed again; a prune with it keeps what the channel needs.
mv "$src" "$work/source-away"
"$publish" --promote test --history "$work/history" "$out" --sign-key "$work/list.key" --prune \
  >"$work/promote.out" 2>&1 || fail "promote: $(cat "$work/promote.out")"
grep -q "^revision 2 of channel test released as revision 2 of the live channel" "$work/promote.out" ||
  fail "promote: $(cat "$work/promote.out")"
grep -q "^3 changed files taken from their .bz2 under the name of their content, not compressed again" "$work/promote.out" ||
  fail "promote: $(cat "$work/promote.out")"
run_client live && holds_release live test2
player fresh "" && run_client fresh && holds_release fresh test2
rm -rf "$work/tester" && player tester "" test && run_client tester && holds_release tester test2
pass "--promote test: the channel's release goes live from the history, nothing compressed again; live players take it; the prune with it leaves the channel whole"
mv "$work/source-away" "$src"
publish_source live3
grep -q "^nothing changed, revision stays 2" "$work/live3.out" || fail "live3: $(cat "$work/live3.out")"
pass "the promoted release is the channel's source as a publish of it makes it: publishing that source changes nothing"
echo "$passed passed, 0 failed"
