#!/usr/bin/env bash
# Repairs that move only what is damaged, against nginx, bytes counted in its
# log: a client whose large files were overwritten in the middle, changed by
# a mod (bytes inserted), or cut, is mended on a full check from the chunks
# its own files still hold and the frames of the rest, asked for as ranges of
# the files' parts; a server that sends no ranges gives the whole object
# instead; a repair killed half-way leaves every file old or new, and the
# next run completes it. With "wine", quillmark-update is the Windows build.
#   repair_test.sh QUILLMARK_PUBLISH QUILLMARK_UPDATE [wine]
set -euo pipefail
publish="$1"
update="$2"
runner="${3:-}"
source "$(dirname "$0")/prelude.sh"

src="$work/source"
out="$work/server"
mkdir -p "$src/data"
head -c 10000000 /dev/urandom >"$src/data/random.pak"
python3 - "$src/data/mixed.pak" <<'PY'
import random, sys
random.seed(7)
words = ["sword", "shield", "potion", "castle", "guard", "mana", "dragon", "elf", "orc"]
with open(sys.argv[1], "w") as f:
    for i in range(200000):
        f.write("%d|%s\n" % (i, " ".join(random.choice(words) for _ in range(8))))
PY
printf 'small\n' >"$src/data/small.txt"
"$publish" "$src" "$out" --jobs 2 >/dev/null
NGINX_HTTP_EXTRA="log_format sent '\$uri \$status \$body_bytes_sent';" \
  NGINX_EXTRA="access_log $work/sent.log sent;" nginx_start "$out" "$work/nginx"

client="$work/client"
mkdir -p "$client"
printf '[main]\r\nUpdatesUrl=%s\r\n' "$NGINX_URL" >"$client/_settings.ini"
run() { # [OPTIONS...]: one run, its standard error in run.err, nginx's log of it in sent.log
  : >"$work/sent.log"
  (cd "$client" && $runner "$update" "$@" >/dev/null 2>"$work/run.err") || fail "run: $(tail -5 "$work/run.err")"
}
same() { # FILE...: byte for byte the source
  local f
  for f in "$@"; do cmp -s "$src/data/$f" "$client/data/$f" || fail "$f differs from the source"; done
}
sent() { # PATTERN: bytes nginx sent for the URIs that match
  awk -v p="$1" '$1 ~ p { n += $3 } END { print n + 0 }' "$work/sent.log"
}
damage() { # FILE AT COUNT: COUNT random bytes written over FILE at AT
  head -c "$3" /dev/urandom | dd of="$client/data/$1" bs=1 seek="$2" conv=notrunc status=none
}
run
same random.pak mixed.pak small.txt

# --- 4 KiB overwritten in the middle of both large files --------------------------------
damage random.pak 5000000 4096
damage mixed.pak 4000000 4096
run --full
same random.pak mixed.pak
moved=$(sent '^/(objects|data)/')
[ "$(sent '[.](zst|bz2)$')" -eq 0 ] || fail "whole objects were fetched: $(cat "$work/sent.log")"
[ "$(sent '[.]zsc$')" -gt 0 ] || fail "no parts were fetched: $(cat "$work/sent.log")"
# Two chunks' frames at most each, and the two descriptions.
[ "$moved" -le 300000 ] || fail "the repair moved $moved bytes: $(cat "$work/sent.log")"
pass "4 KiB overwritten in two 10 MB files: mended from their parts, $moved bytes moved"

# --- a mod: three runs of 1,000 bytes inserted, and a file cut short ----------------------
python3 - "$client/data/mixed.pak" <<'PY'
import os, sys
data = open(sys.argv[1], "rb").read()
for at in (6000000, 3000000, 1000000):
    data = data[:at] + os.urandom(1000) + data[at:]
open(sys.argv[1], "wb").write(data)
PY
truncate -s 7000000 "$client/data/random.pak"
run --full
same random.pak mixed.pak
moved=$(sent '^/(objects|data)/')
# random.pak lacks its last 3 MB: those come, and nothing else much.
[ "$(sent '[.](zst|bz2)$')" -eq 0 ] || fail "whole objects were fetched: $(cat "$work/sent.log")"
[ "$moved" -le $((3000000 + 400000)) ] || fail "the mod and the cut moved $moved bytes"
pass "three runs of bytes inserted by a mod, and a file cut short: $moved bytes moved"

# --- a server that sends no ranges: the whole object ----------------------------------------
nginx_stop
NGINX_HTTP_EXTRA="log_format sent '\$uri \$status \$body_bytes_sent';" \
  NGINX_EXTRA="access_log $work/sent.log sent; max_ranges 0;" nginx_start "$out" "$work/nginx-noranges"
printf '[main]\r\nUpdatesUrl=%s\r\n' "$NGINX_URL" >"$client/_settings.ini"
damage mixed.pak 100000 100
run --full
same mixed.pak
[ "$(sent '^/objects/[0-9a-f]+[.]zst$')" -gt 0 ] || fail "no object after the parts failed: $(cat "$work/sent.log")"
grep -q "sends no parts" "$work/run.err" || fail "the refused parts were not said: $(cat "$work/run.err")"
pass "a server that sends no ranges: the parts give way to the whole object, said why"
nginx_stop

# --- killed half-way: every file old or new, and the next run completes ------------------------
NGINX_HTTP_EXTRA="log_format sent '\$uri \$status \$body_bytes_sent';" \
  NGINX_EXTRA="access_log $work/sent.log sent;" nginx_start "$out" "$work/nginx-again"
printf '[main]\r\nUpdatesUrl=%s\r\n' "$NGINX_URL" >"$client/_settings.ini"
truncate -s 2000000 "$client/data/random.pak"
cp "$client/data/random.pak" "$work/damaged.pak"
: >"$work/sent.log"
(cd "$client" && exec $runner "$update" --full --limit-rate 256K >/dev/null 2>"$work/killed.err") &
pid=$!
# Until some of the missing frames have come into the launcher's folder.
arrived() { find "$client/.quillmark/partial" -type f -size +100k 2>/dev/null | grep -q .; }
wait_for 120 arrived || fail "no parts arrived: $(cat "$work/killed.err")"
kill -9 "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
cmp -s "$client/data/random.pak" "$work/damaged.pak" || cmp -s "$client/data/random.pak" "$src/data/random.pak" ||
  fail "random.pak is neither the old file nor the new one after kill -9"
run --full
same random.pak mixed.pak small.txt
pass "a repair killed half-way leaves the file old or new, and the next run completes it"

echo "$passed passed, 0 failed"
