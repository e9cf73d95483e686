#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (window tests each on an Xvfb of its own).
# ./test.sh                      normal build in build/
# ./test.sh --sanitize address   AddressSanitizer + UBSan build in build-asan/
# ./test.sh --sanitize thread    ThreadSanitizer build in build-tsan/
# ./test.sh --fuzz SECONDS       fuzz targets with libFuzzer + ASan + UBSan (clang 14) in build-fuzz/,
#                                each run for SECONDS from its seed corpus
# Extra arguments after -- go to ctest (for example -- -L exhaustive).
set -euo pipefail
cd "$(dirname "$0")"
build=build
sanitize=""
fuzz_seconds=""
ctest_args=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --sanitize) sanitize="$2"; shift 2 ;;
    --fuzz) fuzz_seconds="$2"; shift 2 ;;
    --) shift; ctest_args=("$@"); break ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
# The plain and thread-sanitizer builds use clang (scripts/compilers.sh); the address-sanitizer
# build keeps g++, so both compilers build everything.
source scripts/compilers.sh
configure=(-DVZ_SANITIZE="$sanitize")
case "$sanitize" in
  "") configure+=("${VZ_CLANG[@]}") ;;
  address) build=build-asan ;;
  # clang with LLVM's OpenMP runtime and its archer tool, so that the race detector sees the
  # OpenMP barriers and the parallel regions are checked on all threads.
  thread) build=build-tsan; configure+=("${VZ_CLANG[@]}") ;;
  *) echo "--sanitize takes address or thread" >&2; exit 2 ;;
esac
if [[ -n "$fuzz_seconds" ]]; then
  ./scripts/install-deps.sh
  cmake -S . -B build-fuzz -DVZ_SANITIZE=address -DVZ_FUZZ=ON "${VZ_CLANG[@]}"
  cmake --build build-fuzz -j"$(nproc)" --target fuzz_all
  export QT_QPA_PLATFORM=offscreen
  status=0
  # The targets get no standard input: whatever they read of it would be lost to this loop,
  # which reads the target list from there.
  while IFS=$'\t' read -r name exe seeds; do
    [[ -z "$name" ]] && continue
    work="build-fuzz/fuzz-work/$name"
    mkdir -p "$work/corpus" "$work/findings"
    echo "== $name: $fuzz_seconds s from $seeds"
    if ! "$exe" -max_total_time="$fuzz_seconds" -print_final_stats=1 -malloc_limit_mb=512 -artifact_prefix="$work/findings/" \
        "$work/corpus" "$seeds" </dev/null >"$work/output.txt" 2>"$work/log.txt"; then
      status=1
      echo "   FINDING: see $work/findings/ and $work/log.txt"
    fi
    grep -E '^(stat::number_of_executed_units|stat::new_units_added)' "$work/log.txt" | sed 's/^/   /'
  done < build-fuzz/fuzz_targets.tsv
  exit $status
fi
./scripts/install-deps.sh
cmake -S . -B "$build" "${configure[@]}"
# A run of one label (-- -L threads) builds only that label's test programs.
targets=()
if [[ ${#ctest_args[@]} -eq 2 && "${ctest_args[0]}" == -L ]] &&
   grep -qxF -- "${ctest_args[1]}" "$build/test_labels.txt"; then
  targets=(--target "tests_${ctest_args[1]}")
fi
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
if [[ ${#ctest_args[@]} -eq 0 ]]; then
  ctest_args=(-LE exhaustive)
fi
export XDG_RUNTIME_DIR
XDG_RUNTIME_DIR=$(mktemp -d)
chmod 700 "$XDG_RUNTIME_DIR"
# The programs choose a passive OpenMP wait policy; built with GNU's runtime (the address
# sanitizer build), a program whose environment lacks one starts again with it
# (src/common/qt/thread_base.cpp). A test process starting twice loaded every library twice:
# under a full run's load that was a tenth of the tests' processor time.
# The tests start with it set; ProcessorCount.TheWaitPolicyDoesNotComeFromTheEnvironment and
# the end-to-end tests start programs without it, as a user does.
export OMP_WAIT_POLICY=passive
# The tests get a temporary folder of their own; whatever they leave in it fails the run.
test_tmp=$(mktemp -d)
# Window tests start an X server each (tests/support/own_display.sh): they run side by side,
# half as many again as there are processors, since a window test spends part of its time
# waiting on its server and its programs (on two processors: 95 % busy, against 85 % with
# one test a processor).
jobs=$(( $(nproc) * 3 / 2 ))
(( jobs > $(nproc) )) || jobs=$(( $(nproc) + 1 ))
set +e
TMPDIR="$test_tmp" ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$jobs" "${ctest_args[@]}"
status=$?
# Why each test failed, once more at the end where a truncated log still shows it.
if [[ $status -ne 0 ]]; then
  python3 scripts/print-failures.py "$build" || true
fi
leftovers=$(find "$test_tmp" -mindepth 1 -maxdepth 1)
if [[ -n "$leftovers" ]]; then
  echo "The tests left these in the temporary folder:" >&2
  echo "$leftovers" >&2
  status=1
fi
rm -rf "$XDG_RUNTIME_DIR" "$test_tmp"
exit $status
