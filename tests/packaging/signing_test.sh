#!/usr/bin/env bash
# The signing step of scripts/windows on the built programs, with a
# certificate made here and thrown away: unsigned without a certificate,
# signed and verified by osslsigncode against that certificate with one,
# the password on no command line and in no output, a failed signing
# leaving the files as they were. The signed quillmark-update still runs.
#   signing_test.sh SIGN_SCRIPT WINE EXE...
set -euo pipefail
sign="$1"
wine="$2"
shift 2
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
passed=0
pass() { echo "ok - $*"; passed=$((passed + 1)); }

# A password that a careless script would split, expand or echo; strace
# writes quotes escaped, so the search is for its plain part.
password='Pw-7f3c9 se cret $HOME "q" '\''x'\'' *'
plain='Pw-7f3c9 se cret $HOME'
printf '%s' "$password" >"$work/password"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj "/CN=Quillmark throwaway signer" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/signer.pfx" \
  -passout "file:$work/password"

mkdir "$work/exe" "$work/original"
exes=()
for exe in "$@"; do
  cp "$exe" "$work/original/"
  cp "$exe" "$work/exe/"
  exes+=("$work/exe/$(basename "$exe")")
done
unchanged() {
  for exe in "${exes[@]}"; do
    cmp -s "$exe" "$work/original/$(basename "$exe")" || return 1
  done
  [ -z "$(find "$work/exe" -name '*.signed-*')" ]
}

output=$(env -u QM_SIGN_PFX -u QM_SIGN_PASSWORD "$sign" "${exes[@]}" 2>&1) || fail "unsigned: $output"
grep -q UNSIGNED <<<"$output" || fail "an unsigned build is not said to be unsigned: $output"
unchanged || fail "without a certificate a file changed"
pass "without a certificate nothing is signed, and it says so"

set +e
output=$(QM_SIGN_PFX="$work/signer.pfx" QM_SIGN_PASSWORD="not $password" "$sign" "${exes[@]}" 2>&1)
code=$?
set -e
[ "$code" -ne 0 ] || fail "a wrong password passed: $output"
! grep -qF "$plain" <<<"$output" || fail "a wrong password is shown"
unchanged || fail "a failed signing changed a file or left a copy"
output=$(QM_SIGN_PFX="$work/signer.pfx" env -u QM_SIGN_PASSWORD "$sign" "${exes[@]}" 2>&1) &&
  fail "a certificate without a password passed: $output"
unchanged || fail "a refused signing changed a file"
# Nothing listens on port 1 of this machine.
output=$(QM_SIGN_PFX="$work/signer.pfx" QM_SIGN_PASSWORD="$password" \
  QM_SIGN_TIMESTAMP=http://127.0.0.1:1/ "$sign" "${exes[@]}" 2>&1) &&
  fail "signed without the time stamp asked for: $output"
unchanged || fail "a signing without its time stamp changed a file"
pass "a wrong or missing password, or no time stamp, fails and leaves the files as they were"

# Every program started while signing, with its arguments, as the kernel saw it.
QM_SIGN_PFX="$work/signer.pfx" QM_SIGN_PASSWORD="$password" \
  strace -f -qq -e trace=execve -s 65536 -o "$work/started" "$sign" "${exes[@]}" \
  >"$work/output" 2>&1 || fail "signing: $(cat "$work/output")"
grep -q 'osslsigncode' "$work/started" || fail "strace saw no osslsigncode: $(cat "$work/started")"
! grep -qF "$plain" "$work/started" || fail "the password is on a command line"
! grep -qF "$plain" "$work/output" || fail "the password is in the output"
for exe in "${exes[@]}"; do
  cmp -s "$exe" "$work/original/$(basename "$exe")" && fail "$exe was not signed"
  osslsigncode verify -CAfile "$work/cert.pem" -in "$exe" >"$work/verify" 2>&1 ||
    fail "$exe does not verify: $(cat "$work/verify")"
  grep -q 'CN=Quillmark throwaway signer' "$work/verify" || fail "$exe: another signer"
done
pass "both programs signed and verified against the certificate, the password never shown"

for exe in "${exes[@]}"; do
  case "$exe" in
  *quillmark-update.exe)
    version=$("$wine" "$exe" --version 2>/dev/null | tr -d '\r')
    [[ "$version" == "quillmark-update "[0-9]* ]] || fail "the signed program does not run: $version"
    ;;
  esac
done
pass "the signed quillmark-update.exe runs"

echo "$passed passed, 0 failed"
