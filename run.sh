#!/usr/bin/env bash
# Installs what is missing, builds Vantu Zezuver and starts it with the given arguments.
set -euo pipefail
# A relative path names a file from the caller's folder: make it absolute before moving.
args=()
for a in "$@"; do
  if [[ "$a" != /* && -e "$a" ]]; then
    args+=("$(cd "$(dirname "$a")" && pwd)/$(basename "$a")")
  else
    args+=("$a")
  fi
done
cd "$(dirname "$0")"
./scripts/install-deps.sh
# The same compiler as the test command's, which shares this build folder.
source scripts/compilers.sh
cmake -S . -B build "${VZ_CLANG[@]}"
cmake --build build -j"$(nproc)" --target vantu_zezuver
app=build/bin/vantu_zezuver
# Without a display server that answers, the toolkit would abort with a core dump.
if [[ -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]] &&
   { [[ -z "${DISPLAY:-}" ]] || ! xdpyinfo >/dev/null 2>&1; }; then
  echo "Vantu Zezuver needs a graphical display: no X server answers at DISPLAY='${DISPLAY:-}'." >&2
  exit 1
fi
exec "$app" "${args[@]+"${args[@]}"}"
