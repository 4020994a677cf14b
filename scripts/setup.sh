#!/usr/bin/env bash
# Installs the Debian packages the engine, its tests and its demo need.
set -euo pipefail
packages=(
  build-essential cmake pkg-config clang libclang-rt-14-dev
  libsdl2-dev libsdl2-image-dev libfreetype-dev libfontconfig-dev
  libopenmpt-dev libmpg123-dev zlib1g-dev libpng-dev libjpeg-dev libtiff-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-wine fonts-dejavu-core lame sox
  xvfb xdotool imagemagick x11-utils openbox wmctrl time pulseaudio pulseaudio-utils
  git file lintian man-db
  neovim
)
# The editor tests build the VS Code extension and tokenise with npm packages; a Node.js
# from elsewhere brings its own npm.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
