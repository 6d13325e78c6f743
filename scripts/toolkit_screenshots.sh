#!/usr/bin/env bash
# Screenshots of the window with the Qt 5 and the Qt 6 build side by side, at
# 96 and 120 dots per inch under Xvfb, with a simulated unit found, and the
# number of pixels in which the two builds differ (ImageMagick's compare).
#   scripts/toolkit_screenshots.sh OUTPUT_DIR
# Needs both builds: $UPDATER_BUILD_ROOT/main (Qt 5) and $UPDATER_BUILD_ROOT/qt6.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

out=${1:?usage: $0 OUTPUT_DIR}
mkdir -p "$out"
work=$(mktemp -d)
server_pid=
tool_pid=
cleanup() {
  [ -n "$tool_pid" ] && kill "$tool_pid" 2>/dev/null && wait "$tool_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# wait_for SECONDS COMMAND...: polls the command until it succeeds.
wait_for() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.2
  done
}

shoot() { # shoot BUILD DPI
  local build=$1 dpi=$2 run="$work/$1-$2"
  mkdir -p "$run"
  local display=$((300 + $$ % 500))
  while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
    display=$((display + 1))
  done
  Xvfb ":$display" -screen 0 1280x1024x24 -dpi "$dpi" -nolisten tcp 2>/dev/null &
  server_pid=$!
  wait_for 60 test -e "/tmp/.X11-unix/X$display"
  export DISPLAY=":$display" TMPDIR="$run" XDG_RUNTIME_DIR="$run" \
    DFU_SIMULATOR_STATE_DIR="$run/simulator" DFU_SIMULATOR_FAST_PROGRESS=1 QT_QPA_PLATFORM=xcb
  unset QT_SCALE_FACTOR QT_FONT_DPI QT_SCREEN_SCALE_FACTORS QT_ENABLE_HIGHDPI_SCALING QT_LOGGING_RULES
  "$UPDATER_ROOT/updater/simulator/dfu-util_simulator.sh" --dfu-util-command setup_prepared_config default >/dev/null
  "$UPDATER_BUILD_ROOT/$build/updater/software/lumarex-upgrade-tool" -s 2>"$run/log" >/dev/null &
  tool_pid=$!
  wait_for 60 grep -q "entered B2" "$run/log"
  local window
  window=$(xdotool search --sync --name "Lumarex Firmware Upgrade Tool" | head -n1)
  # The status line's text changes with the event that logged B2; let it paint.
  sleep 1
  import -window "$window" "$out/$build-${dpi}dpi.png"
  printf '%s at %s dpi: %s\n' "$build" "$dpi" "$(identify -format '%wx%h' "$out/$build-${dpi}dpi.png")"
  xdotool keydown --window "$window" q
  wait "$tool_pid" || true
  tool_pid=
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true
  server_pid=
}

for dpi in 96 120; do
  shoot main "$dpi"
  shoot qt6 "$dpi"
  differing=$(compare -metric AE "$out/main-${dpi}dpi.png" "$out/qt6-${dpi}dpi.png" "$out/difference-${dpi}dpi.png" 2>&1 || true)
  printf 'pixels that differ at %s dpi: %s\n' "$dpi" "$differing"
done
