#!/usr/bin/env bash
# Who has updated, read from nginx's own access log in the combined format:
# twenty launchers holding known revisions of the live channel and of a
# test channel start once each (the previous release's launcher beside
# them, which names nothing), and quillmark-publish --report counts each
# revision's starts exactly; lines that are no log's, and names made to
# break a page, leave the report whole and its page inert; Apache's
# combined log is read the same.
#   who_updated_test.sh QUILLMARK_PUBLISH QUILLMARK_UPDATE [PREVIOUS_RELEASE_FOLDER]
set -euo pipefail
publish="$1"
update="$2"
source "$(dirname "$0")/prelude.sh"
old_update=$(previous_release "${3:-}")

src="$work/source"
out="$work/server"
mkdir -p "$src/data"
for rev in 1 2 3 4; do
  printf 'release %s\n' "$rev" >"$src/data/notes.txt"
  "$publish" "$src" "$out" --jobs 2 >"$work/publish.out" 2>&1 || fail "publish $rev: $(cat "$work/publish.out")"
done
"$publish" "$src" "$out" --jobs 2 --channel test >"$work/publish.out" 2>&1 ||
  fail "publish the channel: $(cat "$work/publish.out")"
NGINX_EXTRA="access_log $work/access.log combined;" nginx_start "$out" "$work/nginx"

# Twenty players: LIVE_REVISION:COUNT for the live channel, then the test
# channel's players at revision 1 and 0 (0: moved to it, not yet updated).
launchers=0
player() { # REVISION CHANNEL AT_CHANNEL
  launchers=$((launchers + 1))
  local c="$work/player$launchers"
  cp -a "$src" "$c"
  printf '[main]\r\nUpdatesUrl=%s\r\nAtRevision=%s\r\nChannel=%s\r\nAtChannel=%s\r\n' \
    "$NGINX_URL" "$1" "$2" "$3" >"$c/_settings.ini"
}
for held in 0:2 1:3 2:4 3:5 4:3; do
  for _ in $(seq "${held#*:}"); do player "${held%:*}" "" ""; done
done
player 1 test test
player 1 test test
player 5 test "" # its revision was the live one's: it holds none of the channel's
expected='[{"channel":"","count":2,"revision":0},{"channel":"","count":3,"revision":1},
  {"channel":"","count":4,"revision":2},{"channel":"","count":5,"revision":3},
  {"channel":"","count":3,"revision":4},{"channel":"test","count":1,"revision":0},
  {"channel":"test","count":2,"revision":1}]'
[ "$launchers" -eq 20 ] || fail "the test makes $launchers launchers"

pids=()
for i in $(seq "$launchers"); do
  (cd "$work/player$i" && exec "$update" >"$work/run$i.out" 2>&1) &
  pids+=($!)
done
for i in $(seq "$launchers"); do
  wait "${pids[$((i - 1))]}" || fail "player $i: $(tail -3 "$work/run$i.out")"
done
# A server writes its line once the answer is out, which may be after the
# launcher has it.
starts_logged() { [ "$(grep -ac 'files.lst.ptr?fresh=[0-9a-f]*&rev=' "$1")" -ge "$2" ]; }
wait_for 60 starts_logged "$work/access.log" "$launchers" || fail "nginx logged $(grep -c 'rev=' "$work/access.log") starts"
if [ -n "$old_update" ]; then
  cp -a "$src" "$work/old"
  printf '[main]\r\nUpdatesUrl=%s\r\nAtRevision=1\r\n' "$NGINX_URL" >"$work/old/_settings.ini"
  (cd "$work/old" && "$old_update" >"$work/old.out" 2>&1) || fail "the previous release: $(tail -3 "$work/old.out")"
fi
grep -q 'GET /files.lst.ptr?fresh=[0-9a-f]\{16\}&rev=3&channel= ' "$work/access.log" ||
  fail "no start named its revision: $(head -3 "$work/access.log")"

"$publish" --report "$work/access.log" --json >"$work/report.json" 2>"$work/report.err" ||
  fail "--report --json: $(cat "$work/report.err")"
jq -e --argjson want "$expected" '(.starts | sort_by(.channel, .revision)) == ($want | sort_by(.channel, .revision))' \
  "$work/report.json" >/dev/null || fail "the starts counted: $(jq -c .starts "$work/report.json")"
share=$(jq '.newest[] | select(.channel == "") | .share' "$work/report.json")
[ "$share" = "0.17647058823529413" ] || fail "the live share on revision 4: $share"
jq -e '[.bytesByRelease[].bytes.pointer] | add > 0' "$work/report.json" >/dev/null ||
  fail "no pointer bytes: $(jq -c .bytesByRelease "$work/report.json")"
unnamed=$(jq .unnamedStarts "$work/report.json")
[ "$unnamed" -eq "$([ -n "$old_update" ] && echo 1 || echo 0)" ] ||
  fail "starts that name no revision: $unnamed"
pass "20 launchers started once each: every revision's starts counted exactly, 3 of 17 live ones on the newest"

# What anyone may write into a log: markup in a name that failed, a line cut
# short, bytes that are no text; the report still counts the same starts.
curl -s -o /dev/null "${NGINX_URL}%3Cscript%3Ealert(1)%3C/script%3E.bz2" || true
printf '127.0.0.1 - - [03/Jan/2027:22:13:01 +0000] "GET /<img/src=x/onerror=alert(1)>\xff\x1b[2J.bz2 HTTP/1.1" 404 0 "-" "-"\n' >>"$work/access.log"
printf 'cut short [03/Jan/2027:22\n\x00\x01\n127.0.0.1 - - [99/Xyz/2027:00:00:00 +0000] "GET /files.lst.ptr?rev=9&channel= HTTP/1.1" 200 5\n' >>"$work/access.log"
"$publish" --report "$work/access.log" --json --html "$work/report.html" >"$work/report.json" 2>"$work/report.err" ||
  fail "--report on a hostile log: $(cat "$work/report.err")"
jq -e --argjson want "$expected" '(.starts | sort_by(.channel, .revision)) == ($want | sort_by(.channel, .revision))' \
  "$work/report.json" >/dev/null || fail "a hostile log changed the starts: $(jq -c .starts "$work/report.json")"
jq -e '.unread >= 3 and ([.failures[] | select(.status == 404)] | length) >= 2' "$work/report.json" >/dev/null ||
  fail "the failures: $(jq -c '{unread, failures}' "$work/report.json")"
grep -q '<svg' "$work/report.html" && grep -q '<polyline' "$work/report.html" || fail "no plot in the page"
if grep -qiE '<(script|img|link|iframe|object|embed)|(src|href)="' "$work/report.html"; then
  fail "the page holds live markup: $(grep -iE '<(script|img|link|iframe)' "$work/report.html" | head -3)"
fi
grep -q '&lt;img/src=x/onerror=alert(1)&gt;&#255;&#27;\[2J' "$work/report.html" || fail "the hostile name is not shown as text"
"$publish" --report "$work/access.log" >"$work/report.txt" || fail "--report as text"
status=0
"$publish" --report "$work/access.log" "$out" >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "--report with a folder: exit $status"
status=0
"$publish" --report "$work/no-such.log" >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "--report of a missing log: exit $status"
if LC_ALL=C grep -q $'\x1b' "$work/report.txt"; then fail "an escape code reached the terminal"; fi
pass "a hostile log: the same starts, names shown as text, a page with its plot and nothing live"

# Apache's combined format as Debian defines it (%O: the bytes sent, headers
# included), three launchers of two channels.
port=$(free_port)
mkdir -p "$work/apache"
cat >"$work/apache/apache.conf" <<CONF
ServerRoot /usr/lib/apache2
LoadModule mpm_event_module modules/mod_mpm_event.so
LoadModule authz_core_module modules/mod_authz_core.so
Listen 127.0.0.1:$port
ServerName 127.0.0.1
PidFile $work/apache/apache.pid
ErrorLog $work/apache/error.log
LogFormat "%h %l %u %t \"%r\" %>s %O \"%{Referer}i\" \"%{User-Agent}i\"" combined
CustomLog $work/apache/access.log combined
DocumentRoot $out
<Directory $out>
    Require all granted
</Directory>
CONF
# As root, Apache serves as www-data, which must read the folder.
[ "$(id -u)" = 0 ] && printf 'User www-data\nGroup www-data\n' >>"$work/apache/apache.conf"
chmod -R a+rX "$work"
APACHE_RUN_DIR="$work/apache" /usr/sbin/apache2 -f "$work/apache/apache.conf" -DFOREGROUND \
  >"$work/apache/run.log" 2>&1 &
apache=$!
add_exit_trap "kill $apache 2>/dev/null || true"
wait_for 30 listening "$port" || fail "Apache did not start: $(cat "$work/apache/run.log" "$work/apache/error.log" 2>/dev/null)"
for held in 2::: 4::: 1:test:test; do
  IFS=: read -r rev channel at_channel _ <<<"$held"
  c="$work/apache-player-$rev"
  cp -a "$src" "$c"
  printf '[main]\r\nUpdatesUrl=http://127.0.0.1:%s/\r\nAtRevision=%s\r\nChannel=%s\r\nAtChannel=%s\r\n' \
    "$port" "$rev" "$channel" "$at_channel" >"$c/_settings.ini"
  (cd "$c" && "$update" >"$work/apache-run.out" 2>&1) || fail "a player of Apache: $(tail -3 "$work/apache-run.out")"
done
wait_for 60 starts_logged "$work/apache/access.log" 3 || fail "Apache logged: $(cat "$work/apache/access.log")"
"$publish" --report "$work/apache/access.log" --json >"$work/apache.json" || fail "--report on Apache's log"
jq -e '(.starts | sort_by(.channel, .revision)) == [{"channel":"","count":1,"revision":2},
  {"channel":"","count":1,"revision":4},{"channel":"test","count":1,"revision":1}] and .unread == 0' \
  "$work/apache.json" >/dev/null || fail "Apache's log: $(jq -c '{starts, unread}' "$work/apache.json")"
pass "Apache's combined log: three launchers' starts counted exactly"
echo "$passed passed, 0 failed"
