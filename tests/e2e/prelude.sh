# What every end-to-end script starts with: the repository's root, nginx's
# helpers, a work folder removed (with nginx stopped) on exit, and the
# TAP-like fail and pass. Source it after `set -euo pipefail`.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/scripts/lib/nginx.sh"
work="$(mktemp -d)"
trap 'nginx_stop; rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
passed=0
pass() { echo "ok - $*"; passed=$((passed + 1)); }
