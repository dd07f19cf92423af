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

# The program file as shipped, whose version information and manifest the tests read.
export SHIFTOVER_TEST_PROGRAM; SHIFTOVER_TEST_PROGRAM=$(winpath "$build/dist/tallowick-shiftover.exe")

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

# --- The installer ----------------------------------------------------------------------
# Silently, as IT deploys it: installed for this user only, with its Start menu entry and
# its uninstaller registered under HKCU. A fresh install and uninstall; then this version
# over an earlier one (made here from the same program folder, with version 1.0.0 and one
# more file); then both tried while the program is open; then uninstalled with a file of
# the user's in the program's folder.
say "installing, upgrading and uninstalling"
user_dir=$(ls -d "$WINEPREFIX/drive_c/users/"*/ | grep -v '/Public/$' | head -n1)
user_dir=${user_dir%/}
app_dir="$user_dir/AppData/Local/Programs/Tallowick Shiftover"
start_menu="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
shortcut="$start_menu/Tallowick Shiftover.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\TallowickShiftover'
version=$(sed -n 's/^project(.*VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
setup=$build/tallowick-shiftover-setup.exe
check() { # description, command...
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); failures+=("installer: $what"); fi
}
reg_value() { timeout 60 wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v n="$1" '$1 == n { print $3 }'; }
folder_holds() { # names...
  [ "$(cd "$app_dir" 2>/dev/null && ls -A | LC_ALL=C sort)" = "$(printf '%s\n' "$@" | LC_ALL=C sort)" ]
}
start_menu_entries() { find "$start_menu" -iname '*Tallowick*' | wc -l; }
installed_as_built() {
  local f
  for f in "$build/dist"/*; do cmp -s "$f" "$app_dir/$(basename "$f")" || return 1; done
}
# The uninstaller copies itself away and returns at once; its end shows as its own removal.
uninstall() {
  local status=0
  run 300 wine "$app_dir/uninstall.exe" /S || status=$?
  for _ in $(seq 1 150); do [ -e "$app_dir/uninstall.exe" ] || break; sleep 0.2; done
  return "$status"
}
program_window() { xdotool search --name '^Tallowick Shiftover$' >/dev/null 2>&1; }
this_version_files=(uninstall.exe)
for f in "$build/dist"/*; do this_version_files+=("$(basename "$f")"); done

# A fresh install, and an uninstall that leaves nothing.
status=0
run 300 wine "$setup" /S || status=$?
check "the installer ends well" test "$status" -eq 0
check "the program and the system TLS library are installed as built" installed_as_built
check "the program's folder holds what was installed" folder_holds "${this_version_files[@]}"
check "the Start menu entry exists" test -f "$shortcut"
check "the uninstaller is registered" sh -c "timeout 60 wine reg query '$key' /v UninstallString 2>/dev/null | grep -q uninstall.exe"
check "the installed version is registered" test "$(reg_value DisplayVersion)" = "$version"
# The installed program opens its window and draws a first frame.
check "the installed program opens its window" \
  env SHIFTOVER_EXIT_AFTER_FIRST_FRAME=1 timeout 120 wine "$app_dir/tallowick-shiftover.exe"
status=0
uninstall || status=$?
check "the uninstaller ends well" test "$status" -eq 0
check "the program folder is removed" test ! -e "$app_dir"
check "the Start menu entry is removed" test ! -e "$shortcut"
check "the registration is removed" sh -c "! timeout 60 wine reg query '$key' >/dev/null 2>&1"

# This version over an earlier one, whose folder had a file this one does not install.
old_dist=$work/old-dist
cp -r "$build/dist" "$old_dist"
echo "notes that only the earlier version had" > "$old_dist/README-1.0.0.txt"
bash "$here/scripts/windows/make-installer.sh" "$old_dist" 1.0.0 "$build/src/main/tallowick-shiftover.ico" \
  "$work/tallowick-shiftover-1.0.0-setup.exe" >/dev/null
status=0
run 300 wine "$work/tallowick-shiftover-1.0.0-setup.exe" /S || status=$?
check "the earlier version installs" test "$status" -eq 0
check "the earlier version is registered" test "$(reg_value DisplayVersion)" = 1.0.0
check "the earlier version's own file is installed" test -f "$app_dir/README-1.0.0.txt"
echo "the user's own notes" > "$app_dir/notes.txt"
status=0
run 300 wine "$setup" /S || status=$?
check "the installer ends well over an earlier version" test "$status" -eq 0
check "this version's files replace the earlier ones" installed_as_built
check "no file of the earlier version is left, the user's file stays" folder_holds "${this_version_files[@]}" notes.txt
check "one Start menu entry" test "$(start_menu_entries)" -eq 1 -a -f "$shortcut"
check "the registration names this version" test "$(reg_value DisplayVersion)" = "$version"

# While the program is open, neither the installer nor the uninstaller changes anything.
wine "$app_dir/tallowick-shiftover.exe" >/dev/null 2>&1 &
program_pid=$!
for _ in $(seq 1 300); do program_window && break; sleep 0.2; done
check "the program's window is open" program_window
before=$(cd "$app_dir" && sha256sum -- * | sha256sum)
status=0
run 300 wine "$setup" /S || status=$?
check "the installer stops while the program is open" test "$status" -ne 0
# The uninstaller runs in place only when "_?=" ends its command line unquoted, which Wine's
# own command line would quote: a batch file gives the command line as written.
in_place=$work/uninstall-in-place.bat
printf '@"%s\\uninstall.exe" /S _?=%s\r\n@exit /b %%errorlevel%%\r\n' "$(winpath "$app_dir")" "$(winpath "$app_dir")" > "$in_place"
status=0
run 300 wine cmd /c "$(winpath "$in_place")" || status=$?
check "the uninstaller stops while the program is open" test "$status" -ne 0
check "nothing was changed while the program was open" test "$(cd "$app_dir" && sha256sum -- * | sha256sum)" = "$before"
check "the registration is kept while the program is open" test "$(reg_value DisplayVersion)" = "$version"
run 60 wine taskkill /F /IM tallowick-shiftover.exe >/dev/null 2>&1 || true
# Closed once its process has ended: its window may leave the display before Wine lets go of it.
for _ in $(seq 1 150); do program_window || break; sleep 0.2; done
for _ in $(seq 1 150); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.2; done
wait "$program_pid" 2>/dev/null || true
check "the program has ended" sh -c "! kill -0 $program_pid 2>/dev/null"

# Uninstalled: everything it installed is gone, the user's own file is not.
status=0
uninstall || status=$?
check "the uninstaller ends well once the program is closed" test "$status" -eq 0
check "only the user's own file is left in the program's folder" folder_holds notes.txt
check "the Start menu entry is removed after the upgrade" test "$(start_menu_entries)" -eq 0
check "the registration is removed after the upgrade" sh -c "! timeout 60 wine reg query '$key' >/dev/null 2>&1"

say "finished in $((SECONDS - started)) s"
for f in "${failures[@]}"; do echo "windows-test: FAILED $f"; done
echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
