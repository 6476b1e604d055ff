#!/usr/bin/env bash
# Signs Windows executables in place (Authenticode, SHA-256) with
# osslsigncode when QM_SIGN_PFX names a PKCS#12 file; QM_SIGN_PASSWORD is
# its password, and QM_SIGN_TIMESTAMP, if set, the URL of an RFC 3161
# time-stamping service (a time-stamped signature stays valid after the
# certificate expires). Without QM_SIGN_PFX it signs nothing and says so.
#   sign-windows.sh FILE...
# The password goes to osslsigncode through a pipe: never on a command line,
# where any user's ps shows it, nor into the output or a file. A file is
# replaced only by its complete signed copy.
set -euo pipefail

if [ -z "${QM_SIGN_PFX:-}" ]; then
  echo "sign: QM_SIGN_PFX is not set: the executables are UNSIGNED"
  exit 0
fi
[ -r "$QM_SIGN_PFX" ] || { echo "sign: cannot read QM_SIGN_PFX ($QM_SIGN_PFX)" >&2; exit 2; }
[ -n "${QM_SIGN_PASSWORD+set}" ] || { echo "sign: QM_SIGN_PFX is set, QM_SIGN_PASSWORD is not" >&2; exit 2; }
password="$QM_SIGN_PASSWORD"
unset QM_SIGN_PASSWORD # nothing started from here inherits it

timestamp=()
[ -z "${QM_SIGN_TIMESTAMP:-}" ] || timestamp=(-ts "$QM_SIGN_TIMESTAMP")
log="$(mktemp)"
signed=""
trap 'rm -f "$log" "$signed"' EXIT

for file in "$@"; do
  # Beside the file, so that the signed copy replaces it in one rename;
  # osslsigncode writes only a file that does not exist yet.
  signed="$file.signed-$$"
  rm -f "$signed"
  # printf is a shell builtin: the password is in no process's arguments.
  if ! printf '%s' "$password" | osslsigncode sign -pkcs12 "$QM_SIGN_PFX" -readpass /dev/stdin \
      -h sha256 -n Quillmark "${timestamp[@]}" -in "$file" -out "$signed" >"$log" 2>&1; then
    cat "$log" >&2
    echo "sign: $file could not be signed; it is left as it was" >&2
    exit 1
  fi
  mv -f "$signed" "$file"
  echo "sign: $file signed"
done
