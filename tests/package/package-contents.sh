#!/usr/bin/env bash
# Checks that package_contents, the target `make package` builds before it packs, builds every
# file the package takes from the build folder: one that only another target built would be
# missing, or stale, in a package made from a fresh tree.
# Usage: package-contents.sh NINJA BUILD_DIR
set -euo pipefail
ninja=$1 build=$2

# The paths of the build folder that the install scripts name.
mapfile -t installed < <(grep -rhoE "\"$build/[^\"]+\"" --include=cmake_install.cmake "$build" |
    tr -d '"' | LC_ALL=C sort -u)
# Paths as Ninja gives them: relative to the build folder where they lie in it.
absolute() { sed "s|^\([^/]\)|$build/\1|"; }
outputs=$("$ninja" -C "$build" -t targets all | sed 's/: [^:]*$//' | absolute | LC_ALL=C sort -u)
# Every file the target's build goes through, as the nodes of its graph.
built=$("$ninja" -C "$build" -t graph package_contents | sed -n 's/.*\[label="\([^"]*\)".*/\1/p' |
    absolute | LC_ALL=C sort -u)
status=0 checked=0
for file in "${installed[@]}"; do
    # A file that configuring wrote (the desktop entry, say) is no target: nothing builds it.
    grep -qxF "$file" <<<"$outputs" || continue
    checked=$((checked + 1))
    if ! grep -qxF "$file" <<<"$built"; then
        echo "FAIL: $file is installed but package_contents does not build it"
        status=1
    fi
done
[[ $checked -gt 0 ]] || { echo "FAIL: no installed file of $build is built by a target"; exit 1; }
echo "package_contents builds the $checked installed files that targets build"
exit $status
