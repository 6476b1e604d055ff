#!/usr/bin/env bash
# The download limit, counted on the server's side: nginx on 127.0.0.1
# behind a relay that logs when each piece went back to the client, and
# quillmark-update (under Wine with "wine") fetching the list and six files
# at once. Every five-second window keeps within 5 % of the limit, whether
# it comes from MaxDownloadRate or from --limit-rate, which overrides it.
# Bodies come in ranges paid before they are asked; under Wine the test
# runs at 4 MiB a second, where WinInet's sockets, left to the system's
# windows and unseen, went over before (the files grow with the limit).
#   rate_limit_test.sh QUILLMARK_UPDATE [wine]
set -euo pipefail
update="$1"
runner="${2:-}"
source "$(dirname "$0")/prelude.sh"
relay="$root/tests/support/metering_relay.py"
kib=512
[ -z "$runner" ] || kib=4096
scale=$((kib / 512))

server="$work/server"
mkdir -p "$server/data" "$work/files/data"
entries=""
for size in 1536 1024 512 512 256 256; do
  name="f$size-$RANDOM.bin"
  head -c $((size * scale * 1024)) /dev/urandom >"$work/files/data/$name"
  bzip2 -1 -c "$work/files/data/$name" >"$server/data/$name.bz2"
  printf -v entries '%sdata\\%s|%s|%s\r\n' "$entries" "$name" \
    "$(md5sum <"$work/files/data/$name" | cut -c1-32)" "$(stat -c %s "$server/data/$name.bz2")"
done
printf '[settings]\r\nRev|1\r\nModHosts|0\r\n[/settings]\r\n[files_critical]\r\n%s[/files_critical]\r\n' \
  "$entries" | bzip2 >"$server/files.lst.bz2"
nginx_start "$server" "$work/nginx"

# The relay in front of nginx; RELAY_URL once it listens.
: >"$work/sent.log"
coproc RELAY { exec python3 "$relay" serve "$NGINX_PORT" "$work/sent.log"; }
add_exit_trap "kill $RELAY_PID 2>/dev/null || true"
read -r _ port <&"${RELAY[0]}"
relay_url="http://127.0.0.1:$port/"

# A client without any of the files, MaxDownloadRate as given; the run's
# exit status in `code`, its output in `output`, the relay's log emptied.
run_update() { # MAX_DOWNLOAD_RATE [ARGUMENTS...]
  local rate="$1"
  shift
  rm -rf "$work/client" && mkdir -p "$work/client"
  printf '[main]\r\nUpdatesUrl=%s\r\nMaxDownloadRate=%s\r\n' "$relay_url" "$rate" >"$work/client/_settings.ini"
  : >"$work/sent.log"
  set +e
  output=$(cd "$work/client" && $runner "$update" "$@" 2>&1)
  code=$?
  set -e
}
check_files() {
  local f
  for f in "$work/files/data/"*; do
    cmp -s "$f" "$work/client/data/$(basename "$f")" || fail "$1: $(basename "$f") was not fetched whole"
  done
}
# The worst five-second window and the mean, as shares of LIMIT bytes a second.
measured() { python3 "$relay" report "$work/sent.log" "$1" 5; }
worst_within() { # LIMIT WHAT
  local figures
  figures=$(measured "$1")
  echo "# $2: $figures"
  awk -v w="$(sed 's/.*worst=\([0-9.]*\).*/\1/' <<<"$figures")" 'BEGIN { exit !(w <= 1.05) }' \
    || fail "$2: a five-second window went over the limit by more than 5 %: $figures"
}

run_update "$kib"
[ "$code" -eq 0 ] || fail "MaxDownloadRate=$kib: exit $code: $output"
check_files "MaxDownloadRate=$kib"
worst_within $((kib * 1024)) "MaxDownloadRate=$kib"
pass "MaxDownloadRate=$kib (KiB a second): the list and six files at once, every five seconds within 5 % of it"

# At 1 KiB a second this would take more than an hour.
run_update 1 --limit-rate "$((kib * 3))K"
[ "$code" -eq 0 ] || fail "--limit-rate $((kib * 3))K: exit $code: $output"
check_files "--limit-rate $((kib * 3))K"
worst_within $((kib * 3 * 1024)) "--limit-rate $((kib * 3))K"
pass "--limit-rate $((kib * 3))K overrides MaxDownloadRate=1 for the run, and holds"

run_update "$kib" --limit-rate 5X
[ "$code" -eq 2 ] || fail "--limit-rate 5X: exit $code: $output"
grep -q "'5X' is not a rate" <<<"$output" || fail "--limit-rate 5X said: $output"
[ ! -s "$work/sent.log" ] || fail "--limit-rate 5X: something was fetched"
pass "a malformed --limit-rate is refused, saying why, before anything is fetched"

echo "$passed passed, 0 failed"
