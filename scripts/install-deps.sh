#!/usr/bin/env bash
# Install the Debian packages the build, the tests and the program need,
# only those that are missing.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libwxgtk3.2-dev libbz2-dev libtinyxml-dev libuu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 bzip2 sharutils curl coreutils psmisc procps ppp
  xvfb xauth xdg-utils xdotool imagemagick openbox x11-utils
  thunderbird firefox-esr iproute2 util-linux
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
