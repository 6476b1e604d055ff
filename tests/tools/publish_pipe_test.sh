#!/usr/bin/env bash
# quillmark-publish PUBLISH: what it says to a pipe arrives as it works. Its
# first line is read off the pipe while it publishes one large file; a
# SIGTERM sent then finds it still working (status 130, nothing published):
# were its words held back to its end, the line would come with its exit,
# and the publish would be complete by then.
set -euo pipefail
source "$(dirname "$0")/../e2e/prelude.sh"
publish="$1"

mkdir -p "$work/src"
head -c $((48 << 20)) /dev/urandom >"$work/src/archive.dat"
coproc PUBLISHER { exec "$publish" "$work/src" "$work/out" --jobs 1 2>"$work/err"; }
pid=$PUBLISHER_PID
IFS= read -r first <&"${PUBLISHER[0]}" || fail "no line came: $(cat "$work/err")"
kill -TERM "$pid" 2>/dev/null || true
rest=$(cat <&"${PUBLISHER[0]}" || true)
status=0
wait "$pid" || status=$?
[ "$status" -eq 130 ] || fail "the publish was over when its first line came (status $status): $first / $rest"
[ ! -e "$work/out/files.lst.bz2" ] || fail "the list was published before the first line came"
case "$first" in
  "reading 0/1 "*"0 B of 48.0 MiB"*) ;;
  *) fail "the first line: $first" ;;
esac
pass "the first line to a pipe arrives while the one large file is read: $first"

# Through to its end, every line as it comes: the reading in tenths, then
# what was published.
"$publish" "$work/src" "$work/out" --jobs 1 2>"$work/err" | cat >"$work/all.out" || fail "publish: $(cat "$work/err")"
[ "$(grep -c '^reading 1/1 ' "$work/all.out")" -ge 1 ] || fail "no line at the end of the reading: $(cat "$work/all.out")"
[ "$(grep -c '^reading ' "$work/all.out")" -ge 6 ] || fail "not a line a tenth: $(cat "$work/all.out")"
grep -q '^published revision 1: 1 files' "$work/all.out" || fail "the summary: $(cat "$work/all.out")"
pass "a log gets the reading in tenths, then the summary"

# A changed file: its plain URL is named as one to purge from a CDN's cache,
# never as something the publisher deletes.
head -c 1000 /dev/urandom >>"$work/src/archive.dat"
for dry in --dry-run ""; do
  "$publish" "$work/src" "$work/out" --jobs 1 $dry >"$work/change.out" 2>&1 || fail "republish $dry: $(cat "$work/change.out")"
  want="plain URLs that changed"
  [ -z "$dry" ] || want="plain URLs that would change"
  grep -q "^$want (a CDN in front serves the old content until they are purged from its cache):$" "$work/change.out" \
    && grep -q '^  archive.dat.bz2$' "$work/change.out" || fail "the URLs to purge $dry: $(cat "$work/change.out")"
  grep -qi 'would purge\|^  purge ' "$work/change.out" && fail "a purge that reads as deletion $dry: $(cat "$work/change.out")"
done
pass "a changed plain URL is named as one to purge from a CDN, with --dry-run and without"
