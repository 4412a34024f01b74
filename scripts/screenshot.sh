#!/usr/bin/env bash
# `make screenshot`: the main window after comparing the example trees, taken on a virtual X
# server (Xvfb), saved as docs/screenshot.png (or the path given), by the brindlemark-screenshot of
# build/ (or of $BUILD_DIR).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
out=${1:-docs/screenshot.png}
mkdir -p "$(dirname "$out")"
xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24" \
    env QT_QPA_PLATFORM=xcb "${BUILD_DIR:-build}/bin/brindlemark-screenshot" examples/one examples/two "$out"
echo "Saved $out"
