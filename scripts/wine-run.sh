#!/usr/bin/env bash
# Runs a Windows program under Wine, as the Windows build's tests do: Wine's 64-bit loader itself
# (the wine script looks for the 32-bit one first), the prefix PREFIX of the build's own, no debug
# output, no display. The first run creates the prefix; runs started meanwhile wait for it.
#
# Wine's server and the services it starts (winedevice, plugplay) outlive the program that
# started them and inherit its output: a test that happened to start them would be held open
# until the server exits, long after it printed its result. So the server is started here first,
# with its output and that of the services sent nowhere, and kept for a while after its last
# client, so that the programs of one test run share it.
# Usage: scripts/wine-run.sh PREFIX PROGRAM [ARGUMENT]...
set -euo pipefail
prefix=$1
shift
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
if [[ ! -x $wine ]]; then
    echo "wine-run: $wine is missing (scripts/install-deps.sh windows)" >&2
    exit 2
fi
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$(dirname "$prefix")"
{
    flock 9
    if [[ ! -f $prefix/.ready ]]; then
        "$wine" wineboot --init </dev/null >/dev/null 2>&1 9>&- || true
        "$wineserver" -w || true
        [[ -f $prefix/system.reg ]] || { echo "wine-run: cannot create $prefix" >&2; exit 2; }
        touch "$prefix/.ready"
    fi
    # Exits 0 having started a server, non-zero when one runs on the prefix already.
    if "$wineserver" -p60 </dev/null >/dev/null 2>&1 9>&-; then
        "$wine" wineboot </dev/null >/dev/null 2>&1 9>&- || true
    fi
} 9>"$prefix.lock"
exec "$wine" "$@"
