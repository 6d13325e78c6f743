# Shared by run.sh and test.sh: installs missing Debian packages and builds.
# Sourced, not run.

UPDATER_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
UPDATER_BUILD_ROOT="${UPDATER_BUILD_ROOT:-$UPDATER_ROOT/build}"

# Packages to build and run the tool.
UPDATER_RUN_PACKAGES=(cmake ninja-build g++ pkg-config qtbase5-dev qtbase5-dev-tools
  zlib1g-dev dfu-util fonts-cantarell)
# Packages to build against Qt 6 (UPDATER_QT_MAJOR=6): its state machine is a
# module of its own, and on X11 the tool reads the server's resolution itself.
UPDATER_QT6_PACKAGES=(qt6-base-dev qt6-base-dev-tools qt6-scxml-dev libxcb1-dev)
# Packages the test suite needs on top (it builds and tests with Qt 5 and Qt 6).
UPDATER_TEST_PACKAGES=(clang-14 libclang-rt-14-dev xvfb xauth xdotool x11-utils dpkg-dev desktop-file-utils)
# The accessibility test (AT-SPI bus, Python bindings) and Debian's package
# checks; dbus-run-session also gives the whole suite a bus of its own
# (scripts/leftovers.sh).
UPDATER_TEST_PACKAGES+=(dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0 python3-pyatspi
  lintian appstream)
# Packages the benchmark (bench/run_benchmarks.sh) needs on top.
UPDATER_BENCH_PACKAGES=(python3 hyperfine time linux-perf)

# Packages for the Windows cross build (scripts/build_windows_toolchain.sh) and its Wine tests.
UPDATER_WINDOWS_BUILD_PACKAGES=(g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
  dpkg-dev make perl python3 debian-archive-keyring)
UPDATER_WINDOWS_TEST_PACKAGES=(wine wine64 xvfb xauth xdotool x11-utils imagemagick)

# Where the Windows toolchain is cached: outside the clone, shared by runs.
windows_toolchain_dir() {
  if [ -n "${UPDATER_WIN_TOOLCHAIN:-}" ]; then
    echo "$UPDATER_WIN_TOOLCHAIN"
  elif [ "$(id -u)" -eq 0 ]; then
    echo /var/cache/lumarex-upgrade-tool/win64-toolchain
  else
    echo "${XDG_CACHE_HOME:-$HOME/.cache}/lumarex-upgrade-tool/win64-toolchain"
  fi
}

log() { printf '== %s\n' "$*" >&2; }

# The Windows toolchain's first build keeps a 2-core machine busy for some 20
# minutes. test.sh starts it first, at the lowest priority, so that it fills
# the time the test suites leave the processors idle, and waits for it before
# the Windows stage. Its output goes to $UPDATER_BUILD_ROOT/windows-toolchain.log.
start_windows_toolchain_build() {
  mkdir -p "$(dirname "$(windows_toolchain_dir)")" "$UPDATER_BUILD_ROOT"
  WINDOWS_TOOLCHAIN_LOG=$UPDATER_BUILD_ROOT/windows-toolchain.log
  # A process group of its own, so that an early end of the run stops it
  # whole; not a session of its own, which the kernel would give an equal
  # share of the processors whatever its nice value.
  set -m
  nice -n 19 ionice -c 3 "$UPDATER_ROOT/scripts/build_windows_toolchain.sh" -j"$(nproc)" \
    >"$WINDOWS_TOOLCHAIN_LOG" 2>&1 &
  WINDOWS_TOOLCHAIN_PID=$!
  set +m
  trap stop_windows_toolchain_build EXIT
}

stop_windows_toolchain_build() {
  [ -n "${WINDOWS_TOOLCHAIN_PID:-}" ] && kill -- "-$WINDOWS_TOOLCHAIN_PID" 2>/dev/null || true
}

wait_for_windows_toolchain_build() {
  local status=0
  log "Waiting for the Windows toolchain"
  wait "$WINDOWS_TOOLCHAIN_PID" || status=$?
  WINDOWS_TOOLCHAIN_PID=
  cat "$WINDOWS_TOOLCHAIN_LOG" >&2
  return "$status"
}

ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "Installing missing packages: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# configure_build NAME [cmake options...]: configures $UPDATER_BUILD_ROOT/NAME once.
configure_build() {
  local name=$1; shift
  local dir="$UPDATER_BUILD_ROOT/$name"
  if [ ! -f "$dir/build.ninja" ]; then
    log "Configuring the $name build"
    cmake -S "$UPDATER_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  fi
}

# build NAME [targets...]
build() {
  local name=$1; shift
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  log "Building ($name)"
  cmake --build "$UPDATER_BUILD_ROOT/$name" "${targets[@]}" -- -j"$(nproc)" >&2
}

UPDATER_MAIN_BUILD_OPTIONS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
# The Qt 6 build, in $UPDATER_BUILD_ROOT/qt6. Its suite also compares the log of
# a complete upgrade with the main (Qt 5) build's tool.
UPDATER_QT6_BUILD_OPTIONS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_QT_MAJOR=6
  "-DUPDATER_OTHER_QT_TOOL=$UPDATER_BUILD_ROOT/main/updater/software/lumarex-upgrade-tool")
