#!/usr/bin/env bash
# Builds the Debian package of a build folder into a temporary folder and checks it without
# installing it: the files it holds against EXPECTED_FILES, its control fields, the programs
# run from the unpacked tree, AppStream's view of that tree, and lintian.
# Usage: deb-package.sh CPACK BUILD_DIR EXPECTED_FILES
set -euo pipefail
cpack=$1 build=$2 expected=$3
for tool in dpkg-deb dpkg-shlibdeps file lintian appstreamcli; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is not installed (scripts/install-deps.sh package)"
        exit 77
    fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/pack" >"$tmp/cpack.log" 2>&1; then
    cat "$tmp/cpack.log"
    exit 1
fi
debs=("$tmp"/pack/*.deb)
deb=${debs[0]}
echo "built $(basename "$deb")"
# lintian takes the longest: it runs while the other checks do.
lintian --fail-on error,warning --display-info "$deb" >"$tmp/lintian.log" 2>&1 &
lintian_pid=$!
status=0
fail() {
    echo "FAIL: $*"
    status=1
}

# The files, at their places; nothing else.
root=$tmp/root
dpkg-deb -x "$deb" "$root"
if ! diff -u "$expected" <(cd "$root" && find . ! -type d | sed 's|^\.||' | LC_ALL=C sort); then
    fail "the package's files differ from $expected (-expected +packaged)"
fi

# The control fields: the project's version, and dependencies that dpkg-shlibdeps found.
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == brindlemark ]] || fail "Package: $(field Package)"
version=$(field Version)
[[ $(basename "$deb") == "brindlemark_${version}_$(field Architecture).deb" ]] ||
    fail "file name $(basename "$deb") for version $version"
for dep in libc6 libstdc++6 libqt6widgets6; do
    [[ ", $(field Depends)" == *", $dep ("* ]] || fail "Depends lacks $dep: $(field Depends)"
done
[[ -n $(field Homepage) ]] || fail "no Homepage"
# Tab completion in bash needs the bash-completion package to read the package's completion.
[[ ", $(field Recommends), " == *", bash-completion, "* ]] ||
    fail "Recommends lacks bash-completion: $(field Recommends)"

# The unpacked programs run; the command line compares and tells its version.
cli=$root/usr/bin/brindlemark-cli
[[ $("$cli" --version | head -n 1) == "brindlemark-cli "*" ($version)" ]] ||
    fail "brindlemark-cli --version: $("$cli" --version)"
mkdir -p "$tmp/one" "$tmp/two"
echo a >"$tmp/one/only-one"
code=0
out=$("$cli" --no-progress "$tmp/one" "$tmp/two") || code=$?
[[ $code == 1 && $out == $'----------\t'"$tmp/two/only-one"$'\tFile path two does not exist' ]] ||
    fail "brindlemark-cli on two trees: status $code, output [$out]"
# The window opens and stays until stopped (timeout's status 124).
code=0
QT_QPA_PLATFORM=offscreen timeout 1 "$root/usr/bin/brindlemark" >"$tmp/gui.log" 2>&1 || code=$?
[[ $code == 124 ]] || { cat "$tmp/gui.log"; fail "brindlemark ended with status $code"; }

# The metainfo, its desktop entry and icon, as a software centre sees them.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"

# lintian: no error and no warning (its notes, I:, are shown but accepted).
code=0
wait $lintian_pid || code=$?
grep -v 'root privileges' "$tmp/lintian.log" || true
[[ $code == 0 ]] || fail "lintian"
exit $status
