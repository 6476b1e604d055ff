#!/usr/bin/env bash
# The hosts file at a player's without administrator rights: the file may be
# written, its folder may not (or the file is a mount of its own, which no
# rename replaces). Run as
#   guarded_hosts_test.sh ENGINE_TESTS [wine]
# Each case runs the HostsGuardedFolder test of ENGINE_TESTS (under Wine
# with "wine") on such a folder, then checks from outside that the real
# file took the change. As root the folder is guarded by a read-only bind
# mount in a private mount namespace; as anyone else by its permissions.
set -euo pipefail
binary="$1"
runner="${2:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
passed=0

windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# Runs the test on folder $2 inside the namespace that `setup` (a shell
# snippet) prepares; the real files behind its hosts and p.ini are $3, $4.
run_case() {
  local name="$1" folder="$2" real="$3" realIni="$4" setup="$5"
  printf '127.0.0.1 localhost\n' >"$real"
  printf '[main]\r\nAtRevision=1\r\n' >"$realIni"
  local arg="$folder"
  [ "$runner" = wine ] && arg="$(windows_path "$folder")"
  local command="QM_GUARDED_HOSTS_FOLDER='$arg' $runner '$binary' --gtest_filter='HostsGuardedFolder.*'"
  if [ "$runner" = wine ]; then
    # Wine's server opens and renames the files: it must live in the same
    # namespace, so the one outside goes first and this one goes with it.
    wineserver -k 2>/dev/null || true
    command="$command; status=\$?; wineserver -k 2>/dev/null; exit \$status"
  fi
  if [ "$(id -u)" = 0 ]; then
    unshare -m bash -ec "$setup; $command" >"$work/out.txt" 2>&1 || {
      cat "$work/out.txt" >&2; echo "FAILED: $name" >&2; exit 1; }
  else
    bash -ec "$setup; $command" >"$work/out.txt" 2>&1 || {
      cat "$work/out.txt" >&2; echo "FAILED: $name" >&2; exit 1; }
  fi
  grep -q 'PASSED.*1 test' "$work/out.txt" || { cat "$work/out.txt" >&2; echo "FAILED: $name: not run" >&2; exit 1; }
  grep -q 'Added by Quillmark' "$real" || { echo "FAILED: $name: the real file is unchanged" >&2; exit 1; }
  grep -q 'AtRevision=7' "$realIni" || { echo "FAILED: $name: the real p.ini is unchanged" >&2; exit 1; }
  echo "ok - $name"
  passed=$((passed + 1))
}

mkdir -p "$work/ro" "$work/mounted"
if [ "$(id -u)" = 0 ]; then
  touch "$work/ro/hosts" "$work/ro/p.ini" "$work/mounted/hosts" "$work/mounted/p.ini"
  run_case "a read-only folder: the files are rewritten in place" "$work/ro" "$work/ro-real" \
    "$work/ro-real.ini" "mount --bind '$work/ro' '$work/ro'; mount -o remount,bind,ro '$work/ro';
     mount --bind '$work/ro-real' '$work/ro/hosts'; mount --bind '$work/ro-real.ini' '$work/ro/p.ini'"
  run_case "files mounted on their own (no rename replaces them): rewritten in place" \
    "$work/mounted" "$work/mounted-real" "$work/mounted-real.ini" "mount --bind '$work/mounted-real' '$work/mounted/hosts';
     mount --bind '$work/mounted-real.ini' '$work/mounted/p.ini'"
else
  run_case "a folder the user may not write: the files are rewritten in place" "$work/ro" \
    "$work/ro/hosts" "$work/ro/p.ini" "chmod 555 '$work/ro'"
  chmod 755 "$work/ro"
fi
echo "$passed passed, 0 failed"
