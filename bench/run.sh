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
  if [[ "$name" == bench_qt ]]; then
    # The canvas widget draws through OpenGL on a window of its own: an X server of the size of
    # the largest window measured (software OpenGL under Xvfb, so its figures are informative).
    xvfb-run -a -s "-screen 0 1920x1080x24" \
      "$b" --benchmark_out="$out/$name.json" --benchmark_out_format=json "$@" >/dev/null
  else
    QT_QPA_PLATFORM=offscreen "$b" --benchmark_out="$out/$name.json" --benchmark_out_format=json "$@" >/dev/null
  fi
done
python3 bench/ratios.py "$out"/*.json
