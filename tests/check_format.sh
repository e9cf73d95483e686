#!/usr/bin/env bash
# Names every C++ file under src/, tests/ and bench/ that clang-format 14 would change.
set -uo pipefail
cd "$1"
fmt=$(command -v clang-format-14 || command -v clang-format)
export fmt
# One clang-format per batch of files: its start-up cost ten times more than formatting a file.
# A batch that fails for another reason than a difference (no output naming a file) fails the check.
out=$(find src tests bench \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 -P"$(nproc)" -n64 sh -c '
    report=$("$fmt" --style=file --dry-run --Werror "$@" 2>&1) && exit 0
    names=$(printf "%s\n" "$report" | sed -n "s/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p" | sort -u)
    if [ -z "$names" ]; then
      printf "clang-format failed: %s\n" "$report"
      exit 0
    fi
    for f in $names; do echo "not formatted: $f (run: $fmt -i $f)"; done' sh)
[ -z "$out" ] && exit 0
echo "$out"
exit 1
