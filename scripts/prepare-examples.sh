#!/usr/bin/env bash
# Gives the example trees the times, permissions and DOS attributes that a checkout cannot carry,
# so that comparing examples/one with examples/two shows every kind of finding.
set -euo pipefail
cd "$(dirname "$0")/../examples"

find one two -exec touch -h -d '2024-05-01 12:00:00' {} +
touch -d '2024-06-15 09:30:00' two/notes.txt two/docs/changes.txt
chmod a-w one/locked.txt
chmod u+w two/locked.txt
# DOS attributes live in an extended attribute; file systems without them just show fewer rows.
if command -v setfattr >/dev/null; then
    setfattr -n user.DOSATTRIB -v '"0x4"' one/attrs/system.sys 2>/dev/null || true
    setfattr -n user.DOSATTRIB -v '"0x2"' two/attrs 2>/dev/null || true
fi
