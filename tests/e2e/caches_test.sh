#!/usr/bin/env bash
# The internet between the server and many players, with software that
# nobody here wrote: varnish in front of nginx keeping every answer for an
# hour across a republish, squid as the players' forward proxy, nginx that
# allows one connection per player, and a launcher of the previous release
# reading what this publisher writes.
#   caches_test.sh QUILLMARK_PUBLISH QUILLMARK_UPDATE [PREVIOUS_RELEASE_FOLDER]
# The previous release's quillmark-update is built from this repository's
# history into PREVIOUS_RELEASE_FOLDER, once.
set -euo pipefail
publish="$1"
update="$2"
previous="${3:-}"
source "$(dirname "$0")/prelude.sh"
# The release before objects were published.
previous_commit=24f565d
old_update=""
if [ -n "$previous" ] && git -C "$root" cat-file -e "$previous_commit^{commit}" 2>/dev/null; then
  old_update="$previous/build/src/cli/quillmark-update"
  if [ ! -x "$old_update" ]; then
    echo "# building quillmark-update of $previous_commit"
    rm -rf "$previous" && mkdir -p "$previous/src"
    git -C "$root" archive "$previous_commit" | tar -x -C "$previous/src"
    cmake -S "$previous/src" -B "$previous/build" -G Ninja -DQM_TESTS=OFF \
      -DCMAKE_BUILD_TYPE=Release >"$previous/build.log" 2>&1 &&
      cmake --build "$previous/build" --target quillmark-update >>"$previous/build.log" 2>&1 ||
      fail "the previous release would not build: $(tail -20 "$previous/build.log")"
  fi
fi
pids=()
trap 'for p in "${pids[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done; nginx_stop; rm -rf "$work"' EXIT

free_port() { # a port on 127.0.0.1 where nothing listens
  local port
  for port in $(shuf -i 20000-45000 -n 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return 0; }
  done
  return 1
}
wait_for() { # SECONDS COMMAND...
  local limit=$1 i; shift
  for ((i = 0; i < limit * 20; i++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  return 1
}
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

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

# --- varnish in front, every answer kept for an hour, the list passed ------------------
varnish_port=$(free_port)
cat >"$work/edge.vcl" <<VCL
vcl 4.1;
backend origin { .host = "127.0.0.1"; .port = "$origin_port"; }
sub vcl_recv { if (req.url ~ "/files\\.lst\\.bz2\$") { return (pass); } }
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
  grep -q '^AtRevision=2' "$work/old/_settings.ini" || fail "the previous release stored no revision"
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
[ "$steps" = "uploading the objects;uploading the plain names;uploading the list;uploading the removal of what OUT no longer holds;" ] \
  || fail "upload steps: $steps"
diff -r "$work/staging" "$work/storage" >/dev/null || fail "the storage differs from OUT: $(diff -rq "$work/staging" "$work/storage")"
# The list went up after every file it names.
list_time=$(stat -c %.9Y "$work/storage/files.lst.bz2")
newest=$(find "$work/storage" -type f ! -name files.lst.bz2 -printf '%T@\n' | sort -n | tail -1)
awk -v l="$list_time" -v n="$newest" 'BEGIN { exit !(l >= n) }' || fail "the list went up before a file it names"
http_port=$(free_port)
rclone serve http "$work/storage" --addr "127.0.0.1:$http_port" >"$work/http.log" 2>&1 & pids+=("$!")
wait_for 30 listening "$http_port" || fail "rclone serve http did not start"
client stored "http://127.0.0.1:$http_port/"
updated stored
pass "--upload to storage that rclone serves: objects, plain names, the list last; a player updates from it"

echo "$passed passed, 0 failed"
