#!/usr/bin/env bash
# The Windows test stage: cross-builds (scripts/windows/build.sh), then runs the Windows
# test programs under wine64 in a private Wine prefix, each bounded in time, and installs
# and uninstalls the program silently with its installer.
#
# Before the tests it prepares what they cannot make from inside Wine: drive letters with
# volume labels, a tree with host links (which is how Wine keeps links and junctions), a
# network share, proxy settings in the current user's registry, TLS servers on 127.0.0.1
# with a test certificate authority, and the control service through which the Windows
# test programs start the Linux substitute server (Wine shares 127.0.0.1 with Linux). The
# whole journey then runs once more on an office network: over HTTPS with an authority put
# in the Wine prefix's certificate store, through tinyproxy set as the system's proxy.
# shiftover-bench runs under Wine too, and its output is compared with the Linux one's.
#
# The build is signed with a code-signing certificate of an authority made for this run,
# and every signature (the program, its DLL, the installer and the uninstaller it writes
# out) is checked against that authority; a missing certificate, a wrong password and a
# signature that fails half-way must each end the build with nothing signed left behind.
#
#   SHIFTOVER_WIN_SKIP_BUILD=1   use the build folder as it is (its signatures unchecked)
#   SHIFTOVER_TEST_BUILD         the Linux build folder with zarvo-server (default build)
set -euo pipefail
# A test stage: warnings in the program's own code are errors in the builds it makes.
export SHIFTOVER_WERROR=${SHIFTOVER_WERROR:-ON}
here=$(cd "$(dirname "$0")/../.." && pwd)
cd "$here"
build=${SHIFTOVER_WIN_BUILD:-$here/build-windows}
skip_build=${SHIFTOVER_WIN_SKIP_BUILD:-0}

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

passed=0
failed=0
failures=()
timings=()

# --- Signing ----------------------------------------------------------------------------
# An authority and a code-signing certificate of its, made for this run, the certificate
# packed with its key in a PKCS#12 file whose password is in a file; no time stamp (no
# network here). Another authority, which signed nothing, shows that a check can fail.
signing=$work/signing
mkdir -p "$signing"
(
  cd "$signing"
  umask 077
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=Shiftover Signing Test Authority" -keyout ca.key -out ca.pem \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=Shiftover Other Authority" -keyout other.key -out other.pem \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
  openssl req -newkey rsa:2048 -nodes -subj "/CN=Tallowick Shiftover Test Signer" -keyout signer.key -out signer.csr
  printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > signer.cnf
  openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile signer.cnf -out signer.pem
  head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' > password
  echo "not-the-password" > wrong-password
  openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -name "Tallowick Shiftover Test Signer" \
    -passout file:password -out signer.p12
) >/dev/null 2>&1
# The stage signs with its own certificate only, whatever the environment names.
unset SHIFTOVER_SIGN_PFX SHIFTOVER_SIGN_PASSWORD_FILE SHIFTOVER_SIGN_TIMESTAMP_URL
sign_env=(SHIFTOVER_SIGN_PFX="$signing/signer.p12" SHIFTOVER_SIGN_PASSWORD_FILE="$signing/password")

sign_check() { # description, command...
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); failures+=("signing: $what"); fi
}

shows_no_password() { ! grep -qF -e "$(cat "$signing/password")" -e not-the-password "$1"; }

# A certificate that cannot be used ends the build at once, with a message that says why,
# before any library or the program is built, and with nothing made.
refused=$work/refused-build
refused_build() { # name, expected message, variables...
  local name=$1 message=$2 status=0
  shift 2
  env SHIFTOVER_WIN_BUILD="$refused" "$@" bash scripts/windows/build.sh > "$signing/$name.log" 2>&1 || status=$?
  sign_check "$name: the build fails" test "$status" -ne 0
  sign_check "$name: it says why" grep -qF -- "$message" "$signing/$name.log"
  sign_check "$name: before anything is built" sh -c \
    "! grep -Eq 'windows-build: (.*: (building|cached)|configuring|building|built|signing)' '$signing/$name.log'"
  sign_check "$name: nothing is made" test ! -e "$refused"
  sign_check "$name: no password is shown" shows_no_password "$signing/$name.log"
  if [ "$status" -eq 0 ] || ! grep -qF -- "$message" "$signing/$name.log"; then tail -n 20 "$signing/$name.log"; fi
}
say "refusing certificates that cannot sign"
refused_build "a missing certificate file" "the certificate file $signing/missing.p12 (SHIFTOVER_SIGN_PFX) does not exist" \
  SHIFTOVER_SIGN_PFX="$signing/missing.p12" SHIFTOVER_SIGN_PASSWORD_FILE="$signing/password"
refused_build "a wrong password" "the password in $signing/wrong-password is not the password of $signing/signer.p12" \
  SHIFTOVER_SIGN_PFX="$signing/signer.p12" SHIFTOVER_SIGN_PASSWORD_FILE="$signing/wrong-password"
refused_build "a missing password file" "the password file $signing/missing-password (SHIFTOVER_SIGN_PASSWORD_FILE) does not exist" \
  SHIFTOVER_SIGN_PFX="$signing/signer.p12" SHIFTOVER_SIGN_PASSWORD_FILE="$signing/missing-password"
refused_build "a password without a certificate" "SHIFTOVER_SIGN_PFX is not" \
  SHIFTOVER_SIGN_PASSWORD_FILE="$signing/password"
refused_build "a certificate file that is no PKCS#12 file" "$signing/ca.pem cannot be used to sign" \
  SHIFTOVER_SIGN_PFX="$signing/ca.pem" SHIFTOVER_SIGN_PASSWORD_FILE="$signing/password"

if [ "$skip_build" != 1 ]; then
  # A signature that fails after the program is built (here the installer's, refused by a
  # stand-in for osslsigncode) leaves neither program folder nor installer behind.
  mkdir -p "$signing/failing-bin"
  printf '#!/bin/sh\nfor a in "$@"; do case $a in *-setup.exe) echo "refused for the test" >&2; exit 1 ;; esac; done\nexec /usr/bin/osslsigncode "$@"\n' \
    > "$signing/failing-bin/osslsigncode"
  chmod +x "$signing/failing-bin/osslsigncode"
  say "building, with the installer's signature failing"
  status=0
  env PATH="$signing/failing-bin:$PATH" "${sign_env[@]}" bash scripts/windows/build.sh > "$signing/half-way.log" 2>&1 || status=$?
  sign_check "a signature failing half-way fails the build" test "$status" -ne 0
  sign_check "a signature failing half-way says which" grep -q 'tallowick-shiftover-setup.exe could not be signed' "$signing/half-way.log"
  if ! grep -q 'could not be signed' "$signing/half-way.log"; then tail -n 40 "$signing/half-way.log"; fi
  sign_check "a signature failing half-way leaves no program folder" test ! -e "$build/dist"
  sign_check "a signature failing half-way leaves no installer" test ! -e "$build/tallowick-shiftover-setup.exe"
  sign_check "a signature failing half-way leaves no staging folder" \
    sh -c "! ls -d '$build'/.dist-staging.* >/dev/null 2>&1"

  env "${sign_env[@]}" bash scripts/windows/build.sh 2>&1 | tee "$signing/signed.log"
  sign_check "the signed build shows no password" shows_no_password "$signing/signed.log"

  # Every signature, checked against the run's authority, and not against another.
  signed() { osslsigncode verify -CAfile "$signing/ca.pem" -in "$1" >"$signing/verify.log" 2>&1 || { cat "$signing/verify.log"; return 1; }; }
  not_signed_by_other() { ! osslsigncode verify -CAfile "$signing/other.pem" -in "$1" >/dev/null 2>&1; }
  sign_check "the program is signed" signed "$build/dist/tallowick-shiftover.exe"
  sign_check "the system TLS library is signed" signed "$build/dist/libcurl-schannel.dll"
  sign_check "the installer is signed" signed "$build/tallowick-shiftover-setup.exe"
  sign_check "another authority does not vouch for the installer" not_signed_by_other "$build/tallowick-shiftover-setup.exe"
  sign_check "the build leaves no staging folder" sh -c "! ls -d '$build'/.dist-staging.* >/dev/null 2>&1"
fi
started=$SECONDS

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
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
set_system_proxy() { # the manual proxy list
  local blob settings
  blob=$(printf '%s' "$1" | od -An -tx1 | tr -d ' \n')
  settings="$(le32 0x46)$(le32 1)$(le32 2)$(le32 $((${#blob} / 2)))${blob}$(le32 0)$(le32 0)$(printf '0%.0s' $(seq 64))"
  run 60 wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections' \
    /v DefaultConnectionSettings /t REG_BINARY /d "$settings" /f >/dev/null
}
set_system_proxy "http=127.0.0.1:3128;https=127.0.0.1:8443"

# Drives T: ("My TAXDOME") and U: ("Tax Dome"); Wine reads a drive's label from the
# .windows-label file at its root.
mkdir -p "$work/drive-t/Acme Ltd/Private" "$work/drive-u"
echo "My TAXDOME" > "$work/drive-t/.windows-label"
echo "Tax Dome" > "$work/drive-u/.windows-label"
ln -s "$work/drive-t" "$WINEPREFIX/dosdevices/t:"
ln -s "$work/drive-u" "$WINEPREFIX/dosdevices/u:"
# V: names nothing, as a card reader without a card: a drive without a root folder.
ln -s "$work/no-medium" "$WINEPREFIX/dosdevices/v:"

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

# --- The Linux substitute server, for the Windows test programs -----------------------
# Wine starts a Linux program when asked, but hands back neither its output nor a way to
# end it: the test programs ask zarvo-control, on 127.0.0.1 with a token of this run, to
# start and end servers and to run the server's tool commands.
linux_build=${SHIFTOVER_TEST_BUILD:-$here/build}
if [ ! -x "$linux_build/bin/zarvo-server" ] || [ ! -x "$linux_build/bin/zarvo-control" ]; then
  say "building the substitute server in $linux_build"
  [ -f "$linux_build/CMakeCache.txt" ] || cmake -S "$here" -B "$linux_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$linux_build" -j2 --target zarvo-server zarvo-control >/dev/null
fi
control_token=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
SHIFTOVER_CONTROL_TOKEN=$control_token "$linux_build/bin/zarvo-control" > "$work/control.out" 2>&1 &
servers+=($!)
for _ in $(seq 1 100); do grep -q '^listening on ' "$work/control.out" 2>/dev/null && break; sleep 0.1; done
export SHIFTOVER_TEST_CONTROL SHIFTOVER_TEST_CONTROL_TOKEN=$control_token
SHIFTOVER_TEST_CONTROL=$(sed -n 's/^listening on //p' "$work/control.out")
[ -n "$SHIFTOVER_TEST_CONTROL" ] || { echo "windows-test: the control service did not start" >&2; exit 1; }

# A network share, \\officeserver\share: Wine finds \\server\share\ below dosdevices/unc.
share=$work/share
mkdir -p "$share/TaxDome Drive/Acme Ltd/Private" "$WINEPREFIX/dosdevices/unc/officeserver"
printf 'on the share' > "$share/TaxDome Drive/Acme Ltd/Private/Engagement letter.pdf"
ln -s "$share" "$WINEPREFIX/dosdevices/unc/officeserver/share"
export SHIFTOVER_TEST_UNC_DRIVE='\\officeserver\share\TaxDome Drive'

# The test programs, each bounded in time; the system TLS library sits beside them.
run_tests() { # name [label]: runs one test program, counting its tests
  local name=$1 label=${2:-$1} exe=$build/bin/$1.exe log status n f program_started=$SECONDS
  [ -f "$exe" ] || { failures+=("$label (not built)"); failed=$((failed + 1)); return; }
  say "running $label"
  log=$work/$label.log
  status=0
  # Brief output: only what failed or was skipped, and the totals.
  run 900 wine "$exe" --gtest_color=no --gtest_brief=1 > "$log" 2>&1 || status=$?
  cat "$log"
  n=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -n1)
  # Each failed test's own line: the closing count may never be printed by a program that
  # dies on its way out.
  f=$(grep -cE '^\[  FAILED  \] [^ ]+ \([0-9]+ ms\)' "$log" || true)
  passed=$((passed + ${n:-0}))
  failed=$((failed + ${f:-0}))
  if [ "$status" -ne 0 ] || [ -z "$n" ] || [ "${f:-0}" -gt 0 ]; then
    [ "${f:-0}" -gt 0 ] || failed=$((failed + 1))
    failures+=("$label (exit $status)")
  fi
  timings+=("$label $((SECONDS - program_started)) s")
}
for name in windows_tests accessibility_tests main_tests move_tests move_server_tests frame_tests net_unit_tests drive_tests api_tests api_e2e_tests send_tests \
            send_server_tests page_tests journey_tests; do
  run_tests "$name"
done

# --- The journey on an office network ---------------------------------------------------
# The server over HTTPS under a name only the office's proxy can resolve, its certificate
# from an authority of this run put in the Wine prefix's root store (both TLS stacks read
# it), and tinyproxy set as the system's proxy in the registry, where the program finds it.
office=$work/office
mkdir -p "$office"
office_ready=0
if command -v tinyproxy >/dev/null && unshare -m --propagation private true 2>/dev/null; then
  . "$here/bench/test_authority.sh"
  make_test_authority "$office" "Shiftover Office Authority" "DNS:zarvo.test" && office_ready=1
fi
if [ "$office_ready" = 1 ] && run 60 wine "$build/bin/shiftover-trust-authority.exe" "$(winpath "$office/certs/ca-certificates.crt")"; then
  printf '127.0.0.1 localhost\n127.0.0.1 zarvo.test\n' > "$office/hosts"
  proxy_port=$(free_port)
  printf 'Port %s\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\nLogLevel Critical\nMaxClients 40\n' \
    "$proxy_port" > "$office/tinyproxy.conf"
  # Only the proxy sees the name: its own mount namespace binds a hosts file naming it.
  unshare -m --propagation private sh -c 'mount --bind "$1" /etc/hosts && exec tinyproxy -d -c "$2"' sh \
    "$office/hosts" "$office/tinyproxy.conf" >/dev/null 2>&1 &
  servers+=($!)
  for _ in $(seq 1 50); do (exec 3<>"/dev/tcp/127.0.0.1/$proxy_port") 2>/dev/null && break; sleep 0.1; done
  set_system_proxy "127.0.0.1:$proxy_port"
  timeout 60 wineserver -w 2>/dev/null || true
  SHIFTOVER_OFFICE_HOST=zarvo.test SHIFTOVER_OFFICE_CERT=$office/server.crt SHIFTOVER_OFFICE_KEY=$office/server.key \
    run_tests journey_tests "journey_tests on an office network"
  set_system_proxy "http=127.0.0.1:3128;https=127.0.0.1:8443"
  timeout 60 wineserver -w 2>/dev/null || true
else
  failed=$((failed + 1))
  failures+=("journey on an office network (no tinyproxy, private mount namespace or trusted authority)")
fi

# --- shiftover-bench under Wine, against the Linux build's own ---------------------------
# The same operations on the same drive give the same output: the listing file byte for
# byte, and a move's counts (its times differ).
bench_started=$SECONDS
bench_check() { # description, command...
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); failures+=("bench: $what"); fi
}
bench_win=$build/bin/shiftover-bench.exe
bench_linux=$linux_build/bin/shiftover-bench
if [ ! -x "$bench_linux" ]; then cmake --build "$linux_build" -j2 --target shiftover-bench >/dev/null; fi
bench=$work/bench
profile="$WINEPREFIX/drive_c/users/Jürgen Müller"  # a profile folder named beyond ASCII
drive="$profile/OneDrive - Müller GmbH/TaxDome Drive"
mkdir -p "$drive" "$bench"
"$bench_linux" gen-tree "$drive" --accounts 6 --files 120 --bytes 20480 >/dev/null
mkdir -p "$drive/Acme 契約/Private/Jahresabschluss – geprüft"
printf 'Bilanz' > "$drive/Acme 契約/Private/Jahresabschluss – geprüft/Übersicht 2023.pdf"
win_drive='C:\users\Jürgen Müller\OneDrive - Müller GmbH\TaxDome Drive'
bench_check "list runs" run 300 wine "$bench_win" list "$win_drive" --out "$(winpath "$bench/windows.list")"
"$bench_linux" list "$drive" --out "$bench/linux.list" >/dev/null
bench_check "list gives the Linux listing byte for byte" cmp -s "$bench/windows.list" "$bench/linux.list"
bench_check "list through Z:\\ gives it too" sh -c \
  "timeout 300 wine '$bench_win' list '$(winpath "$drive")' --out '$(winpath "$bench/z.list")' >/dev/null &&
   cmp -s '$bench/z.list' '$bench/linux.list'"

# A server of the bench's own, on 127.0.0.1; its address (and, with --demo, a fresh code) in
# $bench/NAME.out.
start_bench_server() { # name, extra arguments...
  local name=$1
  shift
  "$linux_build/bin/zarvo-server" serve --data "$bench/$name" --port 0 "$@" > "$bench/$name.out" 2>&1 &
  servers+=($!)
  for _ in $(seq 1 100); do grep -q '^open ' "$bench/$name.out" 2>/dev/null && break; sleep 0.1; done
}
printed() { sed -n "s/^$2//p" "$bench/$1.out"; }

# A move to a fresh server from each side: the counts of the first run, of the server's check
# at its end and of a no-op run, without their times.
bench_send() { # side, drive as that side names it, program...
  local side=$1 folder=$2
  shift 2
  start_bench_server "send-$side" --demo
  run 600 "$@" send "$folder" --server "$(printed "send-$side" 'listening on ')" \
    --code "$(printed "send-$side" 'code: ')" --again 1 --check > "$bench/send-$side.log" 2>&1 || true
  sed -n -e 's/^\(run\|again 1\): \(total .* bytes [0-9]*\) in .*/\1: \2/p' \
    -e 's/^\(check: .* refused\), in .*/\1/p' "$bench/send-$side.log" > "$bench/send-$side.counts"
}
bench_send linux "$drive" "$bench_linux"
bench_send windows "$win_drive" wine "$bench_win"
cat "$bench/send-windows.counts"
bench_check "send moves the same files as on Linux" \
  sh -c "[ -s '$bench/send-linux.counts' ] && cmp -s '$bench/send-linux.counts' '$bench/send-windows.counts'"
bench_check "send leaves nothing missing on the server" grep -q '^check: .* 0 missing, 0 refused$' "$bench/send-windows.counts"

# reach: the way found, as the Linux build finds it (the registry's proxies fail first).
start_bench_server reach
reach_address=$(printed reach 'listening on ')
"$bench_linux" reach "$reach_address" | sed -n 's/^\(found: .*\) ([0-9]* ms)$/\1/p' > "$bench/reach-linux.found"
run 300 wine "$bench_win" reach "$reach_address" | sed -n 's/^\(found: .*\) ([0-9]* ms)$/\1/p' \
  > "$bench/reach-windows.found" || true
bench_check "reach finds the way the Linux build finds" \
  sh -c "[ -s '$bench/reach-linux.found' ] && cmp -s '$bench/reach-linux.found' '$bench/reach-windows.found'"
timings+=("shiftover-bench $((SECONDS - bench_started)) s")

# --- The installer ----------------------------------------------------------------------
# Silently, as IT deploys it: installed for this user only, with its Start menu entry and
# its uninstaller registered under HKCU. A fresh install and uninstall; then this version
# over an earlier one (made here from the same program folder, with version 1.0.0 and one
# more file); then both tried while the program is open; then uninstalled with a file of
# the user's in the program's folder.
say "installing, upgrading and uninstalling"
# Wine names the profile folder after the Linux user (beside it, the bench's own profile).
user_dir=$WINEPREFIX/drive_c/users/$(id -un)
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
# The uninstaller the installer wrote out, signed before the installer packed it.
if [ "$skip_build" != 1 ]; then
  sign_check "the installed uninstaller is signed" signed "$app_dir/uninstall.exe"
  sign_check "another authority does not vouch for the uninstaller" not_signed_by_other "$app_dir/uninstall.exe"
fi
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
wine "$app_dir/tallowick-shiftover.exe" >"$work/installed-program.log" 2>&1 &
program_pid=$!
# Its window comes once the program has started (seconds under Wine, more on a busy machine);
# a program that ended instead is told at once, with what it printed.
for _ in $(seq 1 900); do program_window && break; kill -0 "$program_pid" 2>/dev/null || break; sleep 0.2; done
check "the program's window is open" program_window
program_window || tail -n 20 "$work/installed-program.log" >&2 || true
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

for t in "${timings[@]}"; do say "took: $t"; done
say "finished in $((SECONDS - started)) s"
for f in "${failures[@]}"; do echo "windows-test: FAILED $f"; done
echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
