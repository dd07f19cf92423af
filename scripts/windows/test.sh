#!/usr/bin/env bash
# The Windows test stage: cross-builds (scripts/windows/build.sh), then runs the Windows
# test programs under wine64 in a private Wine prefix, each bounded in time, and installs
# and uninstalls the program silently with its installer.
#
# Before the tests it prepares what they cannot make from inside Wine: drive letters with
# volume labels, a tree with host links (which is how Wine keeps links and junctions),
# proxy settings in the current user's registry, and TLS servers on 127.0.0.1 with a test
# certificate authority.
#
#   SHIFTOVER_WIN_SKIP_BUILD=1   use the build folder as it is
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cd "$here"
build=${SHIFTOVER_WIN_BUILD:-$here/build-windows}
[ "${SHIFTOVER_WIN_SKIP_BUILD:-0}" = 1 ] || bash scripts/windows/build.sh
started=$SECONDS

say() { echo "windows-test: $*"; }

work=$(mktemp -d /tmp/shiftover-wine.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEARCH=win64
# No downloads of Wine's .NET and browser engines, no dialogs.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe="
servers=()
cleanup() {
  timeout 30 wineserver -k 2>/dev/null || true
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Windows paths of Linux files: Wine maps / to Z:.
winpath() { echo "Z:${1//\//\\}"; }
run() { timeout "$@"; }

# A virtual display for the whole stage: the dialog tests and the installed program show
# windows (Wine picks its display when its server starts).
source "$here/scripts/windows/xvfb.sh"
start_xvfb
servers+=("$xvfb_pid")
export DISPLAY=$xvfb_display SHIFTOVER_TEST_DIALOGS=1

say "preparing a Wine prefix"
run 300 wine wineboot --init >/dev/null 2>&1
run 60 wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null

# The current user's proxy settings as Windows keeps them: a manual list, nothing
# automatic (tests/windows/proxy_test.cpp expects this list).
blob=$(printf '%s' "http=127.0.0.1:3128;https=127.0.0.1:8443" | od -An -tx1 | tr -d ' \n')
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
settings="$(le32 0x46)$(le32 1)$(le32 2)$(le32 $((${#blob} / 2)))${blob}$(le32 0)$(le32 0)$(printf '0%.0s' $(seq 64))"
run 60 wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections' \
  /v DefaultConnectionSettings /t REG_BINARY /d "$settings" /f >/dev/null

# Drives T: ("My TAXDOME") and U: ("Tax Dome"); Wine reads a drive's label from the
# .windows-label file at its root.
mkdir -p "$work/drive-t/Acme Ltd/Private" "$work/drive-u"
echo "My TAXDOME" > "$work/drive-t/.windows-label"
echo "Tax Dome" > "$work/drive-u/.windows-label"
ln -s "$work/drive-t" "$WINEPREFIX/dosdevices/t:"
ln -s "$work/drive-u" "$WINEPREFIX/dosdevices/u:"

# Wine reads its drives and settings when its server starts: start it again.
timeout 60 wineserver -w 2>/dev/null || true

# A tree with links, as tests/windows/listing_test.cpp builds it with junctions.
tree=$work/links/drive
mkdir -p "$tree/Acme/Private" "$tree/Other/Private"
echo -n real > "$tree/Acme/real.pdf"
echo -n other > "$tree/Other/other.pdf"
ln -s ../Other "$tree/Acme/Linked"
ln -s Acme "$tree/Linked account"
export SHIFTOVER_TEST_LINK_TREE; SHIFTOVER_TEST_LINK_TREE=$(winpath "$tree")

# TLS servers on 127.0.0.1: one with a certificate from a test authority the tests put in
# the Windows store, one whose certificate nobody trusts.
tls=$work/tls
# The servers answer GET /api/version with a whole HTTP reply of known length, so that no
# client has to wait for the connection to close.
mkdir -p "$tls/www/api"
body='{"version":"1.0.1"}'
printf 'HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
  "${#body}" "$body" > "$tls/www/api/version"
(
  cd "$tls"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Shiftover Test CA" -keyout ca.key -out ca.pem \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' > ext.cnf
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf -out server.pem
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=127.0.0.1" -keyout self.key -out self.pem \
    -addext subjectAltName=IP:127.0.0.1
) >/dev/null 2>&1
free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 20000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}
start_tls() { # port cert key
  (cd "$tls/www" && exec openssl s_server -quiet -HTTP -accept "127.0.0.1:$1" -cert "$tls/$2" -key "$tls/$3") \
    >/dev/null 2>&1 &
  servers+=($!)
  for _ in $(seq 1 50); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return; sleep 0.1; done
  echo "windows-test: the TLS server on port $1 did not start" >&2
  return 1
}
export SHIFTOVER_TEST_TLS_PORT SHIFTOVER_TEST_UNTRUSTED_PORT SHIFTOVER_TEST_CA
SHIFTOVER_TEST_TLS_PORT=$(free_port)
start_tls "$SHIFTOVER_TEST_TLS_PORT" server.pem server.key
SHIFTOVER_TEST_UNTRUSTED_PORT=$(free_port)
start_tls "$SHIFTOVER_TEST_UNTRUSTED_PORT" self.pem self.key
SHIFTOVER_TEST_CA=$(winpath "$tls/ca.pem")
unset HTTPS_PROXY https_proxy ALL_PROXY all_proxy HTTP_PROXY http_proxy NO_PROXY no_proxy

# The test programs, each bounded in time; the system TLS library sits beside them.
passed=0
failed=0
failures=()
for name in windows_tests main_tests net_unit_tests; do
  exe=$build/bin/$name.exe
  [ -f "$exe" ] || { failures+=("$name (not built)"); failed=$((failed + 1)); continue; }
  say "running $name"
  log=$work/$name.log
  status=0
  # Brief output: only what failed or was skipped, and the totals.
  run 600 wine "$exe" --gtest_color=no --gtest_brief=1 > "$log" 2>&1 || status=$?
  cat "$log"
  n=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -n1)
  f=$(sed -n 's/^ *\([0-9]*\) FAILED TESTS\{0,1\}$/\1/p' "$log" | tail -n1)
  passed=$((passed + ${n:-0}))
  failed=$((failed + ${f:-0}))
  if [ "$status" -ne 0 ] || [ -z "$n" ]; then
    [ "${f:-0}" -gt 0 ] || failed=$((failed + 1))
    failures+=("$name (exit $status)")
  fi
done

# The installer, silently: installed for this user only, with its Start menu entry and
# its uninstaller registered under HKCU; then uninstalled, leaving nothing behind.
say "installing and uninstalling"
user_dir=$(ls -d "$WINEPREFIX/drive_c/users/"*/ | grep -v '/Public/$' | head -n1)
user_dir=${user_dir%/}
app_dir="$user_dir/AppData/Local/Programs/Tallowick Shiftover"
shortcut="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tallowick Shiftover.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\TallowickShiftover'
check() { # description, command...
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); failures+=("installer: $what"); fi
}
status=0
run 300 wine "$build/tallowick-shiftover-setup.exe" /S || status=$?
check "the installer ends well" test "$status" -eq 0
check "the program is installed" test -f "$app_dir/tallowick-shiftover.exe"
check "the system TLS library is beside it" test -f "$app_dir/libcurl-schannel.dll"
check "the Start menu entry exists" test -f "$shortcut"
check "the uninstaller is registered" sh -c "timeout 60 wine reg query '$key' /v UninstallString 2>/dev/null | grep -q uninstall.exe"
# The installed program opens its window and draws a first frame.
check "the installed program opens its window" \
  env SHIFTOVER_EXIT_AFTER_FIRST_FRAME=1 timeout 120 wine "$app_dir/tallowick-shiftover.exe"
status=0
run 300 wine "$app_dir/uninstall.exe" /S || status=$?
# The uninstaller copies itself away and returns at once; wait for it to finish.
for _ in $(seq 1 100); do [ -e "$app_dir" ] || break; sleep 0.2; done
check "the uninstaller ends well" test "$status" -eq 0
check "the program folder is removed" test ! -e "$app_dir"
check "the Start menu entry is removed" test ! -e "$shortcut"
check "the registration is removed" sh -c "! timeout 60 wine reg query '$key' >/dev/null 2>&1"

say "finished in $((SECONDS - started)) s"
for f in "${failures[@]}"; do echo "windows-test: FAILED $f"; done
echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
