#!/usr/bin/env bash
# Names every C++ file under src/, tests/ and bench/ that clang-format 14 would change.
set -uo pipefail
cd "$1"
fmt=$(command -v clang-format-14 || command -v clang-format)
export fmt
out=$(find src tests bench \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 -P"$(nproc)" -n8 sh -c 'for f; do "$fmt" --style=file --dry-run --Werror "$f" >/dev/null 2>&1 ||
    echo "not formatted: $f (run: $fmt -i $f)"; done' sh)
[ -z "$out" ] && exit 0
echo "$out"
exit 1
