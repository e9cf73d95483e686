#!/usr/bin/env bash
# Builds and runs every benchmark binary, then prints ratios to the same-run references.
#
# Only the table goes to the terminal: the build's output goes to build/bench-build.log and
# is shown only when the build fails. Each benchmark runs VZ_BENCH_REPETITIONS times (3
# unless set) and counts with its fastest run. The figures hold on a quiet machine, so the
# load average comes first, with a warning when other work is running. Arguments are
# passed to every binary (for example --benchmark_filter=codec).
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
log=build/bench-build.log
source scripts/compilers.sh
if ! { ./scripts/install-deps.sh && cmake -S . -B build "${VZ_CLANG[@]}" && cmake --build build -j"$(nproc)"; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "bench/run.sh: the build failed; the whole output is in $log" >&2
  exit 1
fi

read -r load _ </proc/loadavg
cores=$(nproc)
echo "load average $load on $cores processors"
if awk -v l="$load" 'BEGIN { exit !(l > 0.5) }'; then
  echo "warning: other work is running; its share of the processors and the memory bus shows in the figures" >&2
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
repetitions=(--benchmark_repetitions="${VZ_BENCH_REPETITIONS:-3}")
for b in build/bench/*/bench_*; do
  [[ -x "$b" && -f "$b" ]] || continue
  name=$(basename "$b")
  args=(--benchmark_out="$out/$name.json" --benchmark_out_format=json "${repetitions[@]}" "$@")
  if [[ "$name" == bench_qt || "$name" == bench_app ]]; then
    # The canvas widget draws through OpenGL on a window of its own: an X server of the size of
    # the largest window measured (software OpenGL under Xvfb, so its figures are informative).
    # VZ_BENCH_DISPLAY picks the display number where several runs share a machine.
    display=(-a)
    [[ -n "${VZ_BENCH_DISPLAY:-}" ]] && display=(-n "$VZ_BENCH_DISPLAY")
    xvfb-run "${display[@]}" -s "-screen 0 1920x1080x24" "$b" "${args[@]}" >/dev/null 2>"$out/$name.err" ||
      { cat "$out/$name.err" >&2; exit 1; }
  else
    QT_QPA_PLATFORM=offscreen "$b" "${args[@]}" >/dev/null 2>"$out/$name.err" || { cat "$out/$name.err" >&2; exit 1; }
  fi
done
python3 bench/ratios.py "$out"/*.json
