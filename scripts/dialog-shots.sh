#!/usr/bin/env bash
# Redraws docs/options-*.png (the four pages of the Options sheet) and docs/about.png from the dialogs, rendered offscreen by the
# release build's brindlemark-dialog-shots (a target that is not built by default):
#   scripts/dialog-shots.sh [output-dir]
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$(realpath -m "${1:-$repo/docs}")
cd "$repo"
mkdir -p "$out"
cmake --preset release >/dev/null
cmake --build --preset release --target brindlemark-dialog-shots
build/bin/brindlemark-dialog-shots "$out"
echo "Saved the dialog pictures in $out"
