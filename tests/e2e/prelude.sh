# What every end-to-end script starts with: the repository's root, nginx's
# helpers, a work folder removed (with nginx stopped) on exit, and the
# TAP-like fail and pass. Source it after `set -euo pipefail`.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/scripts/lib/nginx.sh"
work="$(mktemp -d)"
# QM_KEEP_WORK=1 keeps the work folder, to look into after a failure.
trap 'nginx_stop; [ -n "${QM_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
passed=0
pass() { echo "ok - $*"; passed=$((passed + 1)); }
# The previous release's quillmark-update, built once from this
# repository's history into the folder QM_PREVIOUS_RELEASE names (which
# scripts/test shares between its builds) or else into FOLDER; nothing when
# no folder is given or the history does not hold it.
previous_release() { # [FOLDER]
  local folder="${QM_PREVIOUS_RELEASE:-${1:-}}"
  [ -n "$folder" ] || return 0
  "$root/tests/e2e/previous_release.sh" "$folder" || fail "the previous release would not build"
}
# A port on 127.0.0.1 where nothing listens, below the range the system
# gives outgoing connections: one of those holding the port would make the
# server's bind fail though nothing listens there.
free_port() {
  local port low=32768
  read -r low _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  [ "$low" -gt 21000 ] || low=45001
  for port in $(shuf -i 20000-$((low - 1)) -n 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return 0; }
  done
  return 1
}
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# Until the command succeeds, for at most SECONDS by the clock.
wait_for() { # SECONDS COMMAND...
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do [ $SECONDS -lt "$deadline" ] || return 1; sleep 0.05; done
}
# One run of quillmark-update (or PROGRAM) in the client $work/NAME, its
# words in $work/NAME.out; nginx's log of it starts anew in $work/sent.log.
run_client() { # NAME [PROGRAM]
  : >"$work/sent.log"
  (cd "$work/$1" && "${2:-$update}" >"$work/$1.out" 2>&1) || fail "$1: $(tail -5 "$work/$1.out")"
}
# The client $work/NAME holds the files of the release in $work/RELEASE.
holds_release() { # NAME RELEASE
  diff -rq "$work/$2" "$work/$1" --exclude=.quillmark --exclude=_settings.ini >/dev/null ||
    fail "$1 is not $2: $(diff -rq "$work/$2" "$work/$1" --exclude=.quillmark --exclude=_settings.ini | head -3)"
}
