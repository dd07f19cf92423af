#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Non-interactive and safe to run again.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build git
  libimgui-dev libglfw3-dev libstb-dev libgl-dev
  libcurl4-openssl-dev libcurl3-gnutls libssl-dev ca-certificates
  nlohmann-json3-dev libhowardhinnant-date-dev
  libcpp-httplib-dev libsqlitecpp-dev libsqlite3-dev libfreexl-dev libzip-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth imagemagick x11-utils xdotool
  fonts-dejavu-core fonts-noto-cjk
  tinyproxy microsocks openssl
  libgtk-3-dev zenity xclip xdg-utils hostname procps iproute2 util-linux sqlite3 curl dbus-daemon
  libatk1.0-dev libatk-bridge2.0-dev at-spi2-core python3-pyatspi orca
  clang libclang-rt-14-dev llvm-14 clang-tools clang-format clang-tidy
  fuse3 libfuse3-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: every package is installed"
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
# tinyproxy's package starts a system service; tests start their own on loopback.
if command -v systemctl >/dev/null 2>&1; then "${sudo_cmd[@]}" systemctl disable --now tinyproxy >/dev/null 2>&1 || true; fi
echo "setup: installed ${missing[*]}"
