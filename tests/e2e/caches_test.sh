#!/usr/bin/env bash
# The internet between the server and many players, with software that
# nobody here wrote: varnish in front of nginx keeping every answer for an
# hour across a republish, squid as the players' forward proxy, nginx that
# allows one connection per player, and a launcher of the previous release
# reading what this publisher writes.
#   caches_test.sh QUILLMARK_PUBLISH QUILLMARK_UPDATE [PREVIOUS_RELEASE_FOLDER]
# The previous release's quillmark-update is built from this repository's
# history into PREVIOUS_RELEASE_FOLDER, once; QM_PREVIOUS_RELEASE names a
# folder to use instead, which scripts/test shares between its builds.
set -euo pipefail
publish="$1"
update="$2"
source "$(dirname "$0")/prelude.sh"
old_update=$(previous_release "${3:-}")
pids=()
trap 'for p in "${pids[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done; nginx_stop; rm -rf "$work"' EXIT


src="$work/source"
out="$work/server"
mkdir -p "$src/data"
for i in $(seq 1 20); do head -c $((20000 + i * 3000)) /dev/urandom >"$src/data/f$i.dat"; done
"$publish" "$src" "$out" --jobs 2 >/dev/null
NGINX_HTTP_EXTRA="limit_conn_zone \$binary_remote_addr zone=one:1m;" \
  NGINX_EXTRA="limit_conn one 1;" nginx_start "$out" "$work/nginx-limited"

client() { # NAME URL: a fresh client folder of that name
  rm -rf "$work/$1" && mkdir -p "$work/$1"
  printf '[main]\r\nUpdatesUrl=%s\r\n' "$2" >"$work/$1/_settings.ini"
}
updated() { # NAME: exit status 0 and byte for byte the source
  local f
  (cd "$work/$1" && "$update" >"$work/$1.out" 2>&1) || fail "$1: $(tr '\n' ' ' <"$work/$1.out")"
  for f in $(cd "$src" && find . -type f); do cmp -s "$src/$f" "$work/$1/$f" || fail "$1: $f differs"; done
}

# --- one connection per player ----------------------------------------------------
client limited "$NGINX_URL"
updated limited
pass "a server that allows one connection per player (nginx limit_conn 1): the update completes"
nginx_stop
nginx_start "$out" "$work/nginx"
origin_port=$NGINX_PORT

# --- varnish in front, every answer kept for an hour, the list and its pointer passed -
varnish_port=$(free_port)
cat >"$work/edge.vcl" <<VCL
vcl 4.1;
backend origin { .host = "127.0.0.1"; .port = "$origin_port"; }
sub vcl_recv { if (req.url ~ "/files\\.lst\\.(bz2|ptr)\$") { return (pass); } }
sub vcl_backend_response {
  if (beresp.status == 200) { set beresp.ttl = 1h; set beresp.grace = 0s; }
  else { set beresp.uncacheable = true; set beresp.ttl = 0s; }
}
VCL
mkdir -p "$work/varnish"
varnishd -F -j none -n "$work/varnish" -a "127.0.0.1:$varnish_port" -f "$work/edge.vcl" \
  -s malloc,64m >"$work/varnish.log" 2>&1 & pids+=("$!")
wait_for 30 listening "$varnish_port" || fail "varnish did not start: $(cat "$work/varnish.log")"
edge="http://127.0.0.1:$varnish_port/"
client behind "$edge"
updated behind
# A launcher of the plain names only has the edge keep those too.
for i in $(seq 1 10); do curl -s -o /dev/null "${edge}data/f$i.dat.bz2"; done
# The admin republishes ten files into the same folder; the edge keeps the
# old answers for its hour, nobody purges.
for i in $(seq 1 10); do head -c $((25000 + i * 1000)) /dev/urandom >"$src/data/f$i.dat"; done
"$publish" "$src" "$out" --jobs 2 >/dev/null
curl -s "${edge}data/f1.dat.bz2" | cmp -s - "$out/data/f1.dat.bz2" && fail "the edge did not keep the old plain name"
updated behind
client fresh "$edge"
updated fresh
pass "behind varnish keeping every answer an hour: across a republish of ten files a player at the previous revision and a fresh one both complete, no purge"

# --- an edge that keeps every 200 an hour whatever the origin says (a CDN's "cache
# everything"), with only files.lst.bz2 passed, as admins set edges up before the
# pointer: a republish reaches every player at once all the same ---------------------
everything_port=$(free_port)
cat >"$work/everything.vcl" <<VCL
vcl 4.1;
backend origin { .host = "127.0.0.1"; .port = "$origin_port"; }
sub vcl_recv {
  if (req.url ~ "^/files\\.lst\\.bz2\$") { return (pass); }
  return (hash);
}
sub vcl_backend_response {
  if (beresp.status == 200) {
    unset beresp.http.Cache-Control;
    set beresp.ttl = 1h; set beresp.grace = 0s; set beresp.uncacheable = false;
    return (deliver);
  }
  set beresp.uncacheable = true; set beresp.ttl = 0s;
}
VCL
mkdir -p "$work/varnish-everything"
varnishd -F -j none -n "$work/varnish-everything" -a "127.0.0.1:$everything_port" \
  -f "$work/everything.vcl" -s malloc,64m >"$work/varnish-everything.log" 2>&1 & pids+=("$!")
wait_for 30 listening "$everything_port" || fail "varnish did not start: $(cat "$work/varnish-everything.log")"
everything="http://127.0.0.1:$everything_port/"
client kept "$everything"
updated kept
curl -s -o /dev/null "${everything}files.lst.ptr" # what a plain look at the pointer leaves there
for i in $(seq 11 15); do head -c $((26000 + i * 1000)) /dev/urandom >"$src/data/f$i.dat"; done
"$publish" "$src" "$out" --jobs 2 >/dev/null
curl -s "${everything}files.lst.ptr" | cmp -s - "$out/files.lst.ptr" && fail "the edge did not keep the old pointer"
updated kept
client keptfresh "$everything"
updated keptfresh
pass "behind an edge that keeps every answer an hour, the pointer among them: a republish of five files reaches a player at the previous revision and a new one at once"

# --- squid as the players' proxy, for a name only it resolves --------------------------
squid_port=$(free_port)
mkdir -p "$work/squid"
chmod 711 "$work"
chmod 777 "$work/squid"
printf '127.0.0.1 updates.quillmark.test\n' >"$work/squid/hosts"
cat >"$work/squid/squid.conf" <<CONF
http_port 127.0.0.1:$squid_port
http_access allow localhost
http_access deny all
hosts_file $work/squid/hosts
pid_filename $work/squid/squid.pid
cache_log $work/squid/cache.log
access_log stdio:$work/squid/access.log
cache_mem 32 MB
cache_effective_user proxy
shutdown_lifetime 1 seconds
CONF
squid -N -f "$work/squid/squid.conf" >"$work/squid/run.log" 2>&1 & pids+=("$!")
wait_for 60 listening "$squid_port" || fail "squid did not start: $(cat "$work/squid/run.log" "$work/squid/cache.log" 2>/dev/null)"
client proxied "http://updates.quillmark.test:$origin_port/"
http_proxy="http://127.0.0.1:$squid_port" no_proxy= updated proxied
grep -q 'updates.quillmark.test' "$work/squid/access.log" || fail "squid saw no request"
pass "through squid as the proxy (http_proxy), for a host name only the proxy resolves"

# --- the launcher of the previous release reads what this publisher writes ------------
if [ -z "$old_update" ]; then
  echo "ok - # SKIP no launcher of the previous release was built"
else
  client old "$NGINX_URL"
  (cd "$work/old" && "$old_update" >"$work/old.out" 2>&1) || fail "the previous release: $(cat "$work/old.out")"
  for f in $(cd "$src" && find . -type f); do cmp -s "$src/$f" "$work/old/$f" || fail "the previous release: $f differs"; done
  rev=$(sed -n 's/^Rev|\([0-9]*\).*/\1/p' "$out/files.lst.ptr" | tr -d '\r')
  grep -q "^AtRevision=$rev" "$work/old/_settings.ini" || fail "the previous release stored no revision"
  pass "a launcher of the previous release updates from what this publisher writes (plain names)"
fi
# --- published to storage that rclone serves (WebDAV), served from there -----------------
dav_port=$(free_port)
mkdir -p "$work/storage"
rclone serve webdav "$work/storage" --addr "127.0.0.1:$dav_port" >"$work/dav.log" 2>&1 & pids+=("$!")
wait_for 30 listening "$dav_port" || fail "rclone serve webdav did not start: $(cat "$work/dav.log")"
export RCLONE_CONFIG_QMSTORE_TYPE=webdav RCLONE_CONFIG_QMSTORE_URL="http://127.0.0.1:$dav_port"
export RCLONE_CONFIG_QMSTORE_VENDOR=other
printf 'uploaded\n' >"$src/data/f20.dat"
"$publish" "$src" "$work/staging" --jobs 2 --upload qmstore: >"$work/upload.out" 2>&1 || fail "upload: $(cat "$work/upload.out")"
steps=$(grep '^uploading ' "$work/upload.out" | tr '\n' ';')
[ "$steps" = "uploading the objects;uploading the plain names;uploading the list;uploading the pointer;uploading the removal of what OUT no longer holds;" ] \
  || fail "upload steps: $steps"
# A total before it starts and at its end, and each step's progress in
# bytes of its own total (rclone's, at least once a step).
files=$(find "$work/staging" -type f | wc -l)
grep -q "^upload of $files files, .* in $work/staging to qmstore: (rclone copies what the remote lacks of them)\$" "$work/upload.out" \
  && grep -q "^uploaded to qmstore: in [0-9.]* s ($files files, .* in $work/staging)\$" "$work/upload.out" || fail "the upload's total: $(cat "$work/upload.out")"
[ "$(grep -cE ' [0-9.]+ [KMG]?i?B / [0-9.]+ [KMG]?i?B, ([0-9]+%|-), ' "$work/upload.out")" -ge 5 ] \
  || fail "no progress for each step: $(cat "$work/upload.out")"
diff -r "$work/staging" "$work/storage" >/dev/null || fail "the storage differs from OUT: $(diff -rq "$work/staging" "$work/storage")"
# The list went up after every file it names, and its pointer after it.
list_time=$(stat -c %.9Y "$work/storage/files.lst.bz2")
pointer_time=$(stat -c %.9Y "$work/storage/files.lst.ptr")
newest=$(find "$work/storage" -type f ! -name files.lst.bz2 ! -name files.lst.ptr -printf '%T@\n' | sort -n | tail -1)
awk -v l="$list_time" -v n="$newest" 'BEGIN { exit !(l >= n) }' || fail "the list went up before a file it names"
awk -v l="$list_time" -v p="$pointer_time" 'BEGIN { exit !(p >= l) }' || fail "the pointer went up before the list"
http_port=$(free_port)
rclone serve http "$work/storage" --addr "127.0.0.1:$http_port" >"$work/http.log" 2>&1 & pids+=("$!")
wait_for 30 listening "$http_port" || fail "rclone serve http did not start"
client stored "http://127.0.0.1:$http_port/"
updated stored
pass "--upload to storage that rclone serves: objects, plain names, the list, its pointer last, each step's progress and the total; a player updates from it"
# A channel's release uploaded: its list and pointer after the objects,
# and before anything goes.
printf 'uploaded to the test channel\n' >"$src/data/f20.dat"
"$publish" "$src" "$work/staging" --jobs 2 --channel test --upload qmstore: >"$work/upload-test.out" 2>&1 ||
  fail "upload of the channel: $(cat "$work/upload-test.out")"
steps=$(grep '^uploading ' "$work/upload-test.out" | tr '\n' ';')
[ "$steps" = "uploading the objects;uploading the plain names;uploading the list;uploading the pointer;uploading the channels' lists;uploading the channels' pointers;uploading the removal of what OUT no longer holds;" ] \
  || fail "upload steps of the channel: $steps"
diff -r "$work/staging" "$work/storage" >/dev/null || fail "the storage differs from OUT: $(diff -rq "$work/staging" "$work/storage")"
list_time=$(stat -c %.9Y "$work/storage/channels/test/files.lst.bz2")
pointer_time=$(stat -c %.9Y "$work/storage/channels/test/files.lst.ptr")
newest=$(find "$work/storage/objects" -type f -printf '%T@\n' | sort -n | tail -1)
awk -v l="$list_time" -v n="$newest" -v p="$pointer_time" 'BEGIN { exit !(l >= n && p >= l) }' ||
  fail "the channel's list or pointer went up before what it names"
# A server of its own: rclone's keeps what a folder held when it was listed.
http_port=$(free_port)
rclone serve http "$work/storage" --addr "127.0.0.1:$http_port" >"$work/http-test.log" 2>&1 & pids+=("$!")
wait_for 30 listening "$http_port" || fail "rclone serve http did not start"
client tester "http://127.0.0.1:$http_port/"
printf 'Channel=test\r\n' >>"$work/tester/_settings.ini"
updated tester
pass "--upload of a channel's release: its list and pointer after the objects; a player of the channel updates from it"

# --- only the changed bytes: patches from the publisher's history, zstd objects --------
# A signed list: a player's file is taken for a patch's base by its SHA-256.
nginx_stop
NGINX_HTTP_EXTRA="log_format sent '\$uri \$status \$body_bytes_sent';" \
  NGINX_EXTRA="access_log $work/sent.log sent;" nginx_start "$out" "$work/nginx-sent"
{ head -c 3000000 /dev/urandom; { yes 'item|sword|12|castle guard|potion of mana' || true; } | head -c 3000000; } >"$src/data/big.pak"
key_line=$("$publish" --keygen "$work/list.key" 2>/dev/null)
"$publish" "$src" "$out" --jobs 2 --sign-key "$work/list.key" --history "$work/history" >/dev/null
signed_client() { client "$1" "$NGINX_URL"; printf '%s\r\n' "$key_line" >>"$work/$1/_settings.ini"; }
sent() { # PATTERN: bytes nginx sent for the URIs that match
  awk -v p="$1" '$1 ~ p { n += $3 } END { print n + 0 }' "$work/sent.log"
}
signed_client patched
updated patched
[ "$(sent '^/(data|objects)/.*[.]bz2$')" -eq 0 ] || fail "a fresh player fetched bzip2: $(grep -v files.lst "$work/sent.log" | grep bz2 | head -3)"
[ "$(sent '[.]zst$')" -gt 0 ] || fail "a fresh player fetched no zstd object"
if [ -n "$old_update" ]; then
  signed_client oldsigned
  (cd "$work/oldsigned" && "$old_update" >"$work/oldsigned.out" 2>&1) || fail "the previous release: $(cat "$work/oldsigned.out")"
fi
# One per cent of the archive rewritten, in a hundred places.
for i in $(seq 1 100); do
  head -c 600 /dev/urandom | dd of="$src/data/big.pak" bs=1 seek=$((i * 59000)) conv=notrunc status=none
done
"$publish" "$src" "$out" --jobs 2 --sign-key "$work/list.key" --history "$work/history" >"$work/patches.out" \
  || fail "publish with history: $(cat "$work/patches.out")"
grep -q '^patches: 1 made' "$work/patches.out" || fail "no patch made: $(cat "$work/patches.out")"
: >"$work/sent.log"
updated patched
big=$(stat -c %s "$src/data/big.pak")
patch_bytes=$(sent '^/objects/[0-9a-f]+-[0-9a-f]+[.]zst$')
[ "$patch_bytes" -gt 0 ] && [ $((patch_bytes * 20)) -lt "$big" ] || fail "the patch moved $patch_bytes of $big bytes: $(tr "\n" " " <"$work/sent.log")"
[ "$(sent 'big[.]pak[.]bz2$|^/objects/[0-9a-f]+[.](zst|bz2)$')" -eq 0 ] || fail "more than the patch was fetched: $(cat "$work/sent.log")"
if [ -n "$old_update" ]; then
  (cd "$work/oldsigned" && "$old_update" >"$work/oldsigned.out" 2>&1) || fail "the previous release: $(cat "$work/oldsigned.out")"
  for f in $(cd "$src" && find . -type f); do cmp -s "$src/$f" "$work/oldsigned/$f" || fail "the previous release: $f differs"; done
fi
pass "a 1 % change of a 6 MB archive moves $patch_bytes bytes as a patch from the publisher's history (signed list); a fresh player takes zstd objects; the previous release updates from the same lists"

echo "$passed passed, 0 failed"
