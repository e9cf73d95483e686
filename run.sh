#!/usr/bin/env bash
# Installs what is missing, builds Vantu Zezuver and starts it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build
cmake --build build -j"$(nproc)"
app=build/src/vantu/qt/vantu_zezuver
if [[ ! -x "$app" ]]; then
  echo "Vantu Zezuver is not yet assembled: the libraries are built, the application entry point is not there yet." >&2
  exit 1
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  echo "Vantu Zezuver needs a graphical display: DISPLAY is not set." >&2
  exit 1
fi
exec "$app" "$@"
