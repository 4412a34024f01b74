#!/usr/bin/env bash
# `make run`: starts the GUI when there is a display; without one, says so and runs the example
# compare in the command-line program instead.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=$repo/build/bin
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
    exec "$bin/brindlemark"
fi
echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): running the example compare in brindlemark-cli instead."
cd "$repo"
status=0
"$bin/brindlemark-cli" --summary examples/one examples/two || status=$?
# Status 1 only says that the trees differ, which is what the examples are for.
[[ $status -le 1 ]] || exit "$status"
