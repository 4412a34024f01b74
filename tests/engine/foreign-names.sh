#!/bin/sh
# Makes the trees of Win32NamesTest.cpp under DIR (emptied first): names that Linux keeps and
# Windows lists but cannot open, as volumes written from Linux hold them. The Windows tests run
# under Wine, which cannot make such names itself, so they are made here, on the Linux side.
# Usage: tests/engine/foreign-names.sh DIR
set -eu
dir=$1
rm -rf "$dir"
one=$dir/unopenable/one
two=$dir/unopenable/two
mkdir -p "$one" "$two"
# Same sizes, other bytes: only the content test could tell them apart.
printf 'one' >"$one/a:b"
printf 'two' >"$two/a:b"
# Other sizes.
printf '1' >"$one/back\\slash"
printf '22' >"$two/back\\slash"
printf 'same' >"$one/q?*<>|\""
printf 'same' >"$two/q?*<>|\""
printf 'x' >"$one/$(printf 'tab\tand\001')"
printf 'x' >"$two/$(printf 'tab\tand\001')"
# On one side only: missing on the other, as any name.
printf 'x' >"$one/only:one"
# An ordinary name beside them.
printf 'same' >"$one/plain"
printf 'same' >"$two/plain"
# Names that differ only in case in one folder, files and folders, as a folder that tells case
# apart holds them; beside them, a name that the other side spells otherwise, which is one name.
mkdir -p "$dir/case/one" "$dir/case/two"
printf 'a' >"$dir/case/one/Index.html"
printf 'b' >"$dir/case/one/index.html"
printf 'b' >"$dir/case/two/index.html"
printf 'r' >"$dir/case/one/Readme"
printf 'r' >"$dir/case/two/README"
mkdir -p "$dir/case/one/Docs" "$dir/case/one/docs" "$dir/case/two/docs"
printf 'a' >"$dir/case/one/Docs/a"
printf 'b' >"$dir/case/one/docs/b"
printf 'b' >"$dir/case/two/docs/b"
# The same times everywhere, so that only the tests asked for tell the pairs apart.
find "$dir" -exec touch -h -d '2020-01-02 03:04:05' {} +
