#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: when all of
# them are present it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  qtbase5-dev qtwebengine5-dev libqt5webchannel5-dev libqt5opengl5-dev libqt5svg5-dev
  qttools5-dev-tools qtwebengine5-dev-tools qttranslations5-l10n
  libcurl4-openssl-dev libssl-dev openssl libjsoncpp-dev libcjson-dev
  libminizip-dev zlib1g-dev unzip
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev ffmpeg
  libsdl2-dev libsoundtouch-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth libgl1-mesa-dri fonts-dejavu-core fonts-wqy-microhei openbox trayer
  python3 ca-certificates
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
