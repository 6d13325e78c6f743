#!/usr/bin/env bash
# Shows that the randomized campaign finds each fault that a patch in
# tests/campaign/faults/ puts back: builds the tool's code with one patch at a
# time in a scratch copy of the committed tree, runs the campaign of BUILD_DIR
# against that copy's campaign_sequence, and prints after how many sequences
# (and with which seed) the campaign failed. Not part of ./test.sh: it builds
# a second tree and runs for minutes.
#
#   tests/campaign/find_put_back_faults.sh [--build BUILD_DIR] [--sequences N] [--seed S]
#
# BUILD_DIR (default build/main) must have the target `campaign` built. Exit
# code 0 when every fault was found within N sequences (default 30).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$ROOT/build/main"
SEQUENCES=30
SEED=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build) BUILD="$(cd "$2" && pwd)"; shift 2 ;;
    --sequences) SEQUENCES=$2; shift 2 ;;
    --seed) SEED=$2; shift 2 ;;
    *) sed -n '2,13p' "${BASH_SOURCE[0]}" >&2; exit 2 ;;
  esac
done
[ -x "$BUILD/tests/campaign/campaign" ] || { echo "no campaign in $BUILD (build target campaign)" >&2; exit 2; }

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/put-back.XXXXXX")
trap 'rm -rf "$SCRATCH"' EXIT
mkdir "$SCRATCH/src"
git -C "$ROOT" archive HEAD | tar -x -C "$SCRATCH/src"
cmake -S "$SCRATCH/src" -B "$SCRATCH/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

missed=0
for patch in "$ROOT"/tests/campaign/faults/fault*.patch; do
  name=$(basename "$patch" .patch)
  patch -d "$SCRATCH/src" -p1 --quiet <"$patch"
  nice -n 10 cmake --build "$SCRATCH/build" --target campaign_sequence -- -j2 >/dev/null
  cp "$SCRATCH/build/tests/campaign/campaign_sequence" "$SCRATCH/$name-sequence"
  patch -d "$SCRATCH/src" -p1 -R --quiet <"$patch"
  if CAMPAIGN_SEQUENCE_PROGRAM="$SCRATCH/$name-sequence" CAMPAIGN_SEQUENCES="$SEQUENCES" CAMPAIGN_SEED="$SEED" \
      nice -n 10 "$BUILD/tests/campaign/campaign" >"$SCRATCH/$name.txt"; then
    echo "$name: not found in $SEQUENCES sequences (seeds $SEED to $((SEED + SEQUENCES - 1)))"
    missed=$((missed + 1))
  else
    failing=$(grep -m1 'FAILED' "$SCRATCH/$name.txt")
    echo "$name: found by ${failing%%: *}"
    grep -A3 -m1 'FAILED' "$SCRATCH/$name.txt" | sed -n '2,3p'
  fi
done
[ "$missed" -eq 0 ]
