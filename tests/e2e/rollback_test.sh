#!/usr/bin/env bash
# A bad release taken back in one step, with no client folder at hand,
# through nginx, bytes counted in its log: a 16 MiB archive with 1 % of it
# rewritten and two files replaced go out signed; the rollback re-releases
# the release before from the history as a new revision, compresses
# nothing again, and a player on the bad release moves about the patches
# back; a fresh player, one who never took the bad release and the previous
# release's launcher end with the good files too. Lists what the history
# can restore, refuses what it cannot.
#   rollback_test.sh QUILLMARK_PUBLISH QUILLMARK_UPDATE [PREVIOUS_RELEASE_FOLDER]
set -euo pipefail
publish="$1"
update="$2"
source "$(dirname "$0")/prelude.sh"
old_update=$(previous_release "${3:-}")

src="$work/source"
out="$work/server"
mkdir -p "$src/data" "$src/system"
python3 - "$src/data/world.pak" <<'PY'
import random, sys
random.seed(11)
words = [b"sword", b"castle", b"guard", b"potion", b"mana", b"orc", b"elven", b"bow"]
text = b"".join(random.choice(words) + b"|%d\n" % random.randint(0, 999) for _ in range(1200000))
open(sys.argv[1], "wb").write(random.randbytes(8 << 20) + text[: 8 << 20])
PY
head -c 300000 /dev/urandom >"$src/system/engine.dll"
head -c 200000 /dev/urandom >"$src/data/ui.pak"
printf 'release 1\n' >"$src/data/notes.txt"
key=$("$publish" --keygen "$work/list.key" 2>/dev/null)
publish_to() { # NAME [OPTIONS...]: the publisher's output kept as NAME.out
  local name="$1"
  shift
  "$publish" "$@" --jobs 2 --history "$work/history" --sign-key "$work/list.key" \
    >"$work/$name.out" 2>&1 || fail "$name: $(cat "$work/$name.out")"
}
publish_to good "$src" "$out" --critical 'system/*'
cp -a "$src" "$work/good"

# The bad release: 1 % of the archive rewritten in 80 places, two files
# replaced.
python3 - "$src/data/world.pak" <<'PY'
import random, sys
random.seed(12)
data = bytearray(open(sys.argv[1], "rb").read())
for _ in range(80):
    at = random.randrange(len(data) - 2200)
    data[at:at + 2097] = random.randbytes(2097)
open(sys.argv[1], "wb").write(data)
PY
head -c 300000 /dev/urandom >"$src/system/engine.dll"
head -c 200000 /dev/urandom >"$src/data/ui.pak"
started=$(date +%s%N)
publish_to bad "$src" "$out" --critical 'system/*'
bad_ns=$(($(date +%s%N) - started))
cp -a "$src" "$work/bad"
rm -rf "$src"

NGINX_HTTP_EXTRA="log_format sent '\$uri \$status \$body_bytes_sent';" \
  NGINX_EXTRA="access_log $work/sent.log sent;" nginx_start "$out" "$work/nginx"
player() { # NAME RELEASE REV: a client as that release left it
  rm -rf "$work/$1" && mkdir -p "$work/$1"
  [ -z "$2" ] || cp -a "$work/$2/." "$work/$1/"
  printf '[main]\r\nUpdatesUrl=%s\r\n%s\r\nAtRevision=%s\r\n' "$NGINX_URL" "$key" "$3" >"$work/$1/_settings.ini"
}
file_bytes() {
  awk -v lists="$(tr -d '\r' <"$out/files.lst.ptr" | grep -oE '[0-9a-f]{64}' | paste -sd'|')" '
    $1 ~ /files\.lst/ || $1 ~ ("(" lists ")") { next } { s += $3 } END { print s + 0 }' "$work/sent.log"
}
player onbad "" 0 && run_client onbad && holds_release onbad bad
player stayed good 1

# What the history can restore.
"$publish" --releases --history "$work/history" >"$work/releases.out" 2>&1 || fail "--releases: $(cat "$work/releases.out")"
grep -qE '^1 +\(live\) +20[0-9-]+T[0-9:]+Z +4 +' "$work/releases.out" && grep -qE '^2 +\(live\) ' "$work/releases.out" ||
  fail "--releases: $(cat "$work/releases.out")"
grep -qE '^history .*: 2 releases restorable \(--rollback-to\), .* on disk, .* of it kept for rollbacks alone$' "$work/releases.out" ||
  fail "--releases: $(cat "$work/releases.out")"
status=0
"$publish" --rollback-to 7 --history "$work/history" "$out" >"$work/none.out" 2>&1 || status=$?
[ "$status" -eq 2 ] && grep -q "keeps no such release of the live channel (it keeps 1, 2)" "$work/none.out" ||
  fail "--rollback-to 7: status $status, $(cat "$work/none.out")"
status=0
"$publish" --rollback-to 1 "$out" >"$work/nohistory.out" 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "--rollback-to without --history: status $status, $(cat "$work/nohistory.out")"
pass "--releases lists revisions 1 and 2 of the live channel; a revision it does not keep, or no history, is refused"

(cd "$out" && find . -type f -printf '%P\n' | sort) >"$work/before.lst"
started=$(date +%s%N)
publish_to rollback --rollback-to 1 "$out"
rollback_ns=$(($(date +%s%N) - started))
grep -q "^rolled back to revision 1, released as revision 3" "$work/rollback.out" || fail "rollback: $(cat "$work/rollback.out")"
grep -q "^3 changed files taken from their .bz2 under the name of their content, not compressed again" "$work/rollback.out" ||
  fail "rollback: $(cat "$work/rollback.out")"
grep -q "^published revision 3:" "$work/rollback.out" || fail "rollback: $(cat "$work/rollback.out")"
# Nothing compressed again: what is new in OUT is patches and the list's.
lists=$(tr -d '\r' <"$out/files.lst.ptr" | grep -oE '[0-9a-f]{64}' | paste -sd'|')
(cd "$out" && find . -type f -printf '%P\n' | sort) | comm -13 "$work/before.lst" - |
  grep -vE "^objects/[0-9a-f]{64}-[0-9a-f]{64}\.zst$|^objects/($lists)(-[0-9a-f]{64})?\.zst$|^objects/[0-9a-f]{64}-($lists)\.zst$" >"$work/new.lst" || true
[ ! -s "$work/new.lst" ] || fail "the rollback made more than patches: $(cat "$work/new.lst")"
for f in data/world.pak data/ui.pak system/engine.dll data/notes.txt; do
  cmp -s "$work/good/$f" <(bzip2 -dc "$out/$f.bz2") || fail "the plain $f.bz2 is not the good one"
done
pass "--rollback-to 1: revision 3 from the history alone, signed; nothing compressed again ($((rollback_ns / 1000000)) ms; the bad release took $((bad_ns / 1000000)) ms)"

# What the player on the bad release may move: about the patches back.
ref=0
for f in data/world.pak data/ui.pak system/engine.dll data/notes.txt; do
  zstd -q -19 --long=27 --patch-from="$work/bad/$f" "$work/good/$f" -o "$work/ref.zst" -f
  ref=$((ref + $(stat -c %s "$work/ref.zst")))
done
run_client onbad && holds_release onbad good
moved=$(file_bytes)
[ "$moved" -le $((ref * 12 / 10 + 65536)) ] || fail "the player on the bad release moved $moved bytes (the patches back: $ref; $(cat "$work/sent.log"))"
pass "a player on the bad release ends with the good files, moving $moved bytes (zstd -19 --long=27 --patch-from: $ref)"

player fresh "" 0 && run_client fresh && holds_release fresh good
run_client stayed && holds_release stayed good
[ "$(file_bytes)" -eq 0 ] || fail "a player who never took the bad release fetched: $(cat "$work/sent.log")"
pass "a fresh player takes the good release; one who never took the bad one fetches no file"

if [ -n "$old_update" ]; then
  player old bad 2
  (cd "$work/old" && "$old_update" >"$work/old.out" 2>&1) || fail "the previous release: $(tail -3 "$work/old.out")"
  holds_release old good
  pass "the previous release's launcher on the bad release ends with the good files"
fi

"$publish" --releases --history "$work/history" >"$work/releases.out" 2>&1
grep -qE '^3 +\(live\) ' "$work/releases.out" || fail "--releases after the rollback: $(cat "$work/releases.out")"
echo "$passed passed, 0 failed"
