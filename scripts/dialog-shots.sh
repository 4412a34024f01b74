#!/usr/bin/env bash
# Redraws docs/options-*.png and docs/about.png from the dialogs of the release build:
#   cmake --build --preset release && scripts/dialog-shots.sh [output-dir]
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$repo/build
out=${1:-$repo/docs}
exe=$build/dialog-shots
qt="$(pkg-config --cflags --libs Qt6Widgets)"
# shellcheck disable=SC2086
g++ -std=c++20 -O1 -fPIC -Wall -Wextra -Wpedantic -Werror \
    -I"$repo/options" -I"$repo/about" -I"$build/generated" -I"$repo/engine" -I"$repo/res" \
    "$repo/scripts/DialogShots.cpp" -o "$exe" \
    "$build/options/liboptions.a" "$build/about/libabout.a" "$build/res/libres.a" \
    "$build/engine/libengine.a" $qt
"$exe" "$out"
