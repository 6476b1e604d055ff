#!/usr/bin/env bash
# Players who come back after many releases: eleven releases of a client
# whose 4 MiB archive changes 1 % in scattered places each time (and two
# small files with it), published with a history; players 1, 3 and 10
# releases behind update through nginx, bytes counted in its log. The way
# they take (a patch from their version, or a chain) costs no more than the
# chain's links, and a patch of it that the server lost gives way to another
# way or the object. The previous release updates from the same folder.
#   many_releases_test.sh QUILLMARK_PUBLISH QUILLMARK_UPDATE [PREVIOUS_RELEASE_FOLDER]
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
random.seed(1)
words = [b"sword", b"castle", b"guard", b"potion", b"mana", b"orc", b"elven", b"bow"]
text = b"".join(random.choice(words) + b"|%d\n" % random.randint(0, 999) for _ in range(200000))
with open(sys.argv[1], "wb") as f:
    f.write(random.randbytes(2 << 20) + text[: 2 << 20])
PY
release() { # N: the archive 1 % rewritten in 100 places, the small files new
  python3 - "$src/data/big.pak" "$1" <<'PY'
import random, sys
path, n = sys.argv[1], int(sys.argv[2])
random.seed(100 + n)
data = bytearray(open(path, "rb").read())
for _ in range(100):
    at = random.randrange(len(data) - 380)
    data[at:at + 380] = random.randbytes(380)
open(path, "wb").write(data)
PY
  printf 'release %s\n' "$1" >"$src/data/notes.txt"
  head -c 3000 /dev/urandom >"$src/data/small.bin"
  "$publish" "$src" "$out" --jobs 2 --history "$work/history" >"$work/publish-$1.out" 2>&1 ||
    fail "release $1: $(cat "$work/publish-$1.out")"
  rm -rf "$work/rel$1" && cp -a "$src" "$work/rel$1"
  sha256sum <"$src/data/big.pak" | cut -c1-64 >"$work/sha$1"
}
for n in $(seq 1 11); do release "$n"; done
archive=$(stat -c %s "$src/data/big.pak")
# The patch each release made from the one before.
single() { stat -c %s "$out/objects/$(cat "$work/sha$1")-$(cat "$work/sha$2").zst"; }

NGINX_HTTP_EXTRA="log_format sent '\$request_uri \$status \$body_bytes_sent';" \
  NGINX_EXTRA="access_log $work/sent.log sent;" nginx_start "$out" "$work/nginx"
player() { # NAME RELEASE: a client as that release left it
  rm -rf "$work/$1" && cp -a "$work/rel$2" "$work/$1"
  printf '[main]\r\nUpdatesUrl=%s\r\nAtRevision=%s\r\n' "$NGINX_URL" "$2" >"$work/$1/_settings.ini"
}
updated() { # NAME [PROGRAM]: exit status 0 and byte for byte the last release
  (cd "$work/$1" && "${2:-$update}" >"$work/$1.out" 2>&1) || fail "$1: $(tail -5 "$work/$1.out")"
  diff -rq "$src" "$work/$1" --exclude=.quillmark --exclude=_settings.ini >/dev/null ||
    fail "$1: $(diff -rq "$src" "$work/$1" --exclude=.quillmark --exclude=_settings.ini | head -3)"
}
versions=""
for n in $(seq 1 11); do versions="$versions|$(cat "$work/sha$n")"; done
versions="(${versions#|})"
# What the archive cost: the patches that make its versions and its objects.
archive_bytes() {
  awk -v re="^/objects/([0-9a-f]+-)?$versions[.](zst|bz2)\$" '$1 ~ re { s += $3 } END { print s + 0 }' "$work/sent.log"
}
for behind in 1 3 10; do
  player "behind$behind" $((11 - behind))
  : >"$work/sent.log"
  updated "behind$behind"
  moved=$(archive_bytes)
  links=0
  for n in $(seq $((11 - behind)) 10); do links=$((links + $(single "$n" $((n + 1))))); done
  grep -q -e "^/objects/$(cat "$work/sha11").zst" -e "^/data/big.pak.bz2" "$work/sent.log" && fail "$behind behind: the whole archive was fetched"
  [ $((moved * 100)) -le $((links * 115)) ] || fail "$behind behind: $moved bytes for the archive, the patches of its releases: $links"
  [ "$behind" -lt 10 ] || [ $((moved * 10)) -le "$archive" ] || fail "10 behind: $moved of $archive bytes"
  pass "$behind releases behind: the archive moves $moved bytes (the single-release patches: $links; $((moved * 1000 / archive))/1000 of it)"
  cp "$work/sent.log" "$work/sent-$behind.log"
done

# A patch of the way the player ten releases behind took (one patch from
# its version, or a chain), lost by the server: the way round it, or the
# object.
taken=$(awk -v re="^/objects/$versions-$versions[.]zst\$" '$1 ~ re { print $1; exit }' "$work/sent-10.log")
[ -n "$taken" ] || fail "10 behind: no patch of the archive taken"
lost="$out$taken"
mv "$lost" "$work/lost.zst"
player lost 1
updated lost
grep -q '404 Not Found for .*-.*[.]zst' "$work/lost.out" || fail "the lost patch was not said: $(cat "$work/lost.out")"
mv "$work/lost.zst" "$lost"
pass "a patch of the way the server lost: the file comes another way, said why"

if [ -z "$old_update" ]; then
  echo "ok - # SKIP no launcher of the previous release was built"
else
  player old 1
  updated old "$old_update"
  pass "a launcher of the previous release, 10 releases behind, updates from the same folder"
fi
echo "$passed passed, 0 failed"
