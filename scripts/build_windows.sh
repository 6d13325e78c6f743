#!/bin/bash
# Builds lumarex-upgrade-tool.exe for 64-bit Windows on this Debian machine:
# the cached toolchain (scripts/build_windows_toolchain.sh, once per machine),
# the native build "main" for the generators in tools/ (they run here, not
# under Wine), then the cross build "windows".
#   scripts/build_windows.sh [TARGET...]   default: lumarex-upgrade-tool
# The executable: $UPDATER_BUILD_ROOT/windows/updater/software/lumarex-upgrade-tool.exe
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${UPDATER_RUN_PACKAGES[@]}" "${UPDATER_WINDOWS_BUILD_PACKAGES[@]}"
nice -n 10 "$UPDATER_ROOT/scripts/build_windows_toolchain.sh" -j"$(nproc)"
TOOLCHAIN=$(windows_toolchain_dir)

configure_build main "${UPDATER_MAIN_BUILD_OPTIONS[@]}"
build main make_firmware make_dfuse make_background check_firmware

configure_build windows -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$UPDATER_ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DUPDATER_WIN_TOOLCHAIN="$TOOLCHAIN" \
  -DUPDATER_HOST_TOOLS="$UPDATER_BUILD_ROOT/main/host-tools.cmake" \
  -DUPDATER_DFU_UTIL="$TOOLCHAIN/dfu-util-static/dfu-util.exe"
if [ $# -eq 0 ]; then
  set -- lumarex-upgrade-tool
fi
build windows "$@"
