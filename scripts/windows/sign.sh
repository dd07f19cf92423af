#!/usr/bin/env bash
# Authenticode signing of the Windows program's files, with osslsigncode, by the
# certificate the environment names:
#
#   SHIFTOVER_SIGN_PFX             the certificate and its private key, a PKCS#12 file
#   SHIFTOVER_SIGN_PASSWORD_FILE   the file whose first line is the PKCS#12 file's password
#   SHIFTOVER_SIGN_TIMESTAMP_URL   an RFC 3161 time-stamp server (http:// or https://);
#                                  without it the signatures carry no time stamp
#
# The password is handed to osslsigncode as its file's name only: it is never printed nor
# put on a command line.
#
#   sign.sh requested    exits 0 when the environment asks for signing, 1 when not
#   sign.sh settings     checks that the variables name readable files (needs no package)
#   sign.sh check        the same, then signs a small program made for the purpose with
#                        them, time stamp included: a wrong password, a file that is no
#                        certificate with its key, or an unreachable time-stamp server
#                        fails here, before anything is built
#   sign.sh sign FILE    signs FILE in place; FILE is changed only once its signed form
#                        is complete
set -euo pipefail

pfx=${SHIFTOVER_SIGN_PFX:-}
password_file=${SHIFTOVER_SIGN_PASSWORD_FILE:-}
timestamp_url=${SHIFTOVER_SIGN_TIMESTAMP_URL:-}
description="Tallowick Shiftover"

fail() {
  echo "windows-sign: $*" >&2
  exit 1
}

# A folder of this run's own, removed however the script ends.
scratch=""
trap '[ -z "$scratch" ] || rm -rf "$scratch"' EXIT

requested() {
  [ -n "$pfx" ] || [ -n "$password_file" ] || [ -n "$timestamp_url" ]
}

check_settings() {
  [ -n "$pfx" ] ||
    fail "SHIFTOVER_SIGN_PASSWORD_FILE or SHIFTOVER_SIGN_TIMESTAMP_URL is set but SHIFTOVER_SIGN_PFX is not: set SHIFTOVER_SIGN_PFX to the certificate's PKCS#12 file to sign, or none of them to build unsigned"
  [ -f "$pfx" ] && [ -r "$pfx" ] ||
    fail "the certificate file $pfx (SHIFTOVER_SIGN_PFX) does not exist or cannot be read"
  [ -n "$password_file" ] ||
    fail "SHIFTOVER_SIGN_PASSWORD_FILE is not set: it names the file that holds the password of $pfx"
  [ -f "$password_file" ] && [ -r "$password_file" ] ||
    fail "the password file $password_file (SHIFTOVER_SIGN_PASSWORD_FILE) does not exist or cannot be read"
  case $timestamp_url in
    "" | http://?* | https://?*) ;;
    *) fail "SHIFTOVER_SIGN_TIMESTAMP_URL must be an http:// or https:// address of a time-stamp server" ;;
  esac
}

# Signs IN into OUT, which must not exist; osslsigncode's own messages go to ERRORS.
sign_into() { # in out errors
  local args=(sign -pkcs12 "$pfx" -readpass "$password_file" -h sha256 -n "$description")
  if [ -n "$timestamp_url" ]; then args+=(-ts "$timestamp_url"); fi
  osslsigncode "${args[@]}" -in "$1" -out "$2" >"$3" 2>&1
}

show_errors() { # file of osslsigncode's messages
  sed 's/^/    /' "$1" >&2
}

check() {
  check_settings
  command -v osslsigncode >/dev/null || fail "osslsigncode is not installed"
  local tmp
  scratch=$(mktemp -d /tmp/shiftover-sign-check.XXXXXX)
  tmp=$scratch
  printf 'int main(void) { return 0; }\n' > "$tmp/probe.c"
  x86_64-w64-mingw32-gcc-posix "$tmp/probe.c" -o "$tmp/probe.exe" ||
    fail "the small program to sign as a check could not be built"
  if ! sign_into "$tmp/probe.exe" "$tmp/signed.exe" "$tmp/errors"; then
    if grep -qi 'wrong password\|mac verify failure' "$tmp/errors"; then
      echo "windows-sign: the password in $password_file is not the password of $pfx" >&2
    elif [ -n "$timestamp_url" ] && grep -qi 'timestamp' "$tmp/errors"; then
      echo "windows-sign: signing with a time stamp from $timestamp_url failed: is the time-stamp server reachable?" >&2
    else
      echo "windows-sign: $pfx cannot be used to sign: a wrong password in $password_file, or a file that is not a PKCS#12 file with a certificate and its private key" >&2
    fi
    show_errors "$tmp/errors"
    exit 1
  fi
}

# In place, for the uninstaller that makensis hands over by its own temporary file: the
# signed form is made beside FILE, then copied into FILE itself (the same file, which
# makensis reads back).
sign_file() { # file
  local file=$1 tmp
  [ -f "$file" ] || fail "$file does not exist"
  scratch=$(mktemp -d "$(dirname "$file")/.signing.XXXXXX")
  tmp=$scratch
  if ! sign_into "$file" "$tmp/signed" "$tmp/errors"; then
    echo "windows-sign: $file could not be signed" >&2
    show_errors "$tmp/errors"
    exit 1
  fi
  cp -- "$tmp/signed" "$file"
}

case "${1:-}" in
  requested) requested ;;
  settings) check_settings ;;
  check) check ;;
  sign) [ $# -eq 2 ] || fail "usage: sign.sh sign FILE"; check_settings; sign_file "$2" ;;
  *) echo "usage: sign.sh requested | settings | check | sign FILE" >&2; exit 2 ;;
esac
