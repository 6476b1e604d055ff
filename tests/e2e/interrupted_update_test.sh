#!/usr/bin/env bash
# What an update keeps when it is interrupted, raced or starved of disk:
# quillmark-publish makes revision 2 of a client, nginx on 127.0.0.1 serves
# it, and quillmark-update brings a copy of revision 1 up to it while it is
# killed, raced by a second run, given copies left by earlier runs, a disk
# that fills, a backup folder it may not write.
#   interrupted_update_test.sh QUILLMARK_PUBLISH QUILLMARK_UPDATE
set -euo pipefail
publish="$1"
update="$2"
source "$(dirname "$0")/prelude.sh"
seed="${QM_TEST_SEED:-$RANDOM}"
RANDOM=$seed
echo "# seed $seed (QM_TEST_SEED repeats it)"

# --- revision 1 and 2 of a client of 40 files, part text, part noise ---------
words=(sword shield dragon castle elixir rune quest tavern mana potion guild raid loot)
game_file() { # FILE KIB SEED
  local out="$1" kib="$2" s="$3" i
  for ((i = 0; i < kib * 12; i++)); do printf '%s ' "${words[$(((s * 7 + i * 13) % 13))]}" "$s$i"; done >"$out"
  head -c $((kib * 1024)) /dev/urandom >>"$out"
}
old="$work/rev1"
new="$work/rev2"
for ((f = 0; f < 40; f++)); do
  dir="data/d$((f % 4))"
  mkdir -p "$old/$dir" "$new/$dir"
  game_file "$old/$dir/f$f.dat" $((20 + f * 5)) "$f"
  if ((f % 4 != 3)); then
    # Revision 2's files also unpack to much more than they take to fetch.
    game_file "$new/$dir/f$f.dat" $((20 + f * 5)) $((f + 100))
    head -c 1048576 /dev/zero >>"$new/$dir/f$f.dat"
  else
    cp "$old/$dir/f$f.dat" "$new/$dir/f$f.dat"
  fi
done
out="$work/server"
"$publish" "$old" "$out" --jobs 2 >/dev/null
"$publish" "$new" "$out" --jobs 2 >/dev/null
grep -q . <(bzip2 -dc "$out/files.lst.bz2" | grep -x $'Rev|2\r') || fail "not revision 2"
changed=$(cd "$new" && for f in $(find . -type f | sort); do cmp -s "$f" "$old/$f" || echo "${f#./}"; done)
nchanged=$(wc -l <<<"$changed")
NGINX_HTTP_EXTRA="log_format sent '\$request_uri \$status \$body_bytes_sent \"\$http_range\"';" \
  NGINX_EXTRA="access_log $work/access.log sent; limit_rate 400k;" nginx_start "$out" "$work/nginx"

# A client at revision 1, backups on.
fresh_client() {
  rm -rf "$work/client" && cp -r "$old" "$work/client"
  printf '[main]\r\nUpdatesUrl=%s\r\nCreateBackup=1\r\nAtRevision=1\r\n' "$NGINX_URL" >"$work/client/_settings.ini"
  : >"$work/access.log"
}
run_update() { (cd "$work/client" && "$update" "$@"); }
# Every file at revision 2, revision 2 stored, and the original of every
# file the update replaced in backup\.
check_updated() {
  local f
  for f in $(cd "$new" && find . -type f); do cmp -s "$new/$f" "$work/client/$f" || fail "$1: $f is not revision 2's"; done
  grep -q '^AtRevision=2' "$work/client/_settings.ini" || fail "$1: revision 2 not stored"
  while read -r f; do
    cmp -s "$old/$f" "$work/client/backup/$f" || fail "$1: the original of $f is not in backup"
  done <<<"$changed"
}
# What was asked of nginx for the URIs that match, the list's object (which
# the pointer names and every fresh client fetches) aside.
list_object() { sed -n 's/^List|\([0-9a-f]*\)|.*/\/objects\/\1.zst/p' "$out/files.lst.ptr" | tr -d '\r'; }
bytes_of() { awk -v re="$1" -v list="$(list_object)" '$1 ~ re && $1 != list { s += $3 } END { print s + 0 }' "$work/access.log"; }
requests_of() { awk -v re="$1" -v list="$(list_object)" '$1 ~ re && $1 != list { n++ } END { print n + 0 }' "$work/access.log"; }
# The files asked for, however many ranges each took.
files_asked() { awk -v list="$(list_object)" '$1 ~ /^\/objects\/[0-9a-f]+[.]zst$/ && $1 != list && !seen[$1]++ { n++ } END { print n + 0 }' "$work/access.log"; }
# Status lines of files (downloading or unpacking) in a run's output so far.
file_lines() { grep -c -e '^Downloading [^u]' -e '^Extracting' "$1" 2>/dev/null || true; }

# --- killed at random moments -------------------------------------------------
fresh_client
for kill in 1 2 3 4; do
  at=$((1 + RANDOM % (nchanged * 2)))
  (cd "$work/client" && exec "$update" >"$work/run.out" 2>&1) &
  pid=$!
  # Killed after the at-th file went by on the status lines, downloading or
  # unpacking, or once it ended by itself.
  seen() { [ "$(file_lines "$work/run.out")" -ge "$at" ] || ! kill -0 "$pid" 2>/dev/null; }
  wait_for 120 seen || fail "kill $kill: the run never got to file $at"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "# killed after $at status lines"
done
set +e; output=$(run_update 2>&1); code=$?; set -e
[ "$code" -eq 0 ] || fail "the run after the kills exited $code: $output"
check_updated "after four kills"
[ -z "$(find "$work/client" -name '*.qm-*')" ] || fail "temporary files left"
pass "killed -9 four times at random moments, the next run completes and every original is in backup ($nchanged files)"

# --- two runs at once: one of them works, the other fetches nothing -------------
fresh_client
(cd "$work/client" && exec "$update" >"$work/a.out" 2>&1) & a=$!
(cd "$work/client" && exec "$update" >"$work/b.out" 2>&1) & b=$!
set +e; wait $a; ca=$?; wait $b; cb=$?; set -e
codes=$(printf '%s\n%s\n' "$ca" "$cb" | sort | tr '\n' ' ')
[ "$codes" = "0 4 " ] || fail "exit statuses $ca and $cb: $(cat "$work/a.out" "$work/b.out")"
grep -h 'another update is under way in this client folder (running in process' "$work/a.out" "$work/b.out" >/dev/null \
  || fail "the second run did not name the first: $(grep -hv -e '^Downloading' -e '^Extracting' -e '^Checking' "$work/a.out" "$work/b.out")"
# Each changed file comes as its zstd object; a large one's description by
# chunks is looked at first, and shows that the file the player has holds
# none of the new one's.
expected=$(cd "$new" && while read -r f; do stat -c %s "$out/objects/$(sha256sum <"$f" | cut -c1-64).zst"; done <<<"$changed" |
  awk '{s += $1} END {print s}')
[ "$(requests_of 'files.lst.ptr')" -eq 1 ] || fail "the list's pointer was asked for $(requests_of 'files.lst.ptr') times"
[ "$(bytes_of '^/objects/[0-9a-f]+[.]zst$')" -eq "$expected" ] || fail "$(bytes_of '^/objects/[0-9a-f]+[.]zst$') bytes sent for $expected"
[ "$(bytes_of '^/objects/')" -eq "$((expected + $(bytes_of '[.]cdx$')))" ] || fail "more than objects: $(grep objects "$work/access.log" | grep -v '[.]zst ')"
check_updated "two runs at once"
pass "two runs at once: one updates, the other stops at once (exit 4) naming it; $expected bytes sent, each once"

# --- copies left by earlier runs ---------------------------------------------------
fresh_client
sha() { sha256sum <"$new/$1" | cut -c1-64; }
object() { echo "objects/$(sha "$1").zst"; } # where a file is fetched from
partial() { # the name its copy arrives under
  local md5
  md5=$(md5sum <"$new/$1" | cut -c1-32)
  echo "$(printf '%s\n%s' "${NGINX_URL}$(object "$1")" "$md5" | md5sum | cut -c1-32).zst"
}
mkdir -p "$work/client/.quillmark/partial"
set -- $changed
whole="$1" garbage="$2" other="$3" cut="$4"
copy() { echo "$work/client/.quillmark/partial/$(partial "$1")"; }
cp "$out/$(object "$whole")" "$(copy "$whole")"
head -c "$(stat -c %s "$out/$(object "$garbage")")" /dev/urandom >"$(copy "$garbage")"
head -c "$(stat -c %s "$out/$(object "$other")")" "$out/$(object "$whole")" >"$(copy "$other")" || true
half=$(($(stat -c %s "$out/$(object "$cut")") / 2))
head -c "$half" "$out/$(object "$cut")" >"$(copy "$cut")"
set +e; output=$(run_update 2>&1); code=$?; set -e
[ "$code" -eq 0 ] || fail "copies left by earlier runs: exit $code: $output"
check_updated "copies left by earlier runs"
[ "$(requests_of "$(object "$whole")")" -eq 0 ] || fail "a whole copy was fetched again"
for f in "$garbage" "$other"; do
  grep -q "^/$(object "$f") 200 " "$work/access.log" || fail "a wrong copy of $f was not fetched again whole: $(cat "$work/access.log")"
done
grep -q "^/$(object "$cut") 206 .* \"bytes=$half-\"" "$work/access.log" || fail "a cut copy was not resumed: $(cat "$work/access.log")"
[ -z "$(ls -A "$work/client/.quillmark/partial")" ] || fail "copies left: $(ls "$work/client/.quillmark/partial")"
pass "copies left by earlier runs: a whole one used as it is, wrong ones fetched again whole, a cut one resumed"

# --- a disk that fills, a backup folder that cannot be written (root: a
# --- mount namespace of its own) -------------------------------------------------
if [ "$(id -u)" != 0 ]; then
  echo "ok - # SKIP disk and read-only cases need root for a mount namespace"
  echo "$passed passed, 0 failed"
  exit 0
fi
# Runs quillmark-update in the client folder on a tmpfs of SIZE MiB (the
# client copied onto it), after SETUP (shell, in the client folder); CHECK
# (shell, in the client folder) runs after it, before the tmpfs goes, and
# must succeed; ARGS go to quillmark-update.
run_on_tmpfs() { # SIZE SETUP [CHECK [ARGS]]
  local size="$1" setup="$2" check="${3:-:}" args="${4:-}"
  fresh_client
  rm -rf "$work/staging" && mv "$work/client" "$work/staging" && mkdir "$work/client"
  set +e
  output=$(unshare -m bash -ec "mount -t tmpfs -o size=${size}m qm '$work/client'
    cp -a '$work/staging/.' '$work/client/'
    cd '$work/client'; $setup
    '$update' $args 2>&1 && status=0 || status=\$?
    cp -a _settings.ini '$work/settings-after.ini'
    ( $check ) || { echo 'CHECK FAILED'; exit 99; }
    exit \$status")
  code=$?
  set -e
}
client_mib=$((($(du -sk "$old" | cut -f1) + 1023) / 1024))
planned_mib=$(((expected + 1048575) / 1048576))

run_on_tmpfs $((client_mib + 40)) ":"
[ "$code" -eq 1 ] || fail "a disk too small: exit $code: $output"
grep -q 'disk full: [0-9]* MiB needed, [0-9]* MiB free on' <<<"$output" || fail "a disk too small said: $output"
[ "$(grep -c 'disk full' <<<"$output")" -eq 1 ] || fail "disk full said more than once: $output"
[ "$(requests_of '^/objects/')" -eq 0 ] || fail "files were asked for on a disk without room"
pass "a disk without room: one reason ('disk full: N MiB needed, M MiB free'), nothing asked of the server"

# Room for the copies and the margin, not for what they unpack to. The
# copies come at a pace that leaves the unpacking ahead of them even on busy
# cores, so that the disk fills while files are still to be asked for.
run_on_tmpfs $((client_mib + planned_mib + 64 + 2)) ":" ":" "--limit-rate 512K"
[ "$code" -eq 1 ] || fail "a disk that fills: exit $code: $output"
[ "$(grep -c 'disk full' <<<"$output")" -eq 1 ] || fail "a disk that fills: $output"
asked=$(files_asked)
[ "$asked" -lt "$nchanged" ] || fail "a disk that fills: all $asked files were still asked for"
grep -q '^AtRevision=1' "$work/settings-after.ini" || fail "a disk that fills: the revision moved"
pass "a disk that fills during the pass: it ends at once with one reason, $asked of $nchanged files asked for"

# Full to the last byte before the revision is stored: the settings stay whole.
run_on_tmpfs $((client_mib + 80)) "sed -i 's/CreateBackup=1/CreateBackup=0/' _settings.ini; cp -r '$new/.' .
  dd if=/dev/zero of=filler bs=64k 2>/dev/null || true"
[ "$code" -eq 1 ] || fail "a full disk at the end: exit $code: $output"
grep -q 'Unable to write to' <<<"$output" || fail "a full disk at the end said: $output"
grep -q '^UpdatesUrl=' "$work/settings-after.ini" && grep -q '^AtRevision=1' "$work/settings-after.ini" \
  || fail "the settings file was damaged on a full disk: $(cat "$work/settings-after.ini")"
pass "a disk full when the revision is stored: 'Unable to write to', _settings.ini kept whole"

first=$(head -1 <<<"$changed")
run_on_tmpfs $((client_mib + 100)) "mkdir -p backup; mount --bind backup backup; mount -o remount,bind,ro backup" \
  "cmp -s '$old/$first' '$first'"
[ "$code" -eq 1 ] || fail "a read-only backup folder: exit $code: $output"
grep -q 'could not be written; the previous file is kept' <<<"$output" || fail "read-only backups said: $output"
pass "a backup folder that cannot be written: every file keeps its previous content, said so"

echo "$passed passed, 0 failed"
