#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# Usage: scripts/install-deps.sh [build|bench|screenshot|package|test|windows|fuzz]... (the build set is always
# installed)
set -euo pipefail

# libacl1-dev: the Linux layer reads POSIX access and default ACLs as entries for the acl test.
packages=(cmake ninja-build g++ make pkg-config attr libgtest-dev libgmock-dev libcli11-dev qt6-base-dev libgl-dev
          fonts-dejavu-core libsqlite3-dev libxxhash-dev libssl-dev libacl1-dev)
for extra in "$@"; do
    case "$extra" in
        build) ;;
        bench) packages+=(libbenchmark-dev linux-source xz-utils hyperfine diffutils python3 time util-linux sqlite3) ;;
        screenshot) packages+=(xvfb xauth x11-apps imagemagick) ;;
        # The tests of compare sides on another machine run an sshd of their own on 127.0.0.1
        # (make test); without these they are skipped. On a machine with systemd the package
        # also enables the system's own ssh service.
        test) packages+=(openssh-server openssh-client) ;;
        # Manual pages, the .deb and its checks (make package, make test); zsh and fish read the
        # completions' files and say what fish's would offer.
        package) packages+=(scdoc dpkg-dev file lintian appstream desktop-file-utils zsh fish) ;;
        # The Windows cross build and its tests under Wine (make windows, make test): MinGW-w64
        # with the posix thread model (the win32 one has no std::thread), the 64-bit Wine loader,
        # and GoogleTest's sources to build for Windows.
        windows) packages+=(g++-mingw-w64-x86-64-posix wine64 googletest) ;;
        # The fuzz targets of the snapshot reader (make fuzz): clang++ and its compiler runtime,
        # which holds libFuzzer (-fsanitize=fuzzer) and the sanitizers' runtimes.
        fuzz) packages+=(clang libclang-rt-14-dev) ;;
        *) echo "install-deps: unknown set '$extra'" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
