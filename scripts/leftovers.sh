# Sourced by test.sh: checks that the tests leave nothing behind in TMPDIR,
# in HOME or in the simulator's default state directories.
#
#   leftovers_begin   records HOME and the state directories, then points
#                     TMPDIR at a fresh, empty directory of its own, and
#                     XDG_RUNTIME_DIR too where no session has set it (else
#                     Qt makes and leaves $TMPDIR/runtime-<user>)
#   leftovers_run CMD runs CMD with a session bus of its own (dbus-run-session),
#                     as a desktop session has one: without it, every Qt program
#                     on an X display starts a bus of its own and leaves its
#                     address in ~/.dbus
#   leftovers_end     puts both back, lists what is new or gone, removes the
#                     private directories; fails when anything was left behind
#                     (in the private XDG_RUNTIME_DIR, the session bus's own
#                     dbus-1 does not count)

# HOME two levels deep and the simulator's state directories outside TMPDIR.
leftovers_listing() {
  find "$HOME" -mindepth 1 -maxdepth 2 2>/dev/null | sort
  local state
  for state in "/tmp/dfu-util-simulator-$(id -u)" ${XDG_RUNTIME_DIR:+"$XDG_RUNTIME_DIR/dfu-util-simulator"}; do
    [ -e "$state" ] || [ -L "$state" ] || continue
    find "$state" 2>/dev/null | sort
  done
}

leftovers_begin() {
  LEFTOVERS_SAVED_TMPDIR=${TMPDIR-unset}
  local base=${TMPDIR:-/tmp}
  LEFTOVERS_PRIVATE=("$(mktemp -d "$base/updater-tests.XXXXXX")")
  LEFTOVERS_BEFORE=$(leftovers_listing)
  export TMPDIR=${LEFTOVERS_PRIVATE[0]}
  if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    LEFTOVERS_PRIVATE+=("$(mktemp -d "$base/updater-tests-runtime.XXXXXX")")
    export XDG_RUNTIME_DIR=${LEFTOVERS_PRIVATE[1]}
  fi
}

leftovers_run() {
  if command -v dbus-run-session >/dev/null; then
    dbus-run-session -- "$@"
  else
    "$@"
  fi
}

leftovers_end() {
  local after private found=0
  if [ "$LEFTOVERS_SAVED_TMPDIR" = unset ]; then unset TMPDIR; else export TMPDIR=$LEFTOVERS_SAVED_TMPDIR; fi
  [ ${#LEFTOVERS_PRIVATE[@]} -gt 1 ] && unset XDG_RUNTIME_DIR
  for private in "${LEFTOVERS_PRIVATE[@]}"; do
    if [ -n "$(find "$private" -mindepth 1 -maxdepth 1 ! -path "${LEFTOVERS_PRIVATE[1]:-}/dbus-1")" ]; then
      log "Tests left this behind in $private:"
      find "$private" -mindepth 1 -maxdepth 2 >&2
      found=1
    fi
    rm -rf "$private"
  done
  after=$(leftovers_listing)
  if [ "$after" != "$LEFTOVERS_BEFORE" ]; then
    log "Tests changed HOME or the simulator's state directories (< gone, > new):"
    diff <(printf '%s\n' "$LEFTOVERS_BEFORE") <(printf '%s\n' "$after") | grep '^[<>]' >&2
    found=1
  fi
  return "$found"
}
