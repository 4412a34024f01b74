#!/usr/bin/env bash
# The manual page describes every option of --help, and no other.
# Usage: manpage-options.sh BRINDLEMARK_CLI MANPAGE.scd
set -euo pipefail
source "$(dirname "$0")/options.sh"
help=$(help_options "$1")
[[ -n "$help" ]] || { echo "FAIL: no options found in $1 --help"; exit 1; }
same_options "$2" "$help" "$(scd_options "$2")"
