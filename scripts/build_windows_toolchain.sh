#!/bin/bash
# Builds, once per machine, what the Windows cross build needs and Debian does
# not ship for MinGW: a static Qt 5 (qtbase only), libusb, and dfu-util.exe.
# All three come from Debian's own source packages, fetched through apt with a
# private deb-src list so the system's apt configuration stays untouched.
#
# The result lands in $UPDATER_WIN_TOOLCHAIN (default: /var/cache/... for root,
# else $XDG_CACHE_HOME/...) and is reused while its stamp matches the versions
# and options below. Usage: scripts/build_windows_toolchain.sh [-jN]
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

JOBS=${1:--j2}

ensure_packages "${UPDATER_WINDOWS_BUILD_PACKAGES[@]}"

QT_PACKAGE=qtbase-opensource-src
QT_VERSION=5.15.8
LIBUSB_PACKAGE=libusb-1.0
LIBUSB_VERSION=1.0.26
DFU_UTIL_PACKAGE=dfu-util
DFU_UTIL_VERSION=0.11
CROSS=x86_64-w64-mingw32
# Debian's source package leaves out src/3rdparty/wintab and src/3rdparty/sqlite;
# the tool needs neither tablets nor SQL, nor networking, printing or QtConcurrent.

QT_CONFIGURE_OPTIONS=(-xplatform win32-g++ -device-option CROSS_COMPILE=$CROSS-
  -static -static-runtime -release -opensource -confirm-license
  -nomake examples -nomake tests -no-opengl -no-dbus -no-icu
  -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz
  -no-direct2d -no-feature-tabletevent
  -no-feature-sql -no-feature-network -no-feature-printer -no-feature-concurrent)

TOOLCHAIN=$(windows_toolchain_dir)
mkdir -p "$(dirname "$TOOLCHAIN")"
# One build at a time per cache: a second run waits, then finds the stamp.
exec 9>"$TOOLCHAIN.lock"
flock 9
STAMP_TEXT="qt=$QT_VERSION ${QT_CONFIGURE_OPTIONS[*]}
libusb=$LIBUSB_VERSION dfu-util=$DFU_UTIL_VERSION cross=$CROSS gcc=$($CROSS-g++-posix -dumpversion)"

if [ -f "$TOOLCHAIN/stamp" ] && [ "$(cat "$TOOLCHAIN/stamp")" = "$STAMP_TEXT" ]; then
  log "Windows toolchain is ready in $TOOLCHAIN"
  exit 0
fi

log "Building the Windows toolchain in $TOOLCHAIN (Qt alone takes 20 minutes or more)"
# Source packages already fetched are kept and used as they are.
find "$TOOLCHAIN" -mindepth 1 -maxdepth 1 ! -name sources -exec rm -rf {} + 2>/dev/null || true
mkdir -p "$TOOLCHAIN/sources"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/win64-toolchain.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
START=$SECONDS

# failed_build LOG: keeps the log in the cache and names the first error.
failed_build() {
  cp "$1" "$TOOLCHAIN/"
  grep -m5 -B3 -E 'error|Error [0-9]' "$1" >&2 || tail -40 "$1" >&2
  log "Failed; the whole log is $TOOLCHAIN/$(basename "$1")"
  exit 1
}

fetch_sources() {
  if ls "$TOOLCHAIN/sources/${QT_PACKAGE}_$QT_VERSION"*.dsc "$TOOLCHAIN/sources/${LIBUSB_PACKAGE}_$LIBUSB_VERSION"*.dsc \
      "$TOOLCHAIN/sources/${DFU_UTIL_PACKAGE}_$DFU_UTIL_VERSION"*.dsc >/dev/null 2>&1; then
    log "Using the source packages in $TOOLCHAIN/sources"
    return
  fi
  local apt_dir=$WORK/apt
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  cat >"$apt_dir/sources.list.d/debian-src.sources" <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  local apt_options=(-o Dir::Etc::SourceList=/dev/null
    -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
    -o Dir::State::Lists="$apt_dir/lists"
    -o Dir::Cache="$apt_dir/cache"
    -o APT::Sandbox::User="$(id -un)")
  log "Fetching the source packages"
  apt-get "${apt_options[@]}" -qq update
  (cd "$TOOLCHAIN/sources" &&
    apt-get "${apt_options[@]}" -qq source --download-only \
      "$QT_PACKAGE" "$LIBUSB_PACKAGE" "$DFU_UTIL_PACKAGE")
}

# unpack PACKAGE VERSION: extracts the fetched source package, prints its folder.
unpack() {
  local dsc
  dsc=$(ls "$TOOLCHAIN/sources/$1"_"$2"*.dsc)
  dpkg-source --no-check -x "$dsc" "$WORK/$1" >/dev/null
  echo "$WORK/$1"
}

build_qt() {
  local src build=$WORK/qt-build
  src=$(unpack "$QT_PACKAGE" "$QT_VERSION")
  mkdir -p "$build"
  log "Configuring Qt $QT_VERSION for Windows"
  (cd "$build" && "$src/configure" -prefix "$TOOLCHAIN/qt" "${QT_CONFIGURE_OPTIONS[@]}" >"$WORK/qt-configure.log" 2>&1) ||
    failed_build "$WORK/qt-configure.log"
  log "Building Qt $QT_VERSION for Windows"
  make -C "$build" "$JOBS" >"$WORK/qt-build.log" 2>&1 || failed_build "$WORK/qt-build.log"
  make -C "$build" install >/dev/null
}

build_libusb() {
  local src
  src=$(unpack "$LIBUSB_PACKAGE" "$LIBUSB_VERSION")
  log "Building libusb $LIBUSB_VERSION for Windows"
  (cd "$src" && ./configure -q --host=$CROSS --prefix="$TOOLCHAIN/libusb" \
      --enable-static --enable-shared CC=$CROSS-gcc-posix &&
    make -s "$JOBS" && make -s install) >"$WORK/libusb.log" 2>&1 || failed_build "$WORK/libusb.log"
}

# Two dfu-util.exe: the shipped one carries libusb statically; the test one
# loads libusb-1.0.dll, so a test can put a virtual unit in that DLL's place.
build_dfu_util() {
  local src
  src=$(unpack "$DFU_UTIL_PACKAGE" "$DFU_UTIL_VERSION")
  log "Building dfu-util $DFU_UTIL_VERSION for Windows"
  dfu_util_variant "$src" static "$TOOLCHAIN/libusb/lib/libusb-1.0.a"
  dfu_util_variant "$src" dll "$TOOLCHAIN/libusb/lib/libusb-1.0.dll.a"
}

# dfu_util_variant SRC NAME LIBUSB_LIBRARY
dfu_util_variant() {
  local src=$1 name=$2 library=$3
  (cd "$src" && { [ ! -f Makefile ] || make -s distclean; } &&
    ./configure -q --host=$CROSS CC=$CROSS-gcc-posix \
      USB_CFLAGS="-I$TOOLCHAIN/libusb/include/libusb-1.0" USB_LIBS="$library" \
      LDFLAGS="-static" &&
    make -s "$JOBS") >"$WORK/dfu-util-$name.log" 2>&1 || failed_build "$WORK/dfu-util-$name.log"
  mkdir -p "$TOOLCHAIN/dfu-util-$name"
  cp "$src/src/dfu-util.exe" "$TOOLCHAIN/dfu-util-$name/"
  $CROSS-strip "$TOOLCHAIN/dfu-util-$name/dfu-util.exe"
}

fetch_sources
build_libusb
build_dfu_util
build_qt
echo "$STAMP_TEXT" >"$TOOLCHAIN/stamp"
log "Windows toolchain built in $(( (SECONDS - START) / 60 )) minutes"
