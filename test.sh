#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (GL tests under Xvfb).
# ./test.sh                      normal build in build/
# ./test.sh --sanitize address   AddressSanitizer + UBSan build in build-asan/
# ./test.sh --sanitize thread    ThreadSanitizer build in build-tsan/
# Extra arguments after -- go to ctest (for example -- -L exhaustive).
set -euo pipefail
cd "$(dirname "$0")"
build=build
sanitize=""
ctest_args=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --sanitize) sanitize="$2"; shift 2 ;;
    --) shift; ctest_args=("$@"); break ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
configure=(-DVZ_SANITIZE="$sanitize")
extra_packages=()
case "$sanitize" in
  "") ;;
  address) build=build-asan ;;
  # clang with LLVM's OpenMP runtime and its archer tool, so that the race detector sees the
  # OpenMP barriers and the parallel regions are checked on all threads.
  thread) build=build-tsan; extra_packages=(clang-14 libomp-14-dev)
          configure+=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14) ;;
  *) echo "--sanitize takes address or thread" >&2; exit 2 ;;
esac
./scripts/install-deps.sh "${extra_packages[@]}"
cmake -S . -B "$build" "${configure[@]}"
cmake --build "$build" -j"$(nproc)"
if [[ ${#ctest_args[@]} -eq 0 ]]; then
  ctest_args=(-LE exhaustive)
fi
export XDG_RUNTIME_DIR
XDG_RUNTIME_DIR=$(mktemp -d)
chmod 700 "$XDG_RUNTIME_DIR"
# One xvfb-run around the whole run: parallel -a calls race for the display number.
set +e
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$(nproc)" "${ctest_args[@]}"
status=$?
rm -rf "$XDG_RUNTIME_DIR"
exit $status
