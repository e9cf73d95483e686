#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when some are missing.
set -euo pipefail
PACKAGES=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev qtbase5-dev
  libqt5opengl5-dev libqt5websockets5-dev libqt5svg5-dev qt5-style-plugin-plastique
  libmagick++-dev libquazip5-dev libcrypto++-dev libboost-dev libagg-dev libpixman-1-dev libmypaint-dev
  xvfb xauth python3 clang-format-14 libgl1-mesa-dri mesa-utils imagemagick x11-apps fonts-dejavu-core
  zlib1g-dev libdeflate-dev libpng-dev unzip libxml2-utils clang-14 libclang-rt-14-dev libomp-14-dev python3-psd-tools librsvg2-bin libxtst-dev
  qt5-image-formats-plugins xdotool x11-utils xclip openbox lld)
# Extra packages a caller needs besides these.
PACKAGES+=("$@")
missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0
echo "Installing missing packages: ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  echo "Missing packages; run as root: apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update
"${SUDO[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
