#!/bin/bash
# Builds the Windows tool (scripts/build_windows.sh) with what its Wine tests
# need, and runs them: tests/windows/tst_wine_tool.cpp under Wine on Xvfb.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"

ensure_packages "${UPDATER_WINDOWS_TEST_PACKAGES[@]}"
"$UPDATER_ROOT/scripts/build_windows.sh" lumarex-upgrade-tool lumarex-upgrade-tool-virtual-unit virtual_libusb
cmake -S "$UPDATER_ROOT" -B "$UPDATER_BUILD_ROOT/main" -DUPDATER_WINDOWS_BUILD="$UPDATER_BUILD_ROOT/windows" >/dev/null
build main windows_tst_wine_tool virtual-unit
log "Running the Windows tool under Wine"
ctest --test-dir "$UPDATER_BUILD_ROOT/main" -L windows --output-on-failure
