#!/usr/bin/env bash
# Checks the Windows zip that `make windows` writes: packed from the build BUILD by CPACK, it
# holds one folder with the program, the README and the licence, and nothing else; the texts end
# their lines with CR LF, and the program is the one the build made, stripped.
# Usage: windows-zip.sh CPACK BUILD
set -euo pipefail
cpack=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && "$cpack" -G ZIP -B "$work/out" >"$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log" >&2
    exit 1
}
zips=("$work"/out/brindlemark-*-win64.zip)
[[ -f ${zips[0]} && ${#zips[@]} -eq 1 ]] || { echo "no zip in $work/out" >&2; exit 1; }
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "${zips[0]}")
top=$(basename "${zips[0]}" .zip)
listed=$(cd "$work/unpacked" && find . -type f | sort)
expected=$(printf './%s/%s\n' "$top" LICENSE.txt "$top" README.txt "$top" brindlemark-cli.exe)
if [[ $listed != "$expected" ]]; then
    echo "the zip holds:" >&2
    echo "$listed" >&2
    echo "instead of:" >&2
    echo "$expected" >&2
    exit 1
fi
for text in README.txt LICENSE.txt; do
    file=$work/unpacked/$top/$text
    if grep -q $'[^\r]$' "$file" || ! grep -q $'\r$' "$file"; then
        echo "$text has a line that does not end with CR LF" >&2
        exit 1
    fi
done
exe=$work/unpacked/$top/brindlemark-cli.exe
[[ $(head -c 2 "$exe") == MZ ]] || { echo "brindlemark-cli.exe is no Windows program" >&2; exit 1; }
built=$(stat -c %s "$build/bin/brindlemark-cli.exe")
packed=$(stat -c %s "$exe")
if ((packed > built)); then
    echo "the packed program ($packed bytes) is larger than the built one ($built)" >&2
    exit 1
fi
echo "${zips[0]##*/}: $top/ with LICENSE.txt, README.txt and brindlemark-cli.exe ($packed bytes)"
