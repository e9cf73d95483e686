#!/usr/bin/env bash
# Pictures of the application for the README: the splash screen, then the main window with a
# stroke on the canvas, taken on a private Xvfb in a new home. Writes build/screenshots/.
#   scripts/screenshot.sh            (builds the application first when needed)
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -z "${VZ_SCREENSHOT_INNER:-}" ]]; then
  source scripts/compilers.sh
  cmake -S . -B build "${VZ_CLANG[@]}" >/dev/null
  cmake --build build -j"$(nproc)" --target vantu_zezuver >/dev/null
  exec env VZ_SCREENSHOT_INNER=1 xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
out=build/screenshots
mkdir -p "$out"
home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export VZ_WEB_SITE=http://127.0.0.1:9
# The splash waits for its click.
mkdir -p "$XDG_CONFIG_HOME/Orlenta"
printf '[splash]\ntimeout=30\n' >"$XDG_CONFIG_HOME/Orlenta/Vantu Zezuver 3.conf"
build/bin/vantu_zezuver >/dev/null 2>&1 &
pid=$!

wait_for() { # title pattern
  for _ in $(seq 600); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "no window named '$1' appeared" >&2
  return 1
}

wait_for "^Form$"
splash=$(xdotool search --onlyvisible --name "^Form$" | head -1)
import -window root "$out/splash.png"
wait_for "800 x 600 pixels"
main=$(xdotool search --onlyvisible --name "800 x 600 pixels" | head -1)
# Without a window manager the main window covers the splash: raise it as one would.
xdotool windowraise "$splash"
sleep 0.5
import -window root "$out/splash.png"
xdotool mousemove --window "$splash" 20 20 click 1
sleep 0.5

# A stroke across the canvas, in the middle of the window, over a second and a half.
eval "$(xdotool getwindowgeometry --shell "$main")"
cx=$((X + WIDTH / 2)); cy=$((Y + HEIGHT / 2))
xdotool mousemove $((cx - 250)) $((cy + 40)) mousedown 1
for i in $(seq 0 30); do
  xdotool mousemove $((cx - 250 + i * 16)) $((cy + 40 - (i * (30 - i)) / 3)) sleep 0.05
done
xdotool mouseup 1
sleep 1
import -window root "$out/main_window.png"
echo "Wrote $out/splash.png and $out/main_window.png"
