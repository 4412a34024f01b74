#!/usr/bin/env bash
# Runs a Windows program under Wine, as the Windows build's tests do: Wine's 64-bit loader itself
# (the wine script looks for the 32-bit one first), the prefix PREFIX of the build's own, no debug
# output, no display. The first run creates the prefix; runs started meanwhile wait for it.
# Usage: scripts/wine-run.sh PREFIX PROGRAM [ARGUMENT]...
set -euo pipefail
prefix=$1
shift
wine=/usr/lib/wine/wine64
if [[ ! -x $wine ]]; then
    echo "wine-run: $wine is missing (scripts/install-deps.sh windows)" >&2
    exit 2
fi
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f $prefix/.ready ]]; then
    mkdir -p "$(dirname "$prefix")"
    {
        flock 9
        if [[ ! -f $prefix/.ready ]]; then
            "$wine" wineboot --init >/dev/null 2>&1 || true
            /usr/lib/wine/wineserver -w || true
            [[ -f $prefix/system.reg ]] || { echo "wine-run: cannot create $prefix" >&2; exit 2; }
            touch "$prefix/.ready"
        fi
    } 9>"$prefix.lock"
fi
exec "$wine" "$@"
