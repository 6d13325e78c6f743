#!/usr/bin/env bash
# Installs whatever is missing, builds, and starts the tool with the given options:
#   ./run.sh [-s|--use-simulator] [-S|--no-use-simulator] [-l|--use-log-window]
# Built against Qt 5.15; with UPDATER_QT_MAJOR=6 in the environment, against Qt 6.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/scripts/common.sh"

case "${UPDATER_QT_MAJOR:-5}" in
  5) ensure_packages "${UPDATER_RUN_PACKAGES[@]}"
     build_name=main
     configure_build main "${UPDATER_MAIN_BUILD_OPTIONS[@]}" ;;
  6) ensure_packages "${UPDATER_RUN_PACKAGES[@]}" "${UPDATER_QT6_PACKAGES[@]}"
     build_name=qt6
     configure_build qt6 "${UPDATER_QT6_BUILD_OPTIONS[@]}" ;;
  *) echo "UPDATER_QT_MAJOR must be 5 or 6" >&2; exit 2 ;;
esac
build "$build_name" lumarex-upgrade-tool

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'MSG'
There is no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set).
Run the tool on a virtual display (Debian package xvfb):
    xvfb-run -a ./run.sh -s
or without any window at all (the log still goes to the terminal):
    QT_QPA_PLATFORM=offscreen ./run.sh -s
MSG
  exit 2
fi

exec "$UPDATER_BUILD_ROOT/$build_name/updater/software/lumarex-upgrade-tool" "$@"
