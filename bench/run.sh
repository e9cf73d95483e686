#!/usr/bin/env bash
# Builds and runs every benchmark binary, then prints ratios to the same-run references.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)"
out=$(mktemp -d)
for b in build/bench/*/bench_*; do
  [[ -x "$b" && -f "$b" ]] || continue
  name=$(basename "$b")
  QT_QPA_PLATFORM=offscreen "$b" --benchmark_out="$out/$name.json" --benchmark_out_format=json "$@" >/dev/null
done
python3 bench/ratios.py "$out"/*.json
