#!/usr/bin/env bash
# The cache headers README gives admins, as nginx, Apache and lighttpd send
# them with the snippets in packaging/servers: objects for a year, and
# no-cache for what changes under its name: the list's pointer, the list
# and the plain names.
#   server_headers_test.sh QUILLMARK_PUBLISH
set -euo pipefail
publish="$1"
source "$(dirname "$0")/prelude.sh"
pids=()
trap 'for p in "${pids[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done; nginx_stop; rm -rf "$work"' EXIT
snippets="$root/packaging/servers"

mkdir -p "$work/src/system"
printf 'game\n' >"$work/src/system/l2.exe"
"$publish" "$work/src" "$work/out/client" >/dev/null
object=$(cd "$work/out/client" && ls objects/*.bz2 | head -1)
list_object="objects/$(sed -n 's/^List|\([0-9a-f]*\)|.*/\1/p' "$work/out/client/files.lst.ptr" | tr -d '\r').zst"
check() { # SERVER BASE_URL
  local url header
  for kind in "files.lst.ptr|no-cache" "files.lst.bz2|no-cache" \
              "$object|public, max-age=31536000, immutable" "$list_object|public, max-age=31536000, immutable" \
              "system/l2.exe.bz2|no-cache"; do
    url="$2${kind%%|*}"
    header=$(curl -sfI "$url" | tr -d '\r' | sed -n 's/^[Cc]ache-[Cc]ontrol: //p')
    [ "$header" = "${kind#*|}" ] || fail "$1: $url has Cache-Control '$header', not '${kind#*|}'"
  done
  pass "$1 with packaging/servers' snippet: objects a year; the pointer, the list and plain names no-cache"
}

NGINX_EXTRA="$(cat "$snippets/nginx.conf")" nginx_start "$work/out" "$work/nginx"
check nginx "${NGINX_URL}client/"

port=$(free_port)
mkdir -p "$work/apache"
cat >"$work/apache/apache.conf" <<CONF
ServerRoot /usr/lib/apache2
LoadModule mpm_event_module modules/mod_mpm_event.so
LoadModule authz_core_module modules/mod_authz_core.so
LoadModule headers_module modules/mod_headers.so
LoadModule mime_module modules/mod_mime.so
TypesConfig /etc/mime.types
Listen 127.0.0.1:$port
ServerName 127.0.0.1
PidFile $work/apache/apache.pid
ErrorLog $work/apache/error.log
DocumentRoot $work/out
<Directory $work/out>
    Require all granted
</Directory>
Include $snippets/apache.conf
CONF
# As root, Apache serves as www-data, which must read the folder.
[ "$(id -u)" = 0 ] && printf 'User www-data\nGroup www-data\n' >>"$work/apache/apache.conf"
chmod -R a+rX "$work"
APACHE_RUN_DIR="$work/apache" /usr/sbin/apache2 -f "$work/apache/apache.conf" -DFOREGROUND \
  >"$work/apache/run.log" 2>&1 & pids+=("$!")
wait_for 30 listening "$port" || fail "Apache did not start: $(cat "$work/apache/run.log" "$work/apache/error.log" 2>/dev/null)"
check Apache "http://127.0.0.1:$port/client/"

port=$(free_port)
cat >"$work/lighttpd.conf" <<CONF
server.document-root = "$work/out"
server.bind = "127.0.0.1"
server.port = $port
server.pid-file = "$work/lighttpd.pid"
include "$snippets/lighttpd.conf"
CONF
/usr/sbin/lighttpd -D -f "$work/lighttpd.conf" >"$work/lighttpd.log" 2>&1 & pids+=("$!")
wait_for 30 listening "$port" || fail "lighttpd did not start: $(cat "$work/lighttpd.log")"
check lighttpd "http://127.0.0.1:$port/client/"
echo "$passed passed, 0 failed"
