#!/usr/bin/env bash
# Cross-builds the Windows program, its test programs and its installer, in one command.
#
# The libraries (OpenSSL, libcurl twice, GLFW, Dear ImGui, GoogleTest) are built from
# Debian's source packages into a cache folder outside the clone, one stamp per library:
# a library is built again only when its recipe, its source version or the compiler
# changed, so a rebuild with the cache in place takes seconds. A fresh machine builds
# every library from scratch.
#
#   SHIFTOVER_WIN_CACHE   the cache folder (default /var/cache/tallowick-shiftover/mingw)
#   SHIFTOVER_WIN_BUILD   the program's build folder (default build-windows in the clone)
#   SHIFTOVER_WIN_TESTS   OFF to build the program and installer only
#   SHIFTOVER_WERROR      ON to make the program's own warnings errors (the test stage does)
#
# Signed (Authenticode, by scripts/windows/sign.sh) when a certificate is given: the
# program, its DLL, the uninstaller (before the installer packs it) and the installer.
#   SHIFTOVER_SIGN_PFX             the certificate with its private key, a PKCS#12 file
#   SHIFTOVER_SIGN_PASSWORD_FILE   the file that holds its password
#   SHIFTOVER_SIGN_TIMESTAMP_URL   a time-stamp server (RFC 3161); none, no time stamp
# The certificate and its password are checked before anything is built, and the program
# folder and installer are put in place only once every signature is made.
set -euo pipefail
# The certificate's files as named from where the build was started.
for var in SHIFTOVER_SIGN_PFX SHIFTOVER_SIGN_PASSWORD_FILE; do
  case ${!var:-} in
    "" | /*) ;;
    *) export "$var=$PWD/${!var}" ;;
  esac
done
here=$(cd "$(dirname "$0")/../.." && pwd)
cd "$here"

cache=${SHIFTOVER_WIN_CACHE:-/var/cache/tallowick-shiftover/mingw}
build=${SHIFTOVER_WIN_BUILD:-$here/build-windows}
with_tests=${SHIFTOVER_WIN_TESTS:-ON}
jobs=2
triple=x86_64-w64-mingw32
toolchain=$here/cmake/mingw-w64.cmake
export SHIFTOVER_WIN_PREFIX=$cache/root

say() { echo "windows-build: $*"; }

sign_script=$here/scripts/windows/sign.sh
signing=0
if bash "$sign_script" requested; then
  bash "$sign_script" settings
  signing=1
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

# --- Packages -------------------------------------------------------------------------
packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libz-mingw-w64-dev nsis wine64 wine dpkg-dev osslsigncode
  cmake make perl pkg-config imagemagick
  nlohmann-json3-dev libhowardhinnant-date-dev libstb-dev googletest
  openssl xvfb xauth x11-utils xdotool
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# Source packages need a deb-src entry beside the deb one.
sources=/etc/apt/sources.list.d/debian.sources
need_update=0
if [ -f "$sources" ] && ! grep -q '^Types:.*deb-src' "$sources"; then
  "${sudo_cmd[@]}" sed -i 's/^Types: deb$/Types: deb deb-src/' "$sources"
  need_update=1
elif [ ! -f "$sources" ] && ! grep -rqs '^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  grep -h '^deb ' /etc/apt/sources.list 2>/dev/null | sed 's/^deb /deb-src /' |
    "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/shiftover-deb-src.list >/dev/null
  need_update=1
fi

export DEBIAN_FRONTEND=noninteractive
apt_updated=0
apt_update() {
  if [ "$apt_updated" = 0 ]; then
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q >/dev/null
    apt_updated=1
  fi
}
if [ ${#missing[@]} -gt 0 ] || [ "$need_update" = 1 ]; then
  apt_update
fi
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi

# A wrong password or a certificate that cannot sign ends the build here, before the
# libraries and the program are built.
if [ "$signing" = 1 ]; then
  bash "$sign_script" check
  say "signing with $SHIFTOVER_SIGN_PFX${SHIFTOVER_SIGN_TIMESTAMP_URL:+, time stamps from $SHIFTOVER_SIGN_TIMESTAMP_URL}"
fi

# --- Sources --------------------------------------------------------------------------
mkdir -p "$cache/src" "$cache/work" "$SHIFTOVER_WIN_PREFIX"

# Downloads the newest source version of a package that the mirrors can serve (a
# security update's files may lag behind its index), unless the cache has one already.
fetch_source() {
  local pkg=$1
  if ls "$cache/src/${pkg}"_*.dsc >/dev/null 2>&1; then return 0; fi
  apt_update
  local versions
  versions=$(apt-cache showsrc "$pkg" | awk -v p="$pkg" '/^Package: /{ok = ($2 == p)} ok && /^Version: /{print $2}' |
             sort -u | sort -r -V)
  for v in $versions; do
    if (cd "$cache/src" && apt-get source -q --download-only "$pkg=$v" >/dev/null 2>&1); then
      say "fetched $pkg $v"
      return 0
    fi
    rm -f "$cache/src/${pkg}_${v#*:}".* 2>/dev/null || true
  done
  echo "windows-build: no source of $pkg could be fetched" >&2
  return 1
}

# The unpacked source (Debian's patches applied) of a package, fresh in the work folder
# under the given name.
unpack_source() {
  local pkg=$1 name=$2 dsc
  dsc=$(ls "$cache/src/${pkg}"_*.dsc | sort -V | tail -n1)
  rm -rf "$cache/work/$name"
  mkdir -p "$cache/work/$name"
  (cd "$cache/work/$name" && dpkg-source --no-check -x "$dsc" src >/dev/null)
  echo "$cache/work/$name/src"
}

source_version() { basename "$(ls "$cache/src/${1}"_*.dsc | sort -V | tail -n1)" .dsc; }

compiler_id=$("$triple-g++-posix" --version | head -n1)

# Builds a library unless its stamp shows the same recipe, source, compiler and stamps of
# the libraries it is built against (given after the recipe's name).
with_stamp() {
  local name=$1 pkg=$2 fn=$3 key stamp
  shift 3
  key=$( { declare -f "$fn" cmake_cross configure_curl unpack_source; cat "$toolchain"; echo "$compiler_id";
           [ -n "$pkg" ] && source_version "$pkg";
           for dep in "$@"; do cat "$cache/stamps/$dep"; done; } | sha256sum | cut -c1-16)
  stamp=$cache/stamps/$name
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key" ]; then
    say "$name: cached"
    return 0
  fi
  local started=$SECONDS
  say "$name: building"
  # In a shell of its own: a recipe may change folder, and waits only for its own jobs.
  ( "$fn" ) > "$cache/work/$name.log" 2>&1 || {
    echo "windows-build: $name failed; the end of $cache/work/$name.log:" >&2
    tail -n 40 "$cache/work/$name.log" >&2
    return 1
  }
  mkdir -p "$cache/stamps"
  echo "$key" > "$stamp"
  say "$name: built in $((SECONDS - started)) s"
}

cmake_cross() {
  cmake -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DSHIFTOVER_WIN_PREFIX="$SHIFTOVER_WIN_PREFIX" "$@"
}

# --- Libraries ------------------------------------------------------------------------
# OpenSSL: the libraries only (no tests, apps or documentation), static. The folders it
# reads its configuration (and would load modules) from are compiled in: they must be ones
# that only an administrator can write, never a path of the build machine, which on
# Windows would name a folder on the current drive that any user can create. Configure
# takes only paths of the build machine, so the folders are given to make instead, and the
# libraries and headers are copied out of the build tree.
build_openssl() {
  local src ssl_dir="C:/Program Files/Common Files/SSL"
  src=$(unpack_source openssl openssl)
  cd "$src"
  ./Configure mingw64 no-shared no-tests no-engine no-module no-legacy \
    CC="$triple-gcc-posix" AR="$triple-ar" RANLIB="$triple-ranlib" RC="$triple-windres"
  make -j"$jobs" build_libs OPENSSLDIR="$ssl_dir" ENGINESDIR="$ssl_dir/engines-3" MODULESDIR="$ssl_dir/ossl-modules"
  grep -q 'Common Files/SSL' libcrypto.a
  mkdir -p "$SHIFTOVER_WIN_PREFIX/lib" "$SHIFTOVER_WIN_PREFIX/include"
  rm -rf "$SHIFTOVER_WIN_PREFIX/include/openssl"
  cp -r include/openssl "$SHIFTOVER_WIN_PREFIX/include/"
  cp libcrypto.a libssl.a "$SHIFTOVER_WIN_PREFIX/lib/"
}

# Configures libcurl with what both builds share: HTTP and HTTPS only, proxies included,
# and the user's own logon for proxies that ask (SSPI, which curl's CMake offers only
# beside Schannel, so it is set directly); no built-in certificate bundle or path.
configure_curl() {
  local src=$1
  shift
  cmake_cross -S "$src" -B "$src/build" "$@" \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON -DENABLE_MANUAL=OFF -DPICKY_COMPILER=OFF \
    -DCURL_USE_LIBSSH2=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DUSE_WINDOWS_SSPI=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF \
    -DCURL_ZLIB=ON -DZLIB_INCLUDE_DIR=/usr/$triple/include -DZLIB_LIBRARY=/usr/$triple/lib/libz.a
}

# libcurl with OpenSSL, linked into the program: the app's own TLS. No OpenSSL
# configuration file is read, so nothing on the computer can change how it verifies.
build_curl_openssl() {
  local src
  src=$(unpack_source curl curl-openssl)
  configure_curl "$src" \
    -DBUILD_SHARED_LIBS=OFF -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF \
    -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON \
    -DOPENSSL_ROOT_DIR="$SHIFTOVER_WIN_PREFIX" -DOPENSSL_USE_STATIC_LIBS=ON \
    -DCMAKE_INSTALL_PREFIX="$SHIFTOVER_WIN_PREFIX"
  cmake --build "$src/build" -j"$jobs"
  cmake --install "$src/build"
}

# libcurl with Schannel as a DLL shipped beside the program: the system's TLS. It imports
# only system DLLs (zlib and the compiler's runtime are linked in).
build_curl_schannel() {
  local src
  src=$(unpack_source curl curl-schannel)
  configure_curl "$src" \
    -DBUILD_SHARED_LIBS=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_SCHANNEL=ON \
    -DCMAKE_SHARED_LINKER_FLAGS="-static -static-libgcc"
  cmake --build "$src/build" -j"$jobs"
  mkdir -p "$SHIFTOVER_WIN_PREFIX/bin"
  cp "$(find "$src/build" -name 'libcurl*.dll' | head -n1)" "$SHIFTOVER_WIN_PREFIX/bin/libcurl-schannel.dll"
  "$triple-strip" "$SHIFTOVER_WIN_PREFIX/bin/libcurl-schannel.dll"
}

build_glfw() {
  local src
  src=$(unpack_source glfw3 glfw)
  cmake_cross -S "$src" -B "$src/build" -DBUILD_SHARED_LIBS=OFF -DGLFW_BUILD_EXAMPLES=OFF \
    -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF -DCMAKE_INSTALL_PREFIX="$SHIFTOVER_WIN_PREFIX"
  cmake --build "$src/build" -j"$jobs"
  cmake --install "$src/build"
}

# Dear ImGui's core, imgui_stdlib and the GLFW and OpenGL 3 backends as one static
# library, laid out and described (pkg-config) as Debian's libimgui-dev is; stb_image
# (header-only in Debian's libstb-dev) compiled once beside it.
build_imgui() {
  local src obj inc=$SHIFTOVER_WIN_PREFIX/include
  src=$(unpack_source imgui imgui)
  obj=$src/obj
  mkdir -p "$obj" "$inc/imgui/backends" "$inc/stb" "$SHIFTOVER_WIN_PREFIX/lib/pkgconfig"
  local files=(imgui.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp
               misc/cpp/imgui_stdlib.cpp backends/imgui_impl_glfw.cpp backends/imgui_impl_opengl3.cpp)
  for f in "${files[@]}"; do
    "$triple-g++-posix" -O2 -std=c++17 -I"$src" -I"$inc" -c "$src/$f" -o "$obj/$(basename "$f" .cpp).o" &
    if [ "$(jobs -r | wc -l)" -ge "$jobs" ]; then wait -n; fi
  done
  wait
  rm -f "$SHIFTOVER_WIN_PREFIX/lib/libimgui.a"
  "$triple-ar" rcs "$SHIFTOVER_WIN_PREFIX/lib/libimgui.a" "$obj"/*.o
  cp "$src"/imgui.h "$src"/imconfig.h "$src"/imgui_internal.h "$src"/imstb_*.h \
     "$src"/misc/cpp/imgui_stdlib.h "$inc/imgui/"
  cp "$src"/backends/imgui_impl_glfw.h "$src"/backends/imgui_impl_opengl3.h \
     "$src"/backends/imgui_impl_opengl3_loader.h "$inc/imgui/backends/"

  cp /usr/include/stb/stb_image.h "$inc/stb/"
  printf '#define STB_IMAGE_IMPLEMENTATION\n#include <stb_image.h>\n' > "$obj/stb_image.c"
  "$triple-gcc-posix" -O2 -I"$inc/stb" -c "$obj/stb_image.c" -o "$obj/stb_image.o"
  rm -f "$SHIFTOVER_WIN_PREFIX/lib/libstb.a"
  "$triple-ar" rcs "$SHIFTOVER_WIN_PREFIX/lib/libstb.a" "$obj/stb_image.o"

  cat > "$SHIFTOVER_WIN_PREFIX/lib/pkgconfig/imgui.pc" <<PC
prefix=$SHIFTOVER_WIN_PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: imgui
Description: Dear ImGui with the GLFW and OpenGL 3 backends
Version: 1.86
Libs: -L\${libdir} -limgui -lstb -limm32
Cflags: -I\${includedir}/imgui -I\${includedir}/stb
PC
}

# GoogleTest from Debian's googletest package (its sources), for the test programs.
build_gtest() {
  rm -rf "$cache/work/gtest"
  cmake_cross -S /usr/src/googletest -B "$cache/work/gtest" -DBUILD_SHARED_LIBS=OFF \
    -Dgtest_disable_pthreads=OFF -DCMAKE_INSTALL_PREFIX="$SHIFTOVER_WIN_PREFIX"
  cmake --build "$cache/work/gtest" -j"$jobs"
  cmake --install "$cache/work/gtest"
}

# cpp-httplib for the servers of the test programs: header-only from Debian's source package,
# without TLS (the Windows tests reach their TLS servers through the program's own clients).
build_httplib() {
  local src
  src=$(unpack_source cpp-httplib httplib)
  mkdir -p "$SHIFTOVER_WIN_PREFIX/include/httplib"
  cp "$src/httplib.h" "$SHIFTOVER_WIN_PREFIX/include/httplib/"
}

# nlohmann-json is header-only: Debian's headers and CMake package, placed in the prefix.
build_json() {
  local to=$SHIFTOVER_WIN_PREFIX
  mkdir -p "$to/include" "$to/share/cmake"
  rm -rf "$to/include/nlohmann" "$to/share/cmake/nlohmann_json"
  cp -r /usr/include/nlohmann "$to/include/"
  cp -r /usr/share/cmake/nlohmann_json "$to/share/cmake/"
}

# The date library's date/date.h is header-only too: Debian's header, placed in the prefix.
build_date() {
  local to=$SHIFTOVER_WIN_PREFIX/include/date
  rm -rf "$to"
  mkdir -p "$to"
  cp /usr/include/date/date.h "$to/"
}

for pkg in openssl curl glfw3 imgui cpp-httplib; do fetch_source "$pkg"; done
# Two lanes at once: OpenSSL keeps both cores busy compiling, while the other libraries
# spend much of their time in configuration checks that use one core at a time.
(
  with_stamp openssl openssl build_openssl
  with_stamp curl-openssl curl build_curl_openssl openssl
) &
lane=$!
with_stamp curl-schannel curl build_curl_schannel
with_stamp glfw glfw3 build_glfw
with_stamp imgui imgui build_imgui
with_stamp json "" build_json
with_stamp date "" build_date
with_stamp gtest "" build_gtest
with_stamp httplib cpp-httplib build_httplib
wait "$lane"

# --- The program ----------------------------------------------------------------------
# The test areas run under Wine (scripts/windows/test.sh), and shiftover-bench beside them:
# everything the Windows program runs, against the Linux substitute server.
test_areas="main;move;net;windows;drive;api;send;harness;pages;journey"
say "configuring $build"
cmake -S "$here" -B "$build" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DSHIFTOVER_WIN_PREFIX="$SHIFTOVER_WIN_PREFIX" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_EXE_LINKER_FLAGS="-static" \
  -DZLIB_INCLUDE_DIR=/usr/$triple/include -DZLIB_LIBRARY_RELEASE=/usr/$triple/lib/libz.a \
  -DSHIFTOVER_BUILD_TESTS="$with_tests" -DSHIFTOVER_BUILD_BENCH="$with_tests" -DSHIFTOVER_BUILD_SERVER=OFF \
  -DSHIFTOVER_BUILD_GUI=ON -DSHIFTOVER_TEST_AREAS="$test_areas" -DSHIFTOVER_WERROR="${SHIFTOVER_WERROR:-OFF}" >/dev/null
say "building"
cmake --build "$build" -j"$jobs"

# The program's folder: the program and the system TLS library beside it, and the
# installer. What an earlier build left goes first, and the new ones are made in a staging
# folder and moved into place once complete (and signed, when signing): a build that fails
# from here leaves neither, never an unsigned or half-signed one.
dist=$build/dist
setup=$build/tallowick-shiftover-setup.exe
rm -rf "$dist" "$setup"
staging=$(mktemp -d "$build/.dist-staging.XXXXXX")
trap 'rm -rf "$staging"' EXIT
mkdir "$staging/dist"
cp "$build/bin/tallowick-shiftover.exe" "$staging/dist/"
"$triple-strip" "$staging/dist/tallowick-shiftover.exe"
cp "$SHIFTOVER_WIN_PREFIX/bin/libcurl-schannel.dll" "$staging/dist/"
cp "$SHIFTOVER_WIN_PREFIX/bin/libcurl-schannel.dll" "$build/bin/"

# Nothing beyond the system's own DLLs may be imported.
allowed='^(kernel32|user32|gdi32|shell32|advapi32|ole32|oleaut32|comdlg32|ws2_32|crypt32|winhttp|secur32|bcrypt|opengl32|imm32|wldap32|normaliz|iphlpapi|msvcrt|ucrtbase|shlwapi|uuid|winmm|version|api-ms-win-.*)\.dll$'
for f in "$staging/dist"/*.exe "$staging/dist"/*.dll; do
  bad=$("$triple-objdump" -p "$f" | awk '/DLL Name:/{print tolower($3)}' | grep -Ev "$allowed" || true)
  if [ -n "$bad" ]; then
    echo "windows-build: $(basename "$f") imports DLLs that Windows does not have: $bad" >&2
    exit 1
  fi
done

if [ "$signing" = 1 ]; then
  say "signing the program and its DLL"
  for f in "$staging/dist"/*.exe "$staging/dist"/*.dll; do bash "$sign_script" sign "$f"; done
fi

# --- The installer --------------------------------------------------------------------
# make-installer.sh signs the uninstaller too when signing is asked for.
bash "$here/scripts/windows/make-installer.sh" "$staging/dist" \
  "$(sed -n 's/^project(.*VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")" \
  "$build/src/main/tallowick-shiftover.ico" "$staging/tallowick-shiftover-setup.exe"
if [ "$signing" = 1 ]; then
  say "signing the installer"
  bash "$sign_script" sign "$staging/tallowick-shiftover-setup.exe"
fi
mv "$staging/dist" "$dist"
mv "$staging/tallowick-shiftover-setup.exe" "$setup"
if [ "$signing" = 1 ]; then what="signed"; else what="unsigned"; fi
say "built $dist/tallowick-shiftover.exe and $setup ($what)"
