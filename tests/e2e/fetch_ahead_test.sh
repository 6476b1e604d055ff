#!/usr/bin/env bash
# A release fetched before it starts, through nginx, bytes counted in its
# log: 10 MiB staged with a signed list, fetched ahead by a player's run
# without a client file changing, the release then moving only the pointer
# and the list; a staged release replaced before it was released; a player
# who never ran before the release; a launcher told not to fetch ahead; a
# prune that keeps what the staged release needs; the previous release,
# which sees nothing of it. With "wine", quillmark-update is the Windows
# build's, run under Wine (the publisher stays the Linux one).
#   fetch_ahead_test.sh QUILLMARK_PUBLISH QUILLMARK_UPDATE [PREVIOUS_RELEASE_FOLDER] [wine]
set -euo pipefail
publish="$1"
update="$2"
runner="${4:-}"
source "$(dirname "$0")/prelude.sh"
old_update=""
[ -n "$runner" ] || old_update=$(previous_release "${3:-}")

src="$work/source"
out="$work/server"
mkdir -p "$src/data"
head -c $((4 << 20)) /dev/urandom >"$src/data/maps.pak"
printf 'release 1\n' >"$src/data/notes.txt"
key=$("$publish" --keygen "$work/list.key" 2>/dev/null)
publish_source() { # NAME [OPTIONS...]: the source published, its output kept as NAME.out
  local name="$1"
  shift
  "$publish" "$src" "$out" --jobs 2 --history "$work/history" --sign-key "$work/list.key" "$@" \
    >"$work/$name.out" 2>&1 || fail "$name: $(cat "$work/$name.out")"
}
publish_source r1
cp -a "$src" "$work/rel1"

NGINX_HTTP_EXTRA="log_format sent '\$uri \$status \$body_bytes_sent';" \
  NGINX_EXTRA="access_log $work/sent.log sent;" nginx_start "$out" "$work/nginx"
player() { # NAME: a fresh client of this server
  rm -rf "$work/$1" && mkdir -p "$work/$1"
  printf '[main]\r\nUpdatesUrl=%s\r\n%s\r\n' "$NGINX_URL" "$key" >"$work/$1/_settings.ini"
}
run() { # NAME [OPTIONS...]: one run; its standard error in NAME.err, nginx's log of it in sent.log
  local name="$1"
  shift
  : >"$work/sent.log"
  (cd "$work/$name" && $runner "$update" "$@" >/dev/null 2>"$work/$name.err") ||
    fail "$name: $(tail -5 "$work/$name.err")"
  sed -i 's/\r$//' "$work/$name.err" # Windows ends its lines so
}
holds() { # NAME RELEASE: the client is that release byte for byte
  diff -rq "$2" "$work/$1" --exclude=.quillmark --exclude=_settings.ini >/dev/null ||
    fail "$1 is not $2: $(diff -rq "$2" "$work/$1" --exclude=.quillmark --exclude=_settings.ini | head -3)"
}
# Bytes of files sent: the pointer, the lists and their patches aside (each
# named by a list's SHA-256, which the pointer names).
file_bytes() {
  awk -v lists="$(tr -d '\r' <"$out/files.lst.ptr" | grep -oE '[0-9a-f]{64}' | paste -sd'|')" '
    $1 == "/files.lst.ptr" || $1 == "/files.lst.bz2" || $1 ~ ("(" lists ")") { next }
    { s += $3 } END { print s + 0 }' "$work/sent.log"
}
partials() { find "$work/$1/.quillmark/partial" -type f 2>/dev/null | wc -l; }

player early
run early
holds early "$work/rel1"
pass "a fresh install of release 1"

# Release 2, staged: a new 6 MiB archive, the maps rewritten, the notes.
head -c $((6 << 20)) /dev/urandom >"$src/data/music.pak"
head -c $((4 << 20)) /dev/urandom >"$src/data/maps.pak"
printf 'release 2\n' >"$src/data/notes.txt"
cp "$out/files.lst.bz2" "$work/list-r1.bz2"
publish_source stage2 --stage
grep -q "^staged revision 2:" "$work/stage2.out" || fail "stage: $(cat "$work/stage2.out")"
cmp -s "$work/list-r1.bz2" "$out/files.lst.bz2" || fail "the staged publish changed files.lst.bz2"
cmp -s "$work/rel1/data/maps.pak" <(bzip2 -dc "$out/data/maps.pak.bz2") ||
  fail "the staged publish changed a plain .bz2"
grep -q '^Staged|2|' "$out/files.lst.ptr" || fail "the pointer: $(cat "$out/files.lst.ptr")"
cp -a "$src" "$work/rel2"
pass "--stage: the objects go up, the pointer announces revision 2, the list and the plain files stay"

run early
holds early "$work/rel1"
ahead=$(file_bytes)
[ "$ahead" -ge $((10 << 20)) ] || fail "fetched ahead: $ahead bytes"
grep -q "revision 2, staged: 0 B of 10.0 MiB already here (0 of 3 files); fetching the rest ahead" \
  "$work/early.err" || fail "what the run said: $(cat "$work/early.err")"
grep -q "revision 2, staged: 10.0 MiB of 10.0 MiB here (3 of 3 files), 10.0 MiB fetched ahead now" \
  "$work/early.err" || fail "what the run said: $(cat "$work/early.err")"
[ "$(partials early)" -eq 3 ] || fail "the partial folder: $(ls "$work/early/.quillmark/partial")"
pass "a run before the release fetches its $ahead bytes ahead; no client file changes"

run early
holds early "$work/rel1"
[ "$(cut -d' ' -f1 "$work/sent.log")" = /files.lst.ptr ] || fail "fetched again: $(cat "$work/sent.log")"
grep -q "revision 2, staged: 10.0 MiB of 10.0 MiB already here (3 of 3 files)$" "$work/early.err" ||
  fail "what the run said: $(cat "$work/early.err")"
pass "the next run finds it all here, its list too, and asks for the pointer alone"

player latecomer
cp -a "$work/rel1/." "$work/latecomer/"
run latecomer --no-fetch-ahead
holds latecomer "$work/rel1"
[ "$(file_bytes)" -eq 0 ] || fail "--no-fetch-ahead fetched: $(cat "$work/sent.log")"
[ "$(partials latecomer)" -eq 0 ] || fail "--no-fetch-ahead left copies"
pass "--no-fetch-ahead: nothing is fetched ahead"

if [ -n "$old_update" ]; then
  player old
  cp -a "$work/rel1/." "$work/old/"
  (cd "$work/old" && "$old_update" >"$work/old.out" 2>&1) || fail "the previous release: $(tail -3 "$work/old.out")"
  holds old "$work/rel1"
  pass "the previous release sees nothing of the staged release"
fi

# A prune by a republish of the released source keeps what the staged
# release needs.
cp -a "$src" "$work/staged-src"
rm -rf "$src" && cp -a "$work/rel1" "$src"
publish_source prune --prune
grep -q "^kept revision 1" "$work/prune.out" || fail "the prune: $(cat "$work/prune.out")"
grep -q '^Staged|2|' "$out/files.lst.ptr" || fail "the prune dropped the staged release"
rm -rf "$src" && cp -a "$work/staged-src" "$src"
pass "a prune keeps the staged release and its announcement"

publish_source release2
grep -q "^published revision 2:" "$work/release2.out" || fail "release: $(cat "$work/release2.out")"
grep -q "the release staged before (revision 2): released" "$work/release2.out" ||
  fail "release: $(cat "$work/release2.out")"
grep -q "^3 changed files taken from their .bz2 under the name of their content, not compressed again" \
  "$work/release2.out" || fail "release: $(cat "$work/release2.out")"
grep -q "^patches: " "$work/release2.out" && fail "release made patches: $(cat "$work/release2.out")"
pass "publishing the staged source releases it and compresses nothing again"

run early
holds early "$work/rel2"
after=$(file_bytes)
[ $((after * 100)) -le "$ahead" ] || fail "after the release: $after bytes of files ($(cat "$work/sent.log"))"
[ "$(cut -d' ' -f1 "$work/sent.log")" = /files.lst.ptr ] || fail "after the release: $(cat "$work/sent.log")"
# Said as it was: the files were here, what came was the pointer.
grep -qE 'fetched 3 \(3 already here\), failed 0; [0-9]+ B in' "$work/early.err" ||
  fail "after the release the summary says: $(tail -1 "$work/early.err")"
[ "$(partials early)" -eq 0 ] || fail "copies left: $(ls "$work/early/.quillmark/partial")"
[ ! -e "$work/early/.quillmark/staged-list" ] || fail "the staged list is kept after its release"
run latecomer
holds latecomer "$work/rel2"
pass "after the release the run asks for the pointer alone: $after bytes of files (of $ahead fetched ahead); a player who did not fetch ahead updates as ever"

# Staged, fetched ahead, replaced before it was released; the maps are the
# same in both tries, and their plain name stays the released file's.
printf 'release 3, first try\n' >"$src/data/notes.txt"
head -c $((1 << 20)) /dev/urandom >"$src/data/extra.pak"
head -c $((1 << 20)) /dev/urandom >>"$src/data/maps.pak"
publish_source stage3a --stage
run early
[ "$(partials early)" -eq 3 ] || fail "3a: $(ls "$work/early/.quillmark/partial")"
printf 'release 3, second try\n' >"$src/data/notes.txt"
rm "$src/data/extra.pak"
head -c $((2 << 20)) /dev/urandom >"$src/data/other.pak"
publish_source stage3b --stage
grep -q "the release staged before (revision 3): replaced" "$work/stage3b.out" ||
  fail "stage 3b: $(cat "$work/stage3b.out")"
cmp -s "$work/rel2/data/maps.pak" <(bzip2 -dc "$out/data/maps.pak.bz2") ||
  fail "staging again changed the plain .bz2 of a file staged before"
run early
holds early "$work/rel2"
[ "$(partials early)" -eq 3 ] || fail "3b: $(ls "$work/early/.quillmark/partial")"
grep -q "revision 3, staged: 1.0 MiB of 3.0 MiB already here (1 of 3 files)" "$work/early.err" ||
  fail "3b: $(cat "$work/early.err")"
publish_source release3
run early
holds early "$src"
[ "$(file_bytes)" -le $(((3 << 20) / 100)) ] || fail "release 3 moved: $(cat "$work/sent.log")"
player newcomer
run newcomer
holds newcomer "$src"
pass "a staged release replaced before its release: what both share stays, the rest of the first goes, the replacement's is fetched ahead, and no plain name changes; a fresh install after it"

echo "$passed passed, 0 failed"
