#!/usr/bin/env bash
# Checks that a Windows program needs no DLL beside it: every DLL it imports is one that Windows
# itself has. Usage: self-contained.sh OBJDUMP PROGRAM.exe
set -euo pipefail
objdump=$1
exe=$2
dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
[[ -n $dlls ]] || { echo "no imports read from $exe" >&2; exit 1; }
others=$(grep -viE '^(kernel32|ntdll|msvcrt|advapi32|user32|shell32|ws2_32)\.dll$|^api-ms-win-' <<<"$dlls" || true)
if [[ -n $others ]]; then
    echo "$exe needs DLLs that Windows does not have:" >&2
    echo "$others" >&2
    exit 1
fi
echo "$exe imports only system DLLs:" $dlls
