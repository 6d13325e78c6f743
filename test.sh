#!/usr/bin/env bash
# Installs whatever is missing, builds, and runs the whole test suite:
# the main build's tests (Qt 5.15), the same tests built against Qt 6, the
# sanitizer builds with the fuzzers (Qt 5), the Debian package (Qt 5), and the
# Windows build under Wine (UPDATER_WINDOWS_TESTS=0 leaves it out).
# Exits non-zero on any failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/scripts/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/scripts/leftovers.sh"

WINDOWS_TESTS=${UPDATER_WINDOWS_TESTS:-1}
ensure_packages "${UPDATER_RUN_PACKAGES[@]}" "${UPDATER_QT6_PACKAGES[@]}" "${UPDATER_TEST_PACKAGES[@]}"
if [ "$WINDOWS_TESTS" = 1 ]; then
  ensure_packages "${UPDATER_WINDOWS_BUILD_PACKAGES[@]}" "${UPDATER_WINDOWS_TEST_PACKAGES[@]}"
  start_windows_toolchain_build
fi

configure_build main "${UPDATER_MAIN_BUILD_OPTIONS[@]}"
build main
# After the main build: one of the Qt 6 build's tests compares logs with the
# main build's tool.
configure_build qt6 "${UPDATER_QT6_BUILD_OPTIONS[@]}"
build qt6
leftovers_begin
log "Running the test suite (Qt 5)"
leftovers_run ctest --test-dir "$UPDATER_BUILD_ROOT/main" --output-on-failure -j"$(nproc)" -LE windows
log "Running the test suite (Qt 6)"
leftovers_run ctest --test-dir "$UPDATER_BUILD_ROOT/qt6" --output-on-failure -j"$(nproc)" -LE windows
log "Checking that the tests left nothing behind"
leftovers_end

log "Sanitizer builds and fuzzers"
"$UPDATER_ROOT/scripts/sanitizer_tests.sh"

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
  log "Debian package: build, install, start, remove"
  "$UPDATER_ROOT/tests/packaging/test_deb.sh" "$UPDATER_BUILD_ROOT/main"
else
  log "Skipping the Debian package test: it installs system-wide and needs root"
fi

# The toolchain is built once per machine, alongside the stages above, and
# reused from its cache outside the clone.
if [ "$WINDOWS_TESTS" = 1 ]; then
  wait_for_windows_toolchain_build
  log "Windows build under Wine"
  "$UPDATER_ROOT/tests/windows/run_wine_tests.sh"
else
  log "Skipping the Windows build: UPDATER_WINDOWS_TESTS=$WINDOWS_TESTS"
fi
