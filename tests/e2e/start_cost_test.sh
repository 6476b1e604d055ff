#!/usr/bin/env bash
# What a start and a release cost the server, counted in nginx's log: a
# start with nothing new on a client of 10,000 files, a list that changed
# in one file, a kept list damaged on the disk, an old pointer sent again,
# a pointer whose list is not there; then a herd of launchers behind
# varnish with its built-in rules, the origin serving packaging/servers'
# snippet as it stands, launchers of the previous release among them.
#   start_cost_test.sh QUILLMARK_PUBLISH QUILLMARK_UPDATE [PREVIOUS_RELEASE_FOLDER]
set -euo pipefail
publish="$1"
update="$2"
source "$(dirname "$0")/prelude.sh"
old_update=$(previous_release "${3:-}")
pids=()
trap 'for p in "${pids[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done; nginx_stop; rm -rf "$work"' EXIT

# Files of a few hundred bytes in 100 folders: FOLDER COUNT SEED
small_files() {
  python3 - "$@" <<'PY'
import os, random, sys
folder, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(seed)
for i in range(count):
    d = os.path.join(folder, "d%02d" % (i % 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.dat" % i), "wb") as f:
        f.write(random.randbytes(random.randint(100, 900)))
PY
}
sent() { awk '{n += $3} END {print n + 0}' "$1"; }          # bytes nginx sent, headers included
asked() { awk '{print $1}' "$1" | tr '\n' ' '; }
sent_for() { awk -v re="$2" '$1 ~ re {n += $3} END {print n + 0}' "$1"; }
client() { # FOLDER URL SOURCE REVISION [SETTINGS LINE]: a copy of the source at that revision
  rm -rf "$1" && cp -a "$3" "$1"
  printf '[main]\r\nUpdatesUrl=%s\r\nAtRevision=%s\r\n%s' "$2" "$4" "${5:-}" >"$1/_settings.ini"
}
same() { # SOURCE CLIENT: byte for byte
  diff -rq --exclude=.quillmark --exclude=_settings.ini --exclude=backup "$1" "$2" >/dev/null
}

# --- 10,000 files, a signed list ------------------------------------------------
src="$work/source"
out="$work/server"
small_files "$src" 10000 1
key_line=$("$publish" --keygen "$work/list.key" 2>/dev/null)
"$publish" "$src" "$out" --jobs 2 --sign-key "$work/list.key" --history "$work/history" >/dev/null
NGINX_HTTP_EXTRA="log_format sent '\$uri \$status \$bytes_sent';" \
  NGINX_EXTRA="access_log $work/sent.log sent;" nginx_start "$out" "$work/nginx"
c="$work/player"
client "$c" "$NGINX_URL" "$src" 1 "$key_line"$'\r\n'
run() { (cd "$c" && "$update" >"$work/run.out" 2>&1); }
run || fail "the first start: $(cat "$work/run.out")"
: >"$work/sent.log"
run || fail "a quiet start: $(cat "$work/run.out")"
requests=$(wc -l <"$work/sent.log")
bytes=$(sent "$work/sent.log")
[ "$requests" -le 2 ] && [ "$bytes" -le 1024 ] || fail "a quiet start: $(asked "$work/sent.log")($bytes bytes)"
pass "a start with nothing new on 10,000 files: $requests request, $bytes bytes with headers"

cp "$out/files.lst.ptr" "$work/pointer-1"
cp "$out/files.lst.bz2" "$work/list-1.bz2"
head -c 500 /dev/urandom >"$src/d07/f00007.dat"
"$publish" "$src" "$out" --jobs 2 --sign-key "$work/list.key" --history "$work/history" >/dev/null
: >"$work/sent.log"
run || fail "one file changed: $(cat "$work/run.out")"
same "$src" "$c" || fail "one file changed: the client differs"
list_bytes=$(sent_for "$work/sent.log" '^/files[.]lst|^/objects/[0-9a-f]+-[0-9a-f]+[.]zst$')
full=$(stat -c %s "$out/files.lst.bz2")
[ $((list_bytes * 20)) -le "$full" ] || fail "one file changed: $list_bytes list bytes of $full: $(asked "$work/sent.log")"
grep -q '^/files[.]lst[.]bz2' "$work/sent.log" && fail "one file changed: the whole list was fetched"
pass "one file of 10,000 changed: the list moves $list_bytes bytes (pointer and patch) of the whole list's $full"

list=$(sed -n 's/^List|\([0-9a-f]*\)|.*/\1/p' "$out/files.lst.ptr" | tr -d '\r')
printf 'X' | dd of="$c/.quillmark/list" bs=1 seek=5000 conv=notrunc status=none
: >"$work/sent.log"
run || fail "a damaged kept list: $(cat "$work/run.out")"
grep -q 'damaged on the disk' "$work/run.out" || fail "a damaged kept list was not noticed: $(cat "$work/run.out")"
[ "$(asked "$work/sent.log")" = "/files.lst.ptr /objects/$list.zst " ] || fail "a damaged kept list: $(asked "$work/sent.log")"
pass "a kept list damaged on the disk is noticed and fetched again, as the list's object"

# An old pointer sent again (its list is still on the server): refused, as
# an old list is.
cp "$out/files.lst.ptr" "$work/pointer-2"
cp "$work/pointer-1" "$out/files.lst.ptr"
: >"$work/sent.log"
set +e; run; code=$?; set -e
[ "$code" -eq 1 ] && grep -q 'an old pointer sent again' "$work/run.out" || fail "an old pointer: $code $(cat "$work/run.out")"
[ "$(asked "$work/sent.log")" = "/files.lst.ptr " ] || fail "an old pointer: $(asked "$work/sent.log")"
pass "an old pointer sent again is refused before anything else is asked for"

# The pointer names a list the server does not have: the plain list is
# another one. Nothing is fetched for it.
cp "$work/pointer-2" "$out/files.lst.ptr"
rm -f "$c/.quillmark/list"
mv "$out/objects/$list.zst" "$work/list-object"
cp "$out/files.lst.bz2" "$work/list-2.bz2"
cp "$work/list-1.bz2" "$out/files.lst.bz2"
: >"$work/sent.log"
set +e; run; code=$?; set -e
[ "$code" -eq 1 ] && grep -q 'the pointer and the list disagree' "$work/run.out" || fail "a pointer without its list: $code $(cat "$work/run.out")"
grep -q '^/d[0-9]\|^/objects/[0-9a-f]*[.]bz2\|^/objects/[0-9a-f]*-' "$work/sent.log" && fail "a file was fetched: $(asked "$work/sent.log")"
mv "$work/list-object" "$out/objects/$list.zst"
cp "$work/list-2.bz2" "$out/files.lst.bz2"
pass "a pointer and a list that disagree end in Update Failed before a file is fetched"

# --- a herd: 40 launchers behind varnish's built-in rules -------------------------
nginx_stop
rm -rf "$src" "$out" "$work/history" "$c"
small_files "$src" 2000 2
"$publish" "$src" "$out" --jobs 2 --history "$work/history" >/dev/null
NGINX_HTTP_EXTRA="log_format sent '\$uri \$status \$bytes_sent';" \
  NGINX_EXTRA="access_log $work/origin.log sent; $(cat "$root/packaging/servers/nginx.conf")" \
  nginx_start "$out" "$work/nginx-origin"
edge_port=$(free_port)
mkdir -p "$work/varnish"
varnishd -F -j none -n "$work/varnish" -a "127.0.0.1:$edge_port" -b "127.0.0.1:$NGINX_PORT" \
  -s malloc,256m >"$work/varnish.log" 2>&1 & pids+=("$!")
wait_for 30 listening "$edge_port" || fail "varnish did not start: $(cat "$work/varnish.log")"
edge="http://127.0.0.1:$edge_port/"
herd=40
for i in $(seq 1 $herd); do client "$work/p$i" "$edge" "$src" 1; done
# Each launcher's first start: it keeps the list.
for i in $(seq 1 $herd); do (cd "$work/p$i" && "$update" >/dev/null 2>&1) || fail "player $i's first start"; done
all_at_once() { # PROGRAM FIRST LAST: each in its client folder, at once; fails on any failure
  local program="$1" i p failed=0
  local -a running=()
  for i in $(seq "$2" "$3"); do
    (cd "$work/p$i" && exec "$program" >"$work/p$i.out" 2>&1) & running+=("$!")
  done
  for p in "${running[@]}"; do wait "$p" || failed=$((failed + 1)); done
  [ "$failed" -eq 0 ] || fail "$failed launchers failed: $(cat "$work"/p*.out | grep -v '^Checking\|^Downloading\|^Extracting' | head -5)"
}
release() { # COUNT SEED: COUNT files changed, published
  python3 - "$src" "$1" "$2" <<'PY'
import os, random, sys
folder, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(seed)
for i in random.sample(range(2000), count):
    with open(os.path.join(folder, "d%02d" % (i % 100), "f%05d.dat" % i), "wb") as f:
        f.write(random.randbytes(random.randint(100, 900)))
PY
  "$publish" "$src" "$out" --jobs 2 --history "$work/history" >"$work/release.out"
}
release 20 3
changed=$(awk '/^  changed /{print $2}' "$work/release.out" | tr '\\' '/')
[ "$(wc -l <<<"$changed")" -eq 20 ] || fail "the release changed $(wc -l <<<"$changed") files"
once=$(stat -c %s "$out/files.lst.bz2")
for f in $changed; do once=$((once + $(stat -c %s "$out/$f.bz2"))); done
: >"$work/origin.log"
all_at_once "$update" 1 $herd
for i in $(seq 1 $herd); do same "$src" "$work/p$i" || fail "player $i differs after the release"; done
origin=$(sent "$work/origin.log")
bound=$((once * 12 / 10 + 2048 * herd))
[ "$origin" -le "$bound" ] || fail "the release cost the origin $origin bytes, more than $bound: $(sort "$work/origin.log" | uniq -c | sort -rn | head)"
pass "a release of 20 of 2,000 files to $herd launchers behind varnish: the origin sent $origin bytes (one list and each changed file once: $once)"
: >"$work/origin.log"
all_at_once "$update" 1 $herd
origin=$(sent "$work/origin.log")
[ "$origin" -le $((1024 * herd)) ] || fail "a quiet start of the herd cost the origin $origin bytes"
pass "a start with nothing new of $herd launchers behind varnish: the origin sent $origin bytes"

if [ -z "$old_update" ]; then
  echo "ok - # SKIP no launcher of the previous release was built"
else
  release 20 4
  old_from=$((herd - 9))
  all_at_once "$update" 1 $((old_from - 1)) &
  new=$!
  all_at_once "$old_update" "$old_from" $herd
  wait "$new" || exit 1
  for i in $(seq 1 $herd); do same "$src" "$work/p$i" || fail "player $i differs after the mixed release"; done
  pass "a release to $((old_from - 1)) launchers and 10 of the previous release at once behind varnish: every client matches"
fi
echo "$passed passed, 0 failed"
