#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again:
# it only asks apt for what is missing.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

BUILD_PACKAGES=(
  build-essential cmake pkg-config ninja-build
  libgtk-3-dev libwebkit2gtk-4.1-dev libfontconfig-dev
  libcurl4-openssl-dev libxml2-dev libbrotli-dev brotli libicu-dev
  nlohmann-json3-dev libasio-dev libsecret-1-dev libsodium-dev libpng-dev
  libgtest-dev libgmock-dev
  nodejs npm
  curl gpgv
)
TEST_PACKAGES=(
  xvfb xauth x11-utils x11-xserver-utils wmctrl webkit2gtk-driver imagemagick
  openssh-server openssh-client git sqlite3 python3 iproute2 procps
  xdotool at-spi2-core python3-pyatspi dbus zenity openbox
  gnome-keyring fonts-noto-color-emoji
  python3-pytest python3-pip python3-venv cargo
  gnupg
  # the browser the Playwright of the browser tools starts
  chromium
  # real peers of the deployment, container and database tools' tests
  postgresql-15 mariadb-server mariadb-client docker.io docker-compose busybox-static rsync
  # the media tools: ffmpeg (and ffplay, ffprobe), the placeholder picture's imaging package and font
  ffmpeg python3-pil fonts-dejavu-core curl
)

want=("${BUILD_PACKAGES[@]}")
if [ "${1:-}" = "--with-tests" ]; then want+=("${TEST_PACKAGES[@]}"); fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # nodejs/npm may come from elsewhere than Debian; a working node on PATH is enough
    if { [ "$p" = nodejs ] || [ "$p" = npm ]; } && command -v "${p/nodejs/node}" >/dev/null 2>&1; then continue; fi
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# The packaged ssh service must not run: the tests start their own server on loopback.
if command -v systemctl >/dev/null 2>&1 && systemctl is-enabled ssh >/dev/null 2>&1; then
  $SUDO systemctl disable --now ssh >/dev/null 2>&1 || true
fi
